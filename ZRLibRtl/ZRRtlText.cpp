// Memory and text primitives of the run-time library (see ZRRtlText.h).
//
// The buffer convention is strict on purpose: a producing function zeroes the
// whole capacity before writing, so a caller may treat any of its buffers as
// a terminated text afterwards, whatever happened.
#include "ZRRtlText.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Comparison results are -1, 0 or 1 of the signed character values.
inline int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
// The cast to signed char makes the result independent of whether plain char is signed: byte 0xC3
// counts as -61 and therefore sorts before 'A' (65) and even before the terminator.
inline int CmpSigned(char a, char b) { return Sign(int(static_cast<signed char>(a)) - int(static_cast<signed char>(b))); }
inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }
inline bool IsSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Yields 0 to 15 for a digit of either case and -1 for anything else, the terminator included, so
// callers can stop on a negative value without a separate end test.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Null rules shared by the text comparisons: both null 0, first null -1,
// second null 1; *decided is false when both are non-null.
int NullRule(const char* a, const char* b, bool* decided) {
  *decided = true;
  if (!a && !b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  *decided = false;
  return 0;
}

// Full comparison behind ZRStrcmp and ZRStrcmpI. Folding covers ASCII letters only, so bytes of
// multi-byte UTF-8 characters are compared as they are.
int StrcmpWith(const char* a, const char* b, bool ignoreCase) {
  bool decided;
  int r = NullRule(a, b, &decided);
  if (decided) return r;
  for (;; ++a, ++b) {
    char ca = ignoreCase ? Lower(*a) : *a;
    char cb = ignoreCase ? Lower(*b) : *b;
    int c = CmpSigned(ca, cb);
    if (c != 0) return c;
    // One terminator test is enough: the characters have just compared equal, so when a ends here
    // b ends here too, and neither pointer steps past its end.
    if (*a == '\0') return 0;
  }
}

// Tests whether text begins with prefix, looking at no more than count characters. A count of 0
// means the whole prefix, which is how ZRStrNcmp and ZRStrNcmpI call it; an empty prefix therefore
// matches any non-null text.
int StrNcmpWith(const char* text, const char* prefix, size_t count, bool ignoreCase) {
  bool decided;
  int r = NullRule(text, prefix, &decided);
  if (decided) return r;
  if (count == 0) count = strlen(prefix);
  while (*text) {
    if (*prefix == '\0') return 0;
    if (count == 0) break;
    char a = ignoreCase ? Lower(*text) : *text;
    char b = ignoreCase ? Lower(*prefix) : *prefix;
    int c = CmpSigned(a, b);
    if (c != 0) return c;
    ++text;
    ++prefix;
    --count;
  }
  // Reached when text or count ran out. If prefix still has characters, the terminator of text is
  // compared with the next one: "ab" against "abc" compares 0 with 'c' and gives -1.
  if (*prefix == '\0' || count == 0) return 0;
  char b = ignoreCase ? Lower(*prefix) : *prefix;
  return CmpSigned(*text, b);
}

// Compares by length and not by terminator, so zero bytes inside the data are ordinary values.
// Once all bytes of b have matched, the result is 0 even if a goes on; ZRBinseaI relies on this to
// find a match inside a longer block.
int BincmpWith(const char* a, int lenA, const char* b, int lenB, bool ignoreCase) {
  if (lenA < 1) return -1;
  if (lenB < 1) return 1;
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  while (lenA > 0 && lenB > 0) {
    char ca = ignoreCase ? Lower(*a) : *a;
    char cb = ignoreCase ? Lower(*b) : *b;
    int c = CmpSigned(ca, cb);
    if (c != 0) return c;
    ++a, ++b, --lenA, --lenB;
  }
  return lenB > 0 ? 1 : 0;
}

inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - ('a' - 'A')) : c; }

