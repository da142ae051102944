// Table rows and typed cells (see ZRGenericItem.h).
#include "ZRGenericItem.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ZRGenericHandler.h"

namespace {

constexpr uint32_t kTypeInt = 0x10;
constexpr uint32_t kTypeUInt = 0x20;
constexpr uint32_t kTypeLong = 0x40;
constexpr uint32_t kTypeULong = 0x80;
constexpr uint32_t kTypeFloat = 0x100;
constexpr uint32_t kTypeDouble = 0x200;
constexpr uint32_t kTypeTimes = 0x2000 | 0x4000 | 0x8000;
// A setter's text is cut where a 64-byte buffer would cut it.
constexpr size_t kSetterLimit = 63;

int32_t BoundColumns(int32_t count) { return (count < 1 || count > ZRGenericItem::kMaxColumns) ? ZRGenericItem::kMaxColumns : count; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsTextKind(uint32_t type) {
  uint32_t low = type & 0xFFFF;
  return low == 1 || low == 2 || low == 0x1000;
}

std::string FormatReal(double value) {
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
  size_t n = result.ec == std::errc() ? size_t(result.ptr - buffer) : 0;
  return std::string(buffer, std::min(n, kSetterLimit));
}

}  // namespace

// --- conversions ------------------------------------------------------------------

int64_t ZRGenericItem::ParseInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + uint64_t(text[i] - '0');
  return int64_t(negative ? 0 - value : value);
}

double ZRGenericItem::ParseReal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  double value = 0;
  auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
  return result.ec == std::errc() ? value : 0.0;
}

// --- life ---------------------------------------------------------------------------

ZRGenericItem::ZRGenericItem(ZRGenericHandler* table, int32_t columnCount, int32_t model)
    : m_iColumns(BoundColumns(columnCount)), m_iModel(model), m_pHandler(table) {
  AllocateCells(m_iColumns);
}

ZRGenericItem::ZRGenericItem(const ZRGenericItem& other) : ZRObject() { *this = other; }

ZRGenericItem& ZRGenericItem::operator=(const ZRGenericItem& other) {
  if (this == &other) return *this;
  FreeCells();
  m_pHandler = other.m_pHandler;
  m_iModel = other.m_iModel;
  m_iColumns = other.m_iColumns;
  AllocateCells(m_iColumns);
  m_uKey = other.m_uKey;
  m_iIndex = other.m_iIndex;
  for (int32_t c = 0; c < m_iColumns; ++c) {
    std::string_view text = other.View(c);
    m_Cells[size_t(c)].text.assign(text.data(), text.size());
    m_Cells[size_t(c)].has = true;
  }
  return *this;
}

ZRGenericItem::~ZRGenericItem() = default;

void ZRGenericItem::AllocateCells(int32_t count) {
  m_Cells.assign(size_t(std::max(count, 0)), Cell());
  m_Bound.assign(m_iModel == 1 ? size_t(std::max(count, 0)) : 0, nullptr);
  m_bCells = true;
  m_iIndex = -1;
  m_uKey = 0;
}

void ZRGenericItem::FreeCells() {
  m_Cells.clear();
  m_Cells.shrink_to_fit();
  m_Bound.clear();
  m_bCells = false;
}

// --- reading ------------------------------------------------------------------------

const void* ZRGenericItem::Bound(int32_t column, uint32_t mask) const {
  if (m_Bound.empty() || !m_pHandler || !ValidColumn(column) || size_t(column) >= m_Bound.size())
    return nullptr;
  if (mask != 0 && (m_pHandler->GetColumnType(column) & mask) == 0) return nullptr;
  return m_Bound[size_t(column)];
}

const char* ZRGenericItem::BoundText(int32_t column) const {
  if (m_Bound.empty() || !m_pHandler || !ValidColumn(column) || size_t(column) >= m_Bound.size())
    return nullptr;
  if (!IsTextKind(m_pHandler->GetColumnType(column))) return nullptr;
  return static_cast<const char*>(m_Bound[size_t(column)]);
}

std::string_view ZRGenericItem::View(int32_t column) const {
  if (!ValidColumn(column)) return {};
  if (const char* bound = BoundText(column)) return bound;
  return m_Cells[size_t(column)].text;
}

std::string ZRGenericItem::Get(int32_t column) const { return std::string(View(column)); }

bool ZRGenericItem::HasText(int32_t column) const { return ValidColumn(column) && m_Cells[size_t(column)].has; }

bool ZRGenericItem::IsEmpty() const {
  for (int32_t c = 0; c < m_iColumns && size_t(c) < m_Cells.size(); ++c)
    if (!View(c).empty()) return false;
  return true;
}

bool ZRGenericItem::GetBool(int32_t column) const {
  if (!ValidColumn(column)) return false;
  if (const void* b = Bound(column, 0)) return *static_cast<const unsigned char*>(b) != 0;
  return ParseInteger(m_Cells[size_t(column)].text) != 0;
}

int32_t ZRGenericItem::GetInt(int32_t column) const {
  if (!ValidColumn(column)) return 0;
  if (const void* b = Bound(column, kTypeInt)) return *static_cast<const int32_t*>(b);
  return int32_t(uint32_t(ParseInteger(m_Cells[size_t(column)].text)));
}

