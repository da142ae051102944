// Table rows and typed cells (see ZRGenericItem.h).
#include "ZRGenericItem.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "ZRGenericHandler.h"

namespace {

// Bits of the type that GetColumnType returns. A typed getter reads its binding when its bit is
// set there, and otherwise parses the stored text.
constexpr uint32_t kTypeInt = 0x10;
constexpr uint32_t kTypeUInt = 0x20;
constexpr uint32_t kTypeLong = 0x40;
constexpr uint32_t kTypeULong = 0x80;
constexpr uint32_t kTypeFloat = 0x100;
constexpr uint32_t kTypeDouble = 0x200;
// One mask for three type bits: a column with any of them reads a bound variable as a 64-bit time.
constexpr uint32_t kTypeTimes = 0x2000 | 0x4000 | 0x8000;
// A setter's text is cut where a 64-byte buffer would cut it.
constexpr size_t kSetterLimit = 63;

// A count of 0 gives 1024 columns, not an empty row, so the header and the cell loops can rely on
// at least one column.
int32_t BoundColumns(int32_t count) { return (count < 1 || count > ZRGenericItem::kMaxColumns) ? ZRGenericItem::kMaxColumns : count; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The low 16 bits are compared as a whole number, not tested bit by bit: 0x1000 is a text kind and
// 0x1001 is not. Higher bits are ignored.
bool IsTextKind(uint32_t type) {
  uint32_t low = type & 0xFFFF;
  return low == 1 || low == 2 || low == 0x1000;
}

std::string FormatReal(double value) {
  // The longest fixed form of a double fits: a sign, 309 digits, the point and 6 decimals make 317
  // characters.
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
  // At most one sign is taken. After a second one the digit loop stops at once and the result is
  // 0.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint64_t value = 0;
  // The sum is unsigned so that too many digits wrap instead of overflowing a signed type. Reading
  // stops at the first other character: "12ab" gives 12 and "ab" gives 0.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + uint64_t(text[i] - '0');
  return int64_t(negative ? 0 - value : value);
}

double ZRGenericItem::ParseReal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
  if (i < text.size() && text[i] == '+') ++i;
  double value = 0;
  auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
  // Text without a number and a number out of range both end as 0.0; characters after a valid
  // number are ignored.
  return result.ec == std::errc() ? value : 0.0;
}

// --- life ---------------------------------------------------------------------------

ZRGenericItem::ZRGenericItem(ZRGenericHandler* table, int32_t columnCount, int32_t model)
    : m_iColumns(BoundColumns(columnCount)), m_iModel(model), m_pHandler(table) {
  // Runs after the initializers because it reads m_iModel to decide whether the row gets a binding
  // array.
  AllocateCells(m_iColumns);
}

ZRGenericItem::ZRGenericItem(ZRGenericHandler* table, int32_t columnCount, int32_t model,
                             const std::string_view* texts, size_t count)
    : m_iColumns(BoundColumns(columnCount)), m_iModel(model), m_pHandler(table) {
  // AllocateCells is not called here: Fill writes every offset and text itself, so laying out
  // empty cells first would be wasted work. The binding array and m_bCells must then be set by
  // hand.
  m_pBound.reset(m_iModel == 1 ? new void*[size_t(m_iColumns)]() : nullptr);
  m_bCells = true;
  Fill(texts, count);
}

// The member defaults already give a valid empty inline block, which the assignment needs because
// it starts by freeing the old cells.
ZRGenericItem::ZRGenericItem(const ZRGenericItem& other) : ZRObject() { *this = other; }

ZRGenericItem& ZRGenericItem::operator=(const ZRGenericItem& other) {
  if (this == &other) return *this;
  FreeCells();
  m_pHandler = other.m_pHandler;
  m_iModel = other.m_iModel;
  m_iColumns = other.m_iColumns;
  // The model must be set before this call, which reads it, and the key and index after it, since
  // it resets them to 0 and -1.
  AllocateCells(m_iColumns);
  m_uKey = other.m_uKey;
  m_iIndex = other.m_iIndex;
  if (!other.m_bCells) return *this;
  if (!other.m_pBound) {
    // No binding to read through: the block itself, every cell a text.
    Reserve(other.m_uUsed);
    // Both rows have the same column count, so their headers are equally long; the end offsets
    // count from the start of the block and stay true in the new one.
    std::memcpy(m_pData, other.m_pData, other.m_uUsed);
    m_uUsed = other.m_uUsed;
    // The flags are set to match what SetAll does on the other path, so HasText is true for every
    // cell of a copy, even where the source cell had no text.
    for (int32_t c = 0; c < m_iColumns; ++c) Ends()[c] |= kHasText;
    return *this;
  }
  // The source has a binding array, so its texts are read through View: a bound text column gives
  // the variable's characters, a bound number column its stored text. The strings must outlive the
  // views built on them.
  std::vector<std::string> texts;
  texts.reserve(size_t(m_iColumns));
  for (int32_t c = 0; c < m_iColumns; ++c) texts.emplace_back(other.View(c));
  std::vector<std::string_view> views(texts.begin(), texts.end());
  SetAll(views.data(), views.size());
  return *this;
}

ZRGenericItem::~ZRGenericItem() = default;

// Grows to at least double, so 88 bytes asked for 100 become 176, while a request for 300 gives
// 300. Growing moves the block: pointers and views into it taken earlier are dead afterwards,
// whereas offsets stay good.
void ZRGenericItem::Reserve(uint32_t bytes) {
  if (bytes <= m_uCapacity) return;
  uint32_t capacity = std::max(bytes, m_uCapacity * 2);
  auto heap = std::make_unique<char[]>(capacity);
  // The old bytes must be copied before m_pHeap is replaced, because that assignment frees the
  // block m_pData may still point into.
  if (m_uUsed) std::memcpy(heap.get(), m_pData, m_uUsed);
  m_pHeap = std::move(heap);
  m_pData = m_pHeap.get();
  m_uCapacity = capacity;
}

void ZRGenericItem::AllocateCells(int32_t count) {
  m_iColumns = BoundColumns(count);
  uint32_t header = HeaderBytes();
  // Nothing of the old block is to be kept, and a zero here stops Reserve from copying it.
  m_uUsed = 0;
  Reserve(header + uint32_t(m_iColumns));
  // Every cell empty, without a text: just its NUL.
  for (int32_t c = 0; c < m_iColumns; ++c) {
    // An end offset lies just past the cell's NUL. With 3 columns the header takes 12 bytes and
    // the ends are 13, 14 and 15. The flag bit stays clear, so HasText is false. At 5 bytes per
    // empty column, up to 17 columns fit the inline block.
    Ends()[c] = header + uint32_t(c) + 1;
    m_pData[header + uint32_t(c)] = '\0';
  }
  m_uUsed = header + uint32_t(m_iColumns);
  m_pBound.reset(m_iModel == 1 ? new void*[size_t(m_iColumns)]() : nullptr);
  m_bCells = true;
  m_iIndex = -1;
  m_uKey = 0;
}

// Returns to the inline block and clears m_bCells, which makes ValidColumn refuse every column.
// The column count, key and index keep their values.
void ZRGenericItem::FreeCells() {
  m_pHeap.reset();
  m_pData = m_Inline;
  m_uCapacity = kInline;
  m_uUsed = 0;
  m_pBound.reset();
  m_bCells = false;
}

// Replaces all texts but leaves the bindings, key and index alone, so a bound cell still reads its
// variable where the column type allows it.
void ZRGenericItem::SetAll(const std::string_view* texts, size_t count) {
  if (!m_bCells) return;
  // The texts may be this row's own: build the block aside when they are.
  auto inside = [&](std::string_view t) { return t.data() >= m_pData && t.data() < m_pData + m_uUsed; };
  for (size_t c = 0; c < count && c < size_t(m_iColumns); ++c) {
    if (!texts[c].empty() && inside(texts[c])) {
      // One text inside the block is enough to copy them all, since Fill overwrites the block from
      // its start. The copies lie outside it, so the nested call goes straight to Fill.
      std::vector<std::string> copies(texts, texts + std::min(count, size_t(m_iColumns)));
      std::vector<std::string_view> views(copies.begin(), copies.end());
      SetAll(views.data(), views.size());
      return;
    }
  }
  Fill(texts, count);
}

void ZRGenericItem::Fill(const std::string_view* texts, size_t count) {
  uint32_t header = HeaderBytes();
  size_t bytes = header;
  // Each cell costs its text plus a NUL, also for columns beyond count. For 3 columns with "a" and
  // "bc" that is 12 + 2 + 3 + 1 = 18 bytes. End offsets have 31 bits, the top one being the flag,
  // hence the limit below.
  for (int32_t c = 0; c < m_iColumns; ++c) bytes += (size_t(c) < count ? texts[c].size() : 0) + 1;
  // A row beyond what a block can address keeps empty cells.
  if (bytes > kHasText - 1) count = 0, bytes = header + size_t(m_iColumns);
  Reserve(uint32_t(bytes));
  uint32_t at = header;
  int32_t c = 0;
  // Cells cut from one line stand one separator apart: they are copied
  // in one piece, the separators then becoming the NULs.
  size_t run = 0;
  // run ends as the last column of the joined piece. In a line "12,ab,7" the cells start at 0, 3
  // and 6, each one past the end of the cell before, so run is 2 and 7 bytes are copied at once.
  // With a 12-byte header the ends become 15, 18 and 20.
  while (run + 1 < count && run + 1 < size_t(m_iColumns) &&
         texts[run + 1].data() == texts[run].data() + texts[run].size() + 1)
    ++run;
  if (run > 0) {
    const char* from = texts[0].data();
    size_t length = size_t(texts[run].data() + texts[run].size() - from);
    std::memcpy(m_pData + at, from, length);
    for (; size_t(c) <= run; ++c) {
      at += uint32_t(texts[c].size());
      m_pData[at++] = '\0';
      Ends()[c] = at | kHasText;
    }
  }
  // Goes on after the joined piece, or from column 0 if there was none. Columns without a given
  // text get an empty one, with the flag set.
  for (; c < m_iColumns; ++c) {
    std::string_view text = size_t(c) < count ? texts[c] : std::string_view();
    if (!text.empty())  // an empty view may hold no pointer at all
      std::memcpy(m_pData + at, text.data(), text.size());
    at += uint32_t(text.size());
    m_pData[at++] = '\0';
    Ends()[c] = at | kHasText;
  }
  m_uUsed = at;
}

// --- reading ------------------------------------------------------------------------

const void* ZRGenericItem::Bound(int32_t column, uint32_t mask) const {
  // Null means the getter must use the stored text: the row has no binding array or no table to
  // ask for the type, the type does not match, or nothing is bound to this cell.
  if (!m_pBound || !m_pHandler || !ValidColumn(column)) return nullptr;
  if (mask != 0 && (m_pHandler->GetColumnType(column) & mask) == 0) return nullptr;
  return m_pBound[size_t(column)];
}

const char* ZRGenericItem::BoundText(int32_t column) const {
  if (!m_pBound || !m_pHandler || !ValidColumn(column)) return nullptr;
  // The type must be tested before the cast, because the slot may hold the address of a number,
  // which cannot be read as characters.
  if (!IsTextKind(m_pHandler->GetColumnType(column))) return nullptr;
  return static_cast<const char*>(m_pBound[size_t(column)]);
}

std::string_view ZRGenericItem::View(int32_t column) const {
  if (!ValidColumn(column)) return {};
  // The view's length is found by searching for the NUL, so a variable bound to a text column must
  // hold a terminated text.
  if (const char* bound = BoundText(column)) return bound;
  return Stored(column);
}

const char* ZRGenericItem::Text(int32_t column) const {
  if (!ValidColumn(column)) return "";
  if (const char* bound = BoundText(column)) return bound;
  // Every stored text is followed by its NUL.
  return m_pData + Begin(column);
}

std::string ZRGenericItem::Get(int32_t column) const { return std::string(View(column)); }

// Tells about the stored text alone; a binding does not count.
bool ZRGenericItem::HasText(int32_t column) const { return ValidColumn(column) && (Ends()[column] & kHasText); }

bool ZRGenericItem::IsEmpty() const {
  if (!m_bCells) return true;
  for (int32_t c = 0; c < m_iColumns; ++c)
    if (!View(c).empty()) return false;
  return true;
}

bool ZRGenericItem::GetBool(int32_t column) const {
  if (!ValidColumn(column)) return false;
  // Mask 0 skips the column type test, and a single byte of the variable is read, which is what a
  // bool bound by BindBool needs.
  if (const void* b = Bound(column, 0)) return *static_cast<const unsigned char*>(b) != 0;
  // The text is read as a number: "2" is true, while "true" has no digits and is false.
  return ParseInteger(Stored(column)) != 0;
}

int32_t ZRGenericItem::GetInt(int32_t column) const {
  if (!ValidColumn(column)) return 0;
  if (const void* b = Bound(column, kTypeInt)) return *static_cast<const int32_t*>(b);
  // Keeps the low 32 bits of the parsed value, so "4294967296" reads as 0.
  return int32_t(uint32_t(ParseInteger(Stored(column))));
}

uint32_t ZRGenericItem::GetUInt(int32_t column) const {
  if (!ValidColumn(column)) return 0;
  if (const void* b = Bound(column, kTypeUInt)) return *static_cast<const uint32_t*>(b);
  return uint32_t(ParseInteger(Stored(column)));
}

// Long kinds are 32 bits wide here as well; the difference from GetInt is the type bit that lets
// the binding be read.
int32_t ZRGenericItem::GetLong(int32_t column) const {
  if (!ValidColumn(column)) return 0;
  if (const void* b = Bound(column, kTypeLong)) return *static_cast<const int32_t*>(b);
  return int32_t(uint32_t(ParseInteger(Stored(column))));
}

uint32_t ZRGenericItem::GetULong(int32_t column) const {
  if (!ValidColumn(column)) return 0;
  if (const void* b = Bound(column, kTypeULong)) return *static_cast<const uint32_t*>(b);
  return uint32_t(ParseInteger(Stored(column)));
}

float ZRGenericItem::GetFloat(int32_t column) const {
  if (!ValidColumn(column)) return 0;
  if (const void* b = Bound(column, kTypeFloat)) return *static_cast<const float*>(b);
  return float(ParseReal(Stored(column)));
}

double ZRGenericItem::GetDouble(int32_t column) const {
  if (!ValidColumn(column)) return 0;
  if (const void* b = Bound(column, kTypeDouble)) return *static_cast<const double*>(b);
  return ParseReal(Stored(column));
}

int64_t ZRGenericItem::GetTime(int32_t column) const {
  if (!ValidColumn(column)) return 0;
  if (const void* b = Bound(column, kTypeTimes)) return *static_cast<const int64_t*>(b);
  return ParseInteger(Stored(column));
}

bool ZRGenericItem::CopyText(int32_t column, char* buffer, size_t capacity) const {
  if (!buffer || capacity == 0) return false;
  // Cleared before the column is checked, so a bad column still leaves the caller an empty,
  // terminated text.
  std::memset(buffer, 0, capacity);
  if (!ValidColumn(column)) return false;
  auto copy = [&](std::string_view text) {
    // One byte is held back for the NUL: with capacity 4, "abcdef" is cut to "abc".
    size_t n = std::min(text.size(), capacity - 1);
    if (n) std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  };
  if (const char* bound = BoundText(column)) copy(bound);
  if (!HasText(column)) return false;
  copy(Stored(column));
  return true;
}

// --- writing ------------------------------------------------------------------------

bool ZRGenericItem::Store(int32_t column, std::string_view text, void* binding) {
  if (!ValidColumn(column)) return false;
  if (text.data() >= m_pData && text.data() < m_pData + m_uUsed) {
    std::string copy(text);  // a text of this very row moves below
    return Store(column, copy, binding);
  }
  uint32_t begin = Begin(column), end = End(column);
  // The change in size, where the old cell counts its NUL. With ends 14, 17 and 18 after a 12-byte
  // header, storing "xyz" over "a" in column 0 gives 3 + 1 - 2 = 2, and the ends become 16, 19 and
  // 20. A shorter text gives a negative delta.
  int64_t delta = int64_t(text.size()) + 1 - int64_t(end - begin);
  // Refused before anything is changed, so the row keeps its old text and binding.
  if (int64_t(m_uUsed) + delta > int64_t(kHasText - 1)) return false;
  Reserve(uint32_t(int64_t(m_uUsed) + delta));
  // The tail is moved before the new text is written, which might otherwise overwrite the next
  // cell. The two ranges can overlap, hence memmove.
  std::memmove(m_pData + end + delta, m_pData + end, m_uUsed - end);
  if (!text.empty()) std::memcpy(m_pData + begin, text.data(), text.size());
  m_pData[begin + text.size()] = '\0';
  // Adding delta to the raw value leaves the flag bit alone, because the offsets stay below it.
  for (int32_t c = column; c < m_iColumns; ++c) Ends()[c] = uint32_t(int64_t(Ends()[c]) + delta);
  Ends()[column] |= kHasText;
  m_uUsed = uint32_t(int64_t(m_uUsed) + delta);
  // A row without a binding array ignores the address and still reports success. With a null
  // binding an earlier one stays, and a matching typed getter goes on reading that variable
  // instead of the text just stored.
  if (binding && m_pBound) m_pBound[size_t(column)] = binding;
  return true;
}

bool ZRGenericItem::Set(int32_t column, const char* text, void* binding) {
  // Must come first: a string_view cannot be built from a null pointer.
  if (!text) return false;
  return Store(column, text, binding);
}

bool ZRGenericItem::Set(int32_t column, std::string_view text) { return Store(column, text, nullptr); }

bool ZRGenericItem::SetBool(int32_t column, bool value, void* binding) {
  return Store(column, value ? "1" : "0", binding);
}

bool ZRGenericItem::SetInt(int32_t column, int32_t value, void* binding) {
  char buffer[16];
  // The result needs no error check: the longest value, "-2147483648", has 11 characters.
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return Store(column, std::string_view(buffer, size_t(result.ptr - buffer)), binding);
}

bool ZRGenericItem::SetUInt(int32_t column, uint32_t value, void* binding) {
  // The same 32 bits written as signed: 3000000000 is stored as "-1294967296", and GetUInt wraps
  // it back to 3000000000.
  return SetInt(column, int32_t(value), binding);
}

bool ZRGenericItem::SetLong(int32_t column, int32_t value, void* binding) {
  return SetInt(column, value, binding);
}

bool ZRGenericItem::SetULong(int32_t column, uint32_t value, void* binding) {
  return SetInt(column, int32_t(value), binding);
}

bool ZRGenericItem::SetFloat(int32_t column, float value, void* binding) {
  // The text keeps six decimals, so 0.0000001 is stored as "0.000000" and reads back as 0 unless a
  // binding supplies the value.
  return Store(column, FormatReal(double(value)), binding);
}

bool ZRGenericItem::SetDouble(int32_t column, double value, void* binding) {
  return Store(column, FormatReal(value), binding);
}

bool ZRGenericItem::SetTime(int32_t column, int64_t value, void* binding) {
  // Enough for the longest 64-bit value, which has 20 characters with its sign.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return Store(column, std::string_view(buffer, size_t(result.ptr - buffer)), binding);
}

// The null test must precede the read of the variable. The text stored is the value at this
// moment; later changes of the variable show in the typed getter but not in the text.
bool ZRGenericItem::BindBool(int32_t column, bool* variable) {
  return m_bCells && variable && SetBool(column, *variable, variable);
}
// A live read through GetInt also needs the column to carry kTypeInt; otherwise GetInt keeps
// giving the value stored here.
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
// A live read through GetFloat returns the variable itself, without the rounding to six decimals
// that the text goes through.
bool ZRGenericItem::BindFloat(int32_t column, float* variable) {
  return m_bCells && variable && SetFloat(column, *variable, variable);
}
bool ZRGenericItem::BindDouble(int32_t column, double* variable) {
  return m_bCells && variable && SetDouble(column, *variable, variable);
}
// The variable must be a full 64-bit one, as GetTime reads eight bytes through the binding.
bool ZRGenericItem::BindTime(int32_t column, int64_t* variable) {
  return m_bCells && variable && SetTime(column, *variable, variable);
}