// Whole message bodies go through here: candidates for the first character
// (both cases of a letter) are found by the C library's vectorised scan,
// and the second character is checked before the full comparison.
const char* StrstrWith(const char* text, const char* sought, bool ignoreCase) {
  if (!text || !*text || !sought) return nullptr;
  size_t n = strlen(sought);
  if (n == 0) return text;
  if (!ignoreCase) return strstr(text, sought);
  // For a sought text "Content" this holds "cC" and second is 'o'. If the first character is not a
  // letter, both entries are the same, which strpbrk accepts.
  const char firsts[3] = {Lower(*sought), Upper(*sought), '\0'};
  // Index 1 is readable because sought has at least one character; for a one-character text it is
  // the terminator, and the n > 1 test below then ignores it.
  const char second = Lower(sought[1]);
  for (const char* p = strpbrk(text, firsts); p; p = strpbrk(p + 1, firsts)) {
    if (n > 1 && Lower(p[1]) != second) continue;
    if (StrNcmpWith(p, sought, n, true) == 0) return p;
  }
  return nullptr;
}

// Looking for '\0' gives null here, unlike strchr, which would return the position of the
// terminator.
const char* StrchrWith(const char* text, char c, bool ignoreCase) {
  if (!text || !*text || c == '\0') return nullptr;
  char want = ignoreCase ? Lower(c) : c;
  for (const char* p = text; *p; ++p) {
    if ((ignoreCase ? Lower(*p) : *p) == want) return p;
  }
  return nullptr;
}

// The largest capacity a caller can mean. A larger one is a size that
// wrapped below zero on its way here: the target is left empty (only its
// first byte is written) instead of being zeroed over a length that is not
// there, so a miscounted buffer costs one empty text, not the service.
constexpr size_t kMaxCapacity = 0x7FFFFFFF;

// For example, a caller computing 16 - 20 in size_t arrives with a huge value and is caught here.
// The limit also keeps capacity - 1 within int, which the formatting functions need for their
// return values.
bool CapacityWrapped(size_t capacity) { return capacity > kMaxCapacity; }

// Shared loop of the cursor functions. The terminator is tested before the predicate, so a negated
// predicate such as "not a digit", which would accept '\0', still cannot run past the end. If
// nothing stops it, the result points at the terminator, not null.
template <typename Pred>
char* SkipWhile(const char* text, Pred keepGoing) {
  if (!text) return nullptr;
  while (*text && keepGoing(*text)) ++text;
  return const_cast<char*>(text);
}

}  // namespace

