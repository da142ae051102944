// Heap strings (see ZRString.h).
#include "ZRString.h"

#include <atomic>
#include <cstring>

#include "ZRHeap.h"
#include "ZRLibPrf.h"
#include "ZRRtlText.h"

namespace {
std::atomic<uint32_t> g_sequence{0};

// Sequence numbers are taken by each thread in runs of 1024, so building
// strings on many threads does not meet on one shared word.
uint32_t NextSequence() {
  constexpr uint32_t kRun = 1024;
  thread_local uint32_t next = 0, end = 0;
  if (next == end) {
    next = g_sequence.fetch_add(kRun, std::memory_order_relaxed) + 1;
    end = next + kRun;
  }
  return next++;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

ZRString::ZRString() : m_iSequence(NextSequence()) { ZRHeap::GetStringHeap(); }

ZRString::ZRString(const char* text) : ZRString() { Set(text ? text : ""); }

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

const char* ZRString::Set(const char* text) {
  Backup();
  if (text) {
    size_t size = ZRStrlen(text) + 1;
    m_pText = Allocate(size);
    if (m_pText) {
      memcpy(m_pText, text, size);
      m_iSize = size;
    }
  }
  FreeBackup();
  return m_pText;
}

const char* ZRString::Set(const char* text, size_t n) {
  Backup();
  if (text && n != SIZE_MAX) {
    m_pText = Allocate(n + 1);
    if (m_pText) {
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
  Backup();
  // The arguments may point into the old text, which the backup keeps alive.
  // The work area is on the stack; the text is then stored with its exact
  // length.
  char work[kFormatMax + 1];
  ZRFmtSafeV(work, sizeof(work), format, args);
  size_t size = ZRStrlen(work) + 1;
  m_pText = Allocate(size);
  if (m_pText) {
    memcpy(m_pText, work, size);
    m_iSize = size;
  }
  FreeBackup();
  return m_pText;
}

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

void ZRString::DecodeUrl() {
  if (!m_pText) return;
  ReplaceChar('+', ' ');
  char* out = m_pText;
  for (const char* in = m_pText; *in; ++in) {
    int high = in[0] == '%' ? HexValue(in[1]) : -1;
    int low = high >= 0 ? HexValue(in[2]) : -1;
    if (low >= 0) {
      *out++ = static_cast<char>(high * 16 + low);
      in += 2;
    } else {
      *out++ = *in;
    }
  }
  memset(out, 0, static_cast<size_t>(m_pText + m_iSize - out));
}

void ZRString::Free() {
  Release(m_pText);
  m_pText = nullptr;
  m_iSize = 0;
}
