// The form and range of a typed setting or cell value (see
// ZRSettingsValueCheck.h).
#include "ZRSettingsValueCheck.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool ParseInteger(std::string_view text, bool allowSign, long long* value) {
  std::string digits(text);
  if (digits.empty() || (!allowSign && (digits[0] == '-' || digits[0] == '+'))) return false;
  errno = 0;
  char* end = nullptr;
  long long parsed = strtoll(digits.c_str(), &end, 10);
  if (errno != 0 || end == digits.c_str() || *end != '\0' || isspace(static_cast<unsigned char>(digits[0])))
    return false;
  *value = parsed;
  return true;
}

bool ParseNumber(std::string_view text) {
  std::string digits(text);
  if (digits.empty() || isspace(static_cast<unsigned char>(digits[0]))) return false;
  errno = 0;
  char* end = nullptr;
  strtod(digits.c_str(), &end);
  return errno == 0 && end != digits.c_str() && *end == '\0';
}

// The integers of a values text that names a set: "0 or 1", "0, 1 or 2".
bool ParseList(const std::string& values, std::vector<long long>* list) {
  std::string text = values;
  size_t at = text.rfind(" or ");
  if (at == std::string::npos) return false;
  text.replace(at, 4, ",");
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!piece.empty() && piece.front() == ' ') piece.erase(0, 1);
    long long value = 0;
    if (!ParseInteger(piece, true, &value)) return false;
    list->push_back(value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !list->empty();
}

std::string CheckRange(const std::string& values, long long value) {
  long long low = 0, high = 0;
  char tail = 0;
  if (sscanf(values.c_str(), "%lld to %lld%c", &low, &high, &tail) == 2) {
    if (value < low || value > high) return "is outside " + values;
    return "";
  }
  if (sscanf(values.c_str(), "at least %lld%c", &low, &tail) >= 1 && (tail == 0 || tail == ' ')) {
    if (value < low) return "is below " + std::to_string(low);
    return "";
  }
  std::vector<long long> list;
  if (ParseList(values, &list)) {
    for (long long allowed : list)
      if (value == allowed) return "";
    return "is not one of " + values;
  }
  return "";
}

}  // namespace

std::string ZRCheckSettingValue(std::string_view type, std::string_view values, std::string_view value) {
  bool sign = type == "int" || type == "long" || type == "delta" || type == "time";
  bool whole = sign || type == "unsigned" || type == "ulong";
  if (type == "float" || type == "double") return ParseNumber(value) ? "" : "is not a number";
  if (!whole) return "";
  long long number = 0;
  if (!ParseInteger(value, sign, &number)) return sign ? "is not a whole number" : "is not a whole number without sign";
  // int and long are 32-bit, unsigned and ulong too; delta and time 64-bit.
  bool int32 = type == "int" || type == "long", uint32 = type == "unsigned" || type == "ulong";
  if ((int32 && (number < INT32_MIN || number > INT32_MAX)) || (uint32 && number > UINT32_MAX))
    return "is too large";
  return CheckRange(std::string(values), number);
}