extern "C" {

// --- memory ---------------------------------------------------------------

void ZRZero(void* block, size_t size) {
  if (block && size) memset(block, 0, size);
}

// Allocates one byte more than asked, all zero, so size characters can be stored and the block is
// still terminated. A size of 0 gives a valid empty text. SIZE_MAX is refused because adding 1
// would wrap to 0.
char* ZRNew(size_t size) {
  if (size == SIZE_MAX) return nullptr;
  return static_cast<char*>(calloc(size + 1, 1));
}

// A null text yields an allocated empty text, so a null result means only that allocation failed.
// The terminator is not copied; it is the spare zero byte from ZRNew.
char* ZRNewString(const char* text) {
  size_t n = text ? strlen(text) : 0;
  char* block = ZRNew(n);
  if (block && n) memcpy(block, text, n);
  return block;
}

void ZRDelete(void* block) { free(block); }

// Always moves to a fresh block, so on success the old pointer is dead. If allocation fails, the
// old block comes back untouched and still belongs to the caller. A zero newSize or oldLength is
// measured from the text with its terminator, so block must be terminated in those cases; binary
// content needs both sizes given.
char* ZRRealloc(char* block, size_t newSize, size_t oldLength) {
  if (newSize == 0) newSize = block ? strlen(block) + 1 : 1;
  char* fresh = ZRNew(newSize);
  if (!fresh) return block;
  if (!block) return fresh;
  if (oldLength == 0) oldLength = strlen(block) + 1;
  // Copies at most newSize bytes into a block of newSize + 1, so a shortened text stays
  // terminated: "abcdef" with newSize 4 becomes "abcd".
  memcpy(fresh, block, oldLength < newSize ? oldLength : newSize);
  ZRDelete(block);
  return fresh;
}

// --- bounded copy, append and formatting ---------------------------------------

char* ZRCpySafe(char* target, const char* source, size_t capacity) {
  if (!target || capacity == 0) return target;
  if (CapacityWrapped(capacity)) {
    target[0] = '\0';
    return target;
  }
  memset(target, 0, capacity);
  if (!source || !*source || capacity < 2) return target;
  // strnlen stops at capacity - 1, so a longer source is neither read beyond that point nor
  // required to be terminated. The zeroed remainder supplies the terminator.
  size_t n = strnlen(source, capacity - 1);
  memcpy(target, source, n);
  return target;
}

// Unlike ZRCpySafe, this must not zero the target, since its present text is kept; the terminator
// is written explicitly instead. The target has to hold a text before the call.
char* ZRCatSafe(char* target, const char* source, size_t capacity) {
  if (!target || !source || !*source || capacity < 2 || CapacityWrapped(capacity)) return target;
  size_t have = strnlen(target, capacity);
  // Covers a full target and also one with no terminator within capacity, where strnlen returns
  // capacity; neither is changed.
  if (have >= capacity - 1) return target;
  // With capacity 8 and "abcde" in the target, have is 5 and room is 2, so "xyz" is cut to "xy"
  // and the terminator takes the last byte.
  size_t room = capacity - 1 - have;
  size_t n = strnlen(source, room);
  memcpy(target + have, source, n);
  target[have + n] = '\0';
  return target;
}

// Returns the number of characters actually stored, not the length the full text would have had.
// Because the target is cleared first, neither format nor any argument may point into it. The args
// list is used up by the call, so a caller must not read from it again without restarting it.
int ZRFmtSafeV(char* target, size_t capacity, const char* format, va_list args) {
  if (!target || capacity == 0) return 0;
  if (CapacityWrapped(capacity)) {
    target[0] = '\0';
    return 0;
  }
  memset(target, 0, capacity);
  if (!format || capacity < 2) return 0;
  int n = vsnprintf(target, capacity, format, args);
  if (n < 0) {
    memset(target, 0, capacity);
    return 0;
  }
  // vsnprintf reports the untruncated length: 12 characters formatted into a capacity of 8 give n
  // = 12, and 7 is returned.
  return size_t(n) >= capacity ? int(capacity - 1) : n;
}

int ZRFmtSafe(char* target, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = ZRFmtSafeV(target, capacity, format, args);
  va_end(args);
  return n;
}

// Same formatting as ZRFmtSafeV, but reports a status instead of a length. ZR_FMT_INVALID is also
// returned when vsnprintf itself fails. A null target, null format or zero capacity returns 0, the
// same value as success.
uint32_t ZRFmtSafeH(char* target, size_t capacity, const char* format, va_list args) {
  if (!target || !format || capacity == 0) return 0;
  if (CapacityWrapped(capacity)) {
    target[0] = '\0';
    return ZR_FMT_INVALID;
  }
  memset(target, 0, capacity);
  int n = vsnprintf(target, capacity, format, args);
  if (n < 0) {
    memset(target, 0, capacity);
    return ZR_FMT_INVALID;
  }
  // n excludes the terminator, so n equal to capacity is already one character too many; a text of
  // exactly capacity - 1 fits.
  return size_t(n) >= capacity ? ZR_FMT_TRUNCATED : 0;
}

// Returns the total length of the text in the target after appending, not the number of characters
// added. The existing text is kept, and on a formatting failure it is restored by terminating it
// at its old end.
int ZRFmtCatSafeV(char* target, size_t capacity, const char* format, va_list args) {
  if (!target || capacity == 0) return 0;
  size_t have = strnlen(target, capacity);
  if (!format || CapacityWrapped(capacity) || have >= capacity - 1) return int(have);
  int n = vsnprintf(target + have, capacity - have, format, args);
  if (n < 0) {
    target[have] = '\0';
    return int(have);
  }
  size_t total = have + size_t(n);
  // With capacity 10, 6 characters present and 5 formatted, total is 11, so the text was cut and 9
  // is returned.
  return int(total >= capacity ? capacity - 1 : total);
}

int ZRFmtCatSafe(char* target, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = ZRFmtCatSafeV(target, capacity, format, args);
  va_end(args);
  return n;
}

// Clamps to capacity and copies what fits, whereas ZRCpyMemX below copies everything or nothing.
// Both use memmove, so the blocks may overlap.
void ZRCpyMem(void* target, const void* source, size_t size, size_t capacity) {
  if (!target || !source || size == 0 || capacity == 0) return;
  memmove(target, source, size < capacity ? size : capacity);
}

void ZRCpyMemX(void* target, int offset, const void* source, size_t size, size_t targetSize) {
  if (!target || !source || size == 0 || targetSize == 0 || offset < 0) return;
  // The offset is checked first so that the subtraction cannot wrap, and comparing against the
  // remainder avoids an overflowing offset + size. With targetSize 10 and offset 6, a size of 4 is
  // copied and 5 is refused.
  if (size_t(offset) > targetSize || size > targetSize - size_t(offset)) return;
  memmove(static_cast<char*>(target) + offset, source, size);
}

// --- lengths and emptiness --------------------------------------------------------

size_t ZRStrlen(const char* text) { return text ? strlen(text) : 0; }
size_t ZRStrlenI(const char* text) { return ZRStrlen(text); }
bool ZRIsEmpty(const char* text) { return !text || !*text; }
bool ZRNotEmpty(const char* text) { return text && *text; }

// --- characters ---------------------------------------------------------------------

bool ZRIsLowcase(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool ZRIsUpcase(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool ZRIsNumber(unsigned char c) { return c >= '0' && c <= '9'; }
bool ZRIsLetter(unsigned char c) { return ZRIsLowcase(c) || ZRIsUpcase(c); }
// The underscore counts as alphabetic here and in ZRIsAlphanumeric, but not in ZRIsLetter. All
// these tests are plain ASCII ranges and do not depend on the locale.
bool ZRIsAlpha(unsigned char c) { return ZRIsLetter(c) || c == '_'; }
bool ZRIsAlphanumeric(unsigned char c) { return ZRIsAlpha(c) || ZRIsNumber(c); }
// Judges a single character only; it says nothing about whether a whole address is well formed.
bool ZRIsEmail(unsigned char c) {
  return ZRIsLetter(c) || ZRIsNumber(c) || c == '@' || c == '_' || c == '-' || c == '+' || c == '.';
}
char ZRLowcase(char c) { return Lower(c); }
char ZRUpcase(char c) { return (c >= 'a' && c <= 'z') ? char(c - ('a' - 'A')) : c; }

// Works in place and keeps the length. Bytes outside A to Z are left alone, so UTF-8 sequences
// survive; the buffer must be writable, so no string literals.
char* ZRLowcaseString(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p) *p = Lower(*p);
  return text;
}

char* ZRUpcaseString(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p) *p = ZRUpcase(*p);
  return text;
}

// --- comparisons ----------------------------------------------------------------------

int ZRChrcmp(char a, char b) { return CmpSigned(a, b); }
int ZRChrcmpI(char a, char b) { return CmpSigned(Lower(a), Lower(b)); }
int ZRStrcmp(const char* a, const char* b) { return StrcmpWith(a, b, false); }
int ZRStrcmpI(const char* a, const char* b) { return StrcmpWith(a, b, true); }
int ZRStrNcmpS(const char* text, const char* prefix, size_t count) { return StrNcmpWith(text, prefix, count, false); }
int ZRStrNcmp(const char* text, const char* prefix) { return StrNcmpWith(text, prefix, 0, false); }
int ZRStrNcmpIS(const char* text, const char* prefix, size_t count) { return StrNcmpWith(text, prefix, count, true); }
int ZRStrNcmpI(const char* text, const char* prefix) { return StrNcmpWith(text, prefix, 0, true); }
int ZRBincmp(const char* a, int lengthA, const char* b, int lengthB) { return BincmpWith(a, lengthA, b, lengthB, false); }
int ZRBincmpI(const char* a, int lengthA, const char* b, int lengthB) { return BincmpWith(a, lengthA, b, lengthB, true); }

// --- searches ---------------------------------------------------------------------------

const char* ZRStrchrConst(const char* text, char c) { return StrchrWith(text, c, false); }
// The cast only gives back the write access the caller already had, since the result points into
// the caller's own text. The other non-const search variants do the same.
char* ZRStrchr(char* text, char c) { return const_cast<char*>(StrchrWith(text, c, false)); }
const char* ZRStrchrIConst(const char* text, char c) { return StrchrWith(text, c, true); }
char* ZRStrchrI(char* text, char c) { return const_cast<char*>(StrchrWith(text, c, true)); }

const char* ZRStrchrSConst(const char* text, const char* set) {
  if (!text || !*text || !set) return nullptr;
  for (const char* p = text; *p; ++p) {
    // strchr would also match the terminator of set, but the loop ends before *p can be '\0'.
    if (strchr(set, *p)) return p;
  }
  return nullptr;
}
char* ZRStrchrS(char* text, const char* set) { return const_cast<char*>(ZRStrchrSConst(text, set)); }

// Returns an index instead of a pointer, or -1 when c does not occur. It scans forward and
// remembers the last hit, because the text may end before length: 'b' in "abcabc" with length 6
// gives 4.
int ZRStrchrRevConst(const char* text, int length, char c) {
  if (!text) return 0;
  if (length < 1) return -1;
  int last = -1;
  for (int i = 0; i < length && text[i]; ++i) {
    if (text[i] == c) last = i;
  }
  return last;
}
int ZRStrchrRev(char* text, int length, char c) { return ZRStrchrRevConst(text, length, c); }

const char* ZRStrstrConst(const char* text, const char* sought) { return StrstrWith(text, sought, false); }
char* ZRStrstr(char* text, const char* sought) { return const_cast<char*>(StrstrWith(text, sought, false)); }
const char* ZRStrstrIConst(const char* text, const char* sought) { return StrstrWith(text, sought, true); }
char* ZRStrstrI(char* text, const char* sought) { return const_cast<char*>(StrstrWith(text, sought, true)); }

// Case-insensitive search in a block that may contain zero bytes and needs no terminator. With
// length 10 and soughtLength 4 the last start tried is 6, so no comparison reads past the block.
const char* ZRBinseaI(const char* bytes, int length, const char* sought, int soughtLength) {
  if (!bytes || !sought || soughtLength < 1 || soughtLength > length) return nullptr;
  for (int i = 0; i + soughtLength <= length; ++i) {
    if (BincmpWith(bytes + i, length - i, sought, soughtLength, true) == 0) return bytes + i;
  }
  return nullptr;
}

// --- cursors ------------------------------------------------------------------------------

const char* ZRSkipSpacesConst(const char* text) { return SkipWhile(text, IsSpaceChar); }
char* ZRSkipSpaces(char* text) { return SkipWhile(text, IsSpaceChar); }
const char* ZRSearchSpaceConst(const char* text) { return SkipWhile(text, [](char c) { return !IsSpaceChar(c); }); }
char* ZRSearchSpace(char* text) { return SkipWhile(text, [](char c) { return !IsSpaceChar(c); }); }
char* ZRSkipNum(const char* text) { return SkipWhile(text, IsDigit); }
char* ZRSkipNotNum(const char* text) { return SkipWhile(text, [](char c) { return !IsDigit(c); }); }
// Passes over any run of digits and dots without checking that it forms an address; "1..2" is
// skipped as well.
char* ZRSkipIP4(const char* text) { return SkipWhile(text, [](char c) { return IsDigit(c) || c == '.'; }); }
char* ZRSkipNotIP4(const char* text) { return SkipWhile(text, [](char c) { return !IsDigit(c) && c != '.'; }); }
char* ZRSkipNonAlphabetic(const char* text) { return SkipWhile(text, [](char c) { return !IsAsciiLetter(c); }); }
char* ZRSkipSmart(const char* text) { return ZRSkipNonAlphabetic(text); }

// Returns text unchanged if it does not start with opening. The search begins after the opening
// character, so both marks may be the same, as with quotes. Nesting and escapes are not
// recognised: "(a(b)c)" with parentheses ends up at "c)". Without a closing mark the result is the
// terminator.
const char* ZRSkipEnclosedConst(const char* text, char opening, char closing) {
  if (!text || !*text || *text != opening) return text;
  const char* p = text + 1;
  while (*p && *p != closing) ++p;
  return *p ? p + 1 : p;
}

const char* ZRSkipQuotedWordConst(const char* text) { return ZRSkipEnclosedConst(text, '"', '"'); }
char* ZRSkipQuotedWord(char* text) { return const_cast<char*>(ZRSkipEnclosedConst(text, '"', '"')); }

// Skips one tag at most, and the first '>' ends it even inside a quoted attribute. An unclosed tag
// runs to the terminator.
char* ZRSkipHtmlTags(const char* text) {
  if (!text || *text != '<') return const_cast<char*>(text);
  const char* p = text;
  while (*p && *p != '>') ++p;
  return const_cast<char*>(*p ? p + 1 : p);
}

// On the last line it returns the terminator instead of null, so a loop over lines should test the
// character and not the pointer.
char* ZRNextLine(const char* text) {
  if (!text) return nullptr;
  const char* p = strchr(text, '\n');
  return const_cast<char*>(p ? p + 1 : text + strlen(text));
}
char* ZRNextLineConst(const char* text) { return ZRNextLine(text); }

// Length of the first line including its line ending. "ab\r\ncd" gives 4; a lone carriage return
// also ends a line, so "ab\rcd" gives 3, although ZRNextLine moves on only at '\n'.
size_t ZRLineLength(const char* text) {
  if (!text) return 0;
  size_t n = 0;
  bool sawCr = false;
  for (const char* p = text; *p; ++p) {
    // Decides one character late, because only the character after '\r' shows whether the line
    // ending continues.
    if (sawCr && *p != '\r' && *p != '\n') return n;
    ++n;
    if (*p == '\n') return n;
    if (*p == '\r') sawCr = true;
  }
  return n;
}

int ZRWildCards(const char* text) {
  int n = 0;
  if (text) {
    while (text[n] == '*') ++n;
  }
  return n;
}

// --- numbers and hexadecimal digits ---------------------------------------------------------

int ZRMin(int a, int b) { return a < b ? a : b; }
int ZRMax(int a, int b) { return a > b ? a : b; }
size_t ZRMinSizeT(size_t a, size_t b) { return a < b ? a : b; }
size_t ZRMaxSizeT(size_t a, size_t b) { return a > b ? a : b; }

// Reads up to count digits and stops at the first other character: "ff" gives 15, then 15 * 16 +
// 15 = 255, while "1G" gives 1. Text without digits gives 0 just like "0", so use ZRIsHexa to tell
// them apart. Beyond eight digits the upper ones are lost where unsigned int has 32 bits.
unsigned int ZRHex2Int(const char* text, int count) {
  unsigned int value = 0;
  if (!text) return 0;
  for (int i = 0; i < count && text[i]; ++i) {
    int v = HexValue(text[i]);
    if (v < 0) break;
    value = value * 16 + unsigned(v);
  }
  return value;
}

unsigned int ZRHex2Int2(const char* text) { return ZRHex2Int(text, 2); }
unsigned int ZRHex2Char2(const char* text) { return ZRHex2Int(text, 2); }
unsigned int ZRHex2Int4(const char* text) { return ZRHex2Int(text, 4); }

// True only if all of the first count characters are digits, so a shorter text fails. A count of 0
// or less is true for any text, null included.
bool ZRIsHexa(const char* text, int count) {
  if (!text) return count <= 0;
  for (int i = 0; i < count; ++i) {
    if (HexValue(text[i]) < 0) return false;  // also stops at the terminator
  }
  return true;
}

bool ZRIsHexa2(const char* text) { return ZRIsHexa(text, 2); }
bool ZRIsHexa4(const char* text) { return ZRIsHexa(text, 4); }

// Writes two lowercase digits per byte and stops when the next pair would not fit, so no byte is
// shown half. Three bytes with a separator make 8 characters and need a capacity of 10.
char* ZRConvertToHexaSep(const unsigned char* bytes, size_t count, char* target, size_t capacity, char separator) {
  if (!target || capacity == 0) return target;
  if (CapacityWrapped(capacity)) {
    target[0] = '\0';
    return target;
  }
  memset(target, 0, capacity);
  if (!bytes || capacity < 3) return target;
  static const char kDigits[] = "0123456789abcdef";
  size_t limit = capacity - 2;  // the text is held to capacity-2 characters
  size_t len = 0;
  for (size_t i = 0; i < count; ++i) {
    // A '\0' separator makes every byte count as the last one, which is how ZRConvertToHexa gets
    // unseparated digits.
    bool last = (i + 1 == count) || separator == '\0';
    if (len + 2 > limit) break;
    target[len++] = kDigits[bytes[i] >> 4];
    target[len++] = kDigits[bytes[i] & 15];
    if (!last) {
      if (len + 1 > limit) break;
      target[len++] = separator;
    }
  }
  return target;
}

char* ZRConvertToHexa(const unsigned char* bytes, size_t count, char* target, size_t capacity) {
  return ZRConvertToHexaSep(bytes, count, target, capacity, '\0');
}

}  // extern "C"
