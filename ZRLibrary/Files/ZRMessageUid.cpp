// Unique numbers of message files (see ZRMessageUid.h).
#include "ZRMessageUid.h"

#include "ZRRtlFile.h"

namespace {

constexpr int kDatePrefix = 14;
constexpr int kMaxDigits = 18;  // always fits a signed 64-bit value

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const char* ZRMessageFileName(const char* path) {
  const char* name = ZRFindFileName(path);
  return name ? name : "";
}

int64_t ZRMessageUid(const char* path) {
  const char* name = ZRMessageFileName(path);
  int digits = 0;
  while (IsDigit(name[digits])) ++digits;
  // Exactly 14 digits are read whole; 23 digits leave the last 9, so 000000123 gives 123.
  const char* first = digits > kDatePrefix ? name + kDatePrefix : name;
  const char* end = name + digits;
  // Cuts only from 33 leading digits on, as 14 are skipped first; without it the sum below could
  // overflow.
  if (end - first > kMaxDigits) first = end - kMaxDigits;
  int64_t value = 0;
  // With no leading digit first equals end, so the value stays 0.
  for (const char* p = first; p < end; ++p) value = value * 10 + (*p - '0');
  return value;
}
