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

// A whole number as typed: an optional sign and decimal digits, nothing
// before or after them (no blank, no separator, no unit). A number past 64
// bits sets past, and is out of every range.
bool ParseInteger(std::string_view text, long long* value, bool* past = nullptr) {
  std::string digits(text);
  if (digits.empty()) return false;
  size_t first = digits[0] == '-' || digits[0] == '+' ? 1 : 0;
  if (first == digits.size() || digits.find_first_not_of("0123456789", first) != std::string::npos) return false;
  errno = 0;
  *value = strtoll(digits.c_str(), nullptr, 10);
  if (past) *past = errno == ERANGE;
  return errno == 0 || past;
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
    if (!ParseInteger(piece, &value)) return false;
    list->push_back(value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return !list->empty();
}

std::string CheckRange(const std::string& values, long long value) {
  long long low = 0, high = 0;
  char tail = 0;
  int read = sscanf(values.c_str(), "%lld to %lld%c", &low, &high, &tail);
  if (read == 2 || (read == 3 && tail == ' ')) {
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
  if (type == "float" || type == "double") return ParseNumber(value) ? "" : "is not a number";
  // The range each whole type holds: int and long are 32-bit, unsigned and
  // ulong 32-bit without sign, a duration as long as a duration is shown,
  // a point in time 64-bit.
  long long low = 0, high = 0;
  if (type == "int" || type == "long") {
    low = INT32_MIN;
    high = INT32_MAX;
  } else if (type == "unsigned" || type == "ulong") {
    high = UINT32_MAX;
  } else if (type == "delta") {
    high = kZRMaxDurationSeconds;
  } else if (type == "time") {
    low = LLONG_MIN;
    high = LLONG_MAX;
  } else {
    return "";
  }
  long long number = 0;
  bool past = false;
  if (!ParseInteger(value, &number, &past)) {
    // Named with what the key takes: its own range, else its type's.
    std::string range = values.empty() ? std::to_string(low) + " to " + std::to_string(high) : std::string(values);
    return "is not a whole number (" + range + ")";
  }
  // The key's own range names what it takes; the type's range holds for
  // every key of the type.
  std::string why = CheckRange(std::string(values), number);
  if (!why.empty()) return why;
  if (past || number < low || number > high) {
    // A key's floor is the low end of what it takes.
    long long floor = 0;
    char tail = 0;
    std::string text(values);
    if (sscanf(text.c_str(), "at least %lld%c", &floor, &tail) >= 1 && (tail == 0 || tail == ' ')) low = floor;
    return "is outside " + std::to_string(low) + " to " + std::to_string(high);
  }
  return "";
}