uint32_t ZRGenericItem::GetUInt(int32_t column) const {
  if (!ValidColumn(column)) return 0;
  if (const void* b = Bound(column, kTypeUInt)) return *static_cast<const uint32_t*>(b);
  return uint32_t(ParseInteger(m_Cells[size_t(column)].text));
}

int32_t ZRGenericItem::GetLong(int32_t column) const {
  if (!ValidColumn(column)) return 0;
  if (const void* b = Bound(column, kTypeLong)) return *static_cast<const int32_t*>(b);
  return int32_t(uint32_t(ParseInteger(m_Cells[size_t(column)].text)));
}

uint32_t ZRGenericItem::GetULong(int32_t column) const {
  if (!ValidColumn(column)) return 0;
  if (const void* b = Bound(column, kTypeULong)) return *static_cast<const uint32_t*>(b);
  return uint32_t(ParseInteger(m_Cells[size_t(column)].text));
}

float ZRGenericItem::GetFloat(int32_t column) const {
  if (!ValidColumn(column)) return 0;
  if (const void* b = Bound(column, kTypeFloat)) return *static_cast<const float*>(b);
  return float(ParseReal(m_Cells[size_t(column)].text));
}

double ZRGenericItem::GetDouble(int32_t column) const {
  if (!ValidColumn(column)) return 0;
  if (const void* b = Bound(column, kTypeDouble)) return *static_cast<const double*>(b);
  return ParseReal(m_Cells[size_t(column)].text);
}

int64_t ZRGenericItem::GetTime(int32_t column) const {
  if (!ValidColumn(column)) return 0;
  if (const void* b = Bound(column, kTypeTimes)) return *static_cast<const int64_t*>(b);
  return ParseInteger(m_Cells[size_t(column)].text);
}

bool ZRGenericItem::CopyText(int32_t column, char* buffer, size_t capacity) const {
  if (!buffer || capacity == 0) return false;
  std::memset(buffer, 0, capacity);
  if (!ValidColumn(column)) return false;
  auto copy = [&](std::string_view text) {
    size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  };
  if (const char* bound = BoundText(column)) copy(bound);
  const Cell& cell = m_Cells[size_t(column)];
  if (!cell.has) return false;
  copy(cell.text);
  return true;
}

// --- writing ------------------------------------------------------------------------

bool ZRGenericItem::Store(int32_t column, std::string_view text, void* binding) {
  if (!m_bCells || !ValidColumn(column)) return false;
  Cell& cell = m_Cells[size_t(column)];
  cell.text.assign(text.data(), text.size());
  cell.has = true;
  if (binding && size_t(column) < m_Bound.size()) m_Bound[size_t(column)] = binding;
  return true;
}

bool ZRGenericItem::Set(int32_t column, const char* text, void* binding) {
  if (!text) return false;
  return Store(column, text, binding);
}

bool ZRGenericItem::Set(int32_t column, std::string_view text) { return Store(column, text, nullptr); }

bool ZRGenericItem::SetBool(int32_t column, bool value, void* binding) {
  return Store(column, value ? "1" : "0", binding);
}

bool ZRGenericItem::SetInt(int32_t column, int32_t value, void* binding) {
  char buffer[16];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return Store(column, std::string_view(buffer, size_t(result.ptr - buffer)), binding);
}

bool ZRGenericItem::SetUInt(int32_t column, uint32_t value, void* binding) {
  return SetInt(column, int32_t(value), binding);
}

bool ZRGenericItem::SetLong(int32_t column, int32_t value, void* binding) {
  return SetInt(column, value, binding);
}

bool ZRGenericItem::SetULong(int32_t column, uint32_t value, void* binding) {
  return SetInt(column, int32_t(value), binding);
}

bool ZRGenericItem::SetFloat(int32_t column, float value, void* binding) {
  return Store(column, FormatReal(double(value)), binding);
}

bool ZRGenericItem::SetDouble(int32_t column, double value, void* binding) {
  return Store(column, FormatReal(value), binding);
}

bool ZRGenericItem::SetTime(int32_t column, int64_t value, void* binding) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return Store(column, std::string_view(buffer, size_t(result.ptr - buffer)), binding);
}

bool ZRGenericItem::BindBool(int32_t column, bool* variable) {
  return m_bCells && variable && SetBool(column, *variable, variable);
}
bool ZRGenericItem::BindInt(int32_t column, int32_t* variable) {
  return m_bCells && variable && SetInt(column, *variable, variable);
}
bool ZRGenericItem::BindUInt(int32_t column, uint32_t* variable) {
  return m_bCells && variable && SetUInt(column, *variable, variable);
}
bool ZRGenericItem::BindLong(int32_t column, int32_t* variable) {
  return m_bCells && variable && SetLong(column, *variable, variable);
}
bool ZRGenericItem::BindULong(int32_t column, uint32_t* variable) {
  return m_bCells && variable && SetULong(column, *variable, variable);
}
bool ZRGenericItem::BindFloat(int32_t column, float* variable) {
  return m_bCells && variable && SetFloat(column, *variable, variable);
}
bool ZRGenericItem::BindDouble(int32_t column, double* variable) {
  return m_bCells && variable && SetDouble(column, *variable, variable);
}
bool ZRGenericItem::BindTime(int32_t column, int64_t* variable) {
  return m_bCells && variable && SetTime(column, *variable, variable);
}
