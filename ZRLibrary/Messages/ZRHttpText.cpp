// One parsed HTTP request (see ZRHttpText.h).
#include "ZRHttpText.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

const ZRHttpText::Column ZRHttpText::kColumnTable[kColumns] = {
    {"Name", 128, "The Name"},
    {"Value", 32, "The Value"},
    {"Type", 128, "The type of Name/Value"},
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

ZRHttpText::ZRHttpText() { m_Rows.reserve(kCapacity / 64); }

ZRHttpText::~ZRHttpText() = default;

uint32_t ZRHttpText::AddRow(std::string name, std::string value, const char* type) {
  if (m_Rows.size() >= size_t(kMaxRows)) return 0;
  m_LastKey = ((m_LastKey & 0xFFFFF) + 1) | 0x100000;
  m_Rows.push_back({m_LastKey, {std::move(name), std::move(value), type}});
  return m_LastKey;
}

const char* ZRHttpText::GetCell(size_t row, int column) const {
  if (row >= m_Rows.size() || column < 0 || column >= kColumns) return nullptr;
  return m_Rows[row].cells[column].c_str();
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

bool ZRHttpText::FindValue(const char* name, const char* type, char* buffer, size_t size) const {
  if (!buffer || size == 0) return false;
  buffer[0] = '\0';
  if (!name || !type) return false;
  for (const Row& row : m_Rows) {
    if (strcasecmp(row.cells[0].c_str(), name) != 0 || strcasecmp(row.cells[2].c_str(), type) != 0) continue;
    size_t n = std::min(row.cells[1].size(), size - 1);
    memcpy(buffer, row.cells[1].data(), n);
    buffer[n] = '\0';
  }
  return buffer[0] != '\0';
}

bool ZRHttpText::GetData(const char* name, char* buffer, size_t size) const {
  return FindValue(name, "DATA", buffer, size);
}

bool ZRHttpText::GetCookie(const char* name, char* buffer, size_t size) const {
  return FindValue(name, "COOKIE", buffer, size);
}

bool ZRHttpText::GetHeader(const char* name, char* buffer, size_t size) const {
  return FindValue(name, "HEADER", buffer, size);
}

bool ZRHttpText::GetCommand(char* buffer, size_t size) const { return FindValue("COMMAND", "COMMAND", buffer, size); }
