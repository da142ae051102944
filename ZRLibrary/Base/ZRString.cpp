// Heap strings (see ZRString.h).
#include "ZRString.h"

#include <atomic>
#include <cstring>

#include "ZRHeap.h"
#include "ZRLibPrf.h"
#include "ZRRtlEdit.h"
#include "ZRRtlText.h"
#include "ZRSequence.h"

namespace {
// The tag selects this class's own instance of the counter template, so strings do not use up the
// numbers of other classes.
struct StringSequence {};
uint32_t NextSequence() { return ZRNextSequence<StringSequence>(); }

}  // namespace

ZRString::ZRString() : m_iSequence(NextSequence()) { ZRHeap::GetStringHeap(); }

// A null text becomes "" here, while Set or assignment with null leaves the string null.
ZRString::ZRString(const char* text) : ZRString() { Set(text ? text : ""); }

// The copy takes its own sequence number and only the text up to its end, not the source's size:
// after Set("abc", 10) the source has size 11, its copy size 4.
ZRString::ZRString(const ZRString& other) : ZRObject(other), m_iSequence(NextSequence()) {
  ZRHeap::GetStringHeap();
  Set(other.m_pText);
}

ZRString::~ZRString() {
  Free();
  FreeBackup();
}

ZRString& ZRString::operator=(const ZRString& other) {
  if (this != &other) *this = other.m_pText;
  return *this;
}

ZRString& ZRString::operator=(const char* text) {
  if (text != m_pText) Set(text);
  return *this;
}

char* ZRString::Allocate(size_t size) {
  char* block = ZRHeap::GetStringHeap()->Alloc(size);
  if (block) PurifyAddPointer(block, __FILE__, __LINE__);
  return block;
}

void ZRString::Release(char* block) {
  if (!block) return;
  PurifyRemovePointer(block, __FILE__, __LINE__);
  ZRHeap::GetStringHeap()->Free(block);
}

// Moves the block instead of copying it, so pointers into the old text stay valid until
// FreeBackup.
void ZRString::Backup() {
  FreeBackup();
  m_pBackup = m_pText;
  m_iBackupSize = m_iSize;
  m_pText = nullptr;
  m_iSize = 0;
}

void ZRString::FreeBackup() {
  Release(m_pBackup);
  m_pBackup = nullptr;
  m_iBackupSize = 0;
}

const char* ZRString::Set(const char* text) { return Set(text, ZRStrlen(text)); }

// The old block is released only after the copy, so the text may lie inside this string: "report"
// set from its own third character becomes "port". When the allocation fails the old text goes as
// well.
const char* ZRString::Set(const char* text, size_t n) {
  Backup();
  // For SIZE_MAX, n + 1 would wrap to 0 and the block would be too small.
  if (text && n != SIZE_MAX) {
    m_pText = Allocate(n + 1);
    if (m_pText) {
      // Stops at the end of a shorter text rather than reading on to n. The terminator and any
      // unused tail are the zeros Allocate delivers.
      memcpy(m_pText, text, strnlen(text, n));
      m_iSize = n + 1;
    }
  }
  FreeBackup();
  return m_pText;
}

const char* ZRString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* result = FormatV(format, args);
  va_end(args);
  return result;
}

const char* ZRString::FormatV(const char* format, va_list args) {
  // Formatted on the stack while the old text (which the arguments may
  // point into) is still in place, then stored with its exact length.
  char work[kFormatMax + 1];
  ZRFmtSafeV(work, sizeof(work), format, args);
  return Set(work, ZRStrlen(work));
}

// For "ab" plus "cde" the block has 2 + 3 + 1 = 6 bytes, the last being the zeroed terminator. If
// the allocation fails, the string keeps its old text and returns it, unlike Set.
const char* ZRString::Add(const char* text) {
  size_t length = GetLength();
  size_t extra = ZRStrlen(text);
  // Built in a fresh block before the old one goes, so the text may be
  // this string's own.
  char* fresh = Allocate(length + extra + 1);
  if (!fresh) return m_pText;
  if (length) memcpy(fresh, m_pText, length);
  if (extra) memcpy(fresh + length, text, extra);
  Release(m_pText);
  m_pText = fresh;
  m_iSize = length + extra + 1;
  return m_pText;
}

ZRString& ZRString::operator+=(const ZRString& other) {
  Add(other.m_pText);
  return *this;
}

ZRString& ZRString::operator+=(const char* text) {
  Add(text);
  return *this;
}

ZRString ZRString::operator+(const ZRString& other) const { return *this + other.m_pText; }

ZRString ZRString::operator+(const char* text) const {
  ZRString sum(*this);
  sum.Add(text);
  return sum;
}

size_t ZRString::GetLength() const { return m_pText ? ZRStrlen(m_pText) : 0; }

char ZRString::operator[](long index) const {
  if (!m_pText || index < 0 || static_cast<size_t>(index) >= m_iSize) return 0;
  return m_pText[index];
}

int ZRString::Compare(const char* text) const { return ZRStrcmp(m_pText, text); }

void ZRString::ReplaceChar(char from, char to) {
  if (!m_pText) return;
  for (char* p = m_pText; *p; ++p)
    if (*p == from) *p = to;
}

// Blanks come before the hexadecimal codes, so that a coded plus sign survives: "a%2Bb+c" first
// becomes "a%2Bb c", then "a+b c".
void ZRString::DecodeUrl() {
  if (!m_pText) return;
  ReplaceChar('+', ' ');
  // The run-time decoder leaves "%00" as it stands: a NUL decoded into the
  // text would cut it ("report.txt%00.jpg" read as "report.txt").
  ZRConvertMimeHexa(m_pText, '%');
  size_t length = strlen(m_pText);
  // Clears what the longer, coded text left behind the new end. "a%20b" has size 6; decoded to 3
  // characters, bytes 3 to 5 are zeroed. The size stays 6.
  memset(m_pText + length, 0, m_iSize - length);
}

void ZRString::Free() {
  Release(m_pText);
  m_pText = nullptr;
  m_iSize = 0;
}
