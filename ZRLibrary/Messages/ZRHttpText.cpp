// One parsed HTTP request (see ZRHttpText.h).
#include "ZRHttpText.h"

#include <cstring>
#include <strings.h>
#include <vector>

const ZRColumnDef ZRHttpText::kColumnTable[kColumns] = {
    {"Name", 128, "The Name", ZRGenericHandler::kTypeText},
    {"Value", 32, "The Value", ZRGenericHandler::kTypeText},
    {"Type", 128, "The type of Name/Value", ZRGenericHandler::kTypeText},
};

namespace {

constexpr int kMaxParts = 256;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string SkipBlanks(const std::string& s) {
  size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  return s.substr(b);
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Splits at the separator into at most kMaxParts parts (the last keeps the
// rest, separators included).
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (int(parts.size()) < kMaxParts - 1) {
    size_t at = text.find(separator, pos);
    if (at == std::string::npos) break;
    parts.push_back(text.substr(pos, at - pos));
    pos = at + 1;
  }
  parts.push_back(text.substr(pos));
  return parts;
}

}  // namespace

ZRHttpText::ZRHttpText() : ZRAbstractHandler(kHandlerModel, kCapacity, kColumns, kRowLimit) {
  for (int32_t c = 0; c < kColumns; ++c)
    SetColumn(c, kColumnTable[c].name, kColumnTable[c].width, kColumnTable[c].help);
  SetName(kTableName);
}

ZRHttpText::~ZRHttpText() = default;

uint32_t ZRHttpText::AddRow(const std::string& name, const std::string& value, const char* type) {
  // Lock flag false: the in-process lock only, never the semaphore.
  return Add(nullptr, {name.c_str(), value.c_str(), type}, false);
}

uint32_t ZRHttpText::SetCommand(const char* line) { return AddRow("COMMAND", line ? line : "", "COMMAND"); }

void ZRHttpText::SetHeader(const char* line) {
  std::string text = SkipBlanks(line ? line : "");
  if (strncasecmp(text.c_str(), "Cookie:", 7) != 0) {
    size_t colon = text.find(':');
    std::string name = text.substr(0, colon);
    std::string value = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    AddRow(Trim(name), Trim(value), "HEADER");
    return;
  }
  for (const std::string& part : Split(SkipBlanks(text.substr(7)), ';')) {
    std::string cookie = SkipBlanks(part);
    if (!cookie.empty()) SetCookie(cookie.c_str());
  }
}

void ZRHttpText::AddPairs(const std::string& text, const char* type) {
  for (const std::string& part : Split(text, '&')) {
    if (part.empty()) continue;
    std::string pair = SkipBlanks(part);
    size_t eq = pair.find('=');
    std::string name = pair.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    AddRow(Trim(name), Trim(value), type);
  }
}

void ZRHttpText::SetCookie(const char* text) { AddPairs(SkipBlanks(text ? text : ""), "COOKIE"); }

void ZRHttpText::SetData(const char* text) { AddPairs(text ? text : "", "DATA"); }

bool ZRHttpText::FindValue(const char* name, const char* type, char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = '\0';
  if (!name || !type) return false;
  // One pass over the rows of the type (the type column has no index, so
  // the search goes on from the row it found: never a walk per match).
  int32_t last = -1;
  for (int32_t row = FindI(nullptr, kColumnType, type); row >= 0; row = NextI(nullptr, kColumnType, type, row))
    if (strcasecmp(Get(nullptr, row, kColumnName).c_str(), name) == 0) last = row;
  if (last >= 0) Get(nullptr, last, kColumnValue, buffer, size);
  return buffer[0] != '\0';
}

bool ZRHttpText::GetData(const char* name, char* buffer, size_t size) {
  return FindValue(name, "DATA", buffer, size);
}

bool ZRHttpText::GetCookie(const char* name, char* buffer, size_t size) {
  return FindValue(name, "COOKIE", buffer, size);
}

bool ZRHttpText::GetHeader(const char* name, char* buffer, size_t size) {
  return FindValue(name, "HEADER", buffer, size);
}

bool ZRHttpText::GetCommand(char* buffer, size_t size) { return FindValue("COMMAND", "COMMAND", buffer, size); }
