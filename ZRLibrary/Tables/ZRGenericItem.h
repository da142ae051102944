// ZRGenericItem: one row of a configuration table, and the row buffer that
// callers hand to the table's find, next and get-by-key operations.
//
// A row has a key (0 until a table adds it), its index in its table (-1
// until then), one text cell per column (a cell may have no text at all,
// which reads as ""), and, in item model 1, one typed cell per column: the
// address of a caller's variable bound to the cell, read live by the typed
// getters when the owning table declares the column of that type. Every
// cell is text at heart: numbers are formatted when set and parsed when
// read, always in the "C" form whatever the process locale.
//
// Conversions: integers are read as optional blanks, an optional sign and
// the leading digits, wrapped to 32 bits ("4294967295" reads as -1 signed,
// "-1" as 4294967295 unsigned); times as the same, in 64 bits. Setters
// write integers "%d" (unsigned and long kinds as their signed 32-bit
// value, so 4294967295 is stored "-1"), times as 64-bit decimals, float
// and double as "%f".
//
// Column count: 1 to 1024; a count outside gives 1024.
//
// Ownership: the row owns its text cells; it never owns a bound variable,
// whose owner keeps it alive as long as the row is bound to it. A copy
// takes every cell's text (bound text columns as their current characters)
// and never a binding. Thread-safety: none of its own; rows inside a table
// are guarded by the table's lock, a caller's buffer belongs to the
// caller's thread. Failures are results: getters give "" or 0 for a bad
// column, setters false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ZRObject.h"

class ZRGenericHandler;

class ZRGenericItem final : public ZRObject {
 public:
  static constexpr int32_t kMaxColumns = 1024;

  explicit ZRGenericItem(ZRGenericHandler* table = nullptr, int32_t columnCount = kMaxColumns,
                         int32_t model = 0);
  // A row of the given texts, one per column from column 0, the rest
  // empty; every column has a text (a loaded line).
  ZRGenericItem(ZRGenericHandler* table, int32_t columnCount, int32_t model, const std::string_view* texts,
                size_t count);
  ZRGenericItem(const ZRGenericItem& other);
  ZRGenericItem& operator=(const ZRGenericItem& other);
  ~ZRGenericItem() override;

  // New cell arrays for count columns (typed ones in model 1), all empty;
  // index -1 and key 0. FreeCells drops the arrays.
  void AllocateCells(int32_t count);
  void FreeCells();

  uint32_t GetKey() const { return m_uKey; }
  void SetKey(uint32_t key) { m_uKey = key; }
  int32_t GetIndex() const { return m_iIndex; }
  void SetIndex(int32_t index) { m_iIndex = index; }
  int32_t GetColumnCount() const { return m_iColumns; }
  int32_t GetModel() const { return m_iModel; }
  ZRGenericHandler* GetHandler() const { return m_pHandler; }
  void SetHandler(ZRGenericHandler* table) { m_pHandler = table; }

  // --- reading (a bad column, or a row without cells, gives "" or 0) -----------
  std::string Get(int32_t column) const;
  // The same text without a copy; valid until the cell or its binding
  // changes.
  std::string_view View(int32_t column) const;
  // The same as a C text (never null: "" for a bad column), valid as View.
  const char* Text(int32_t column) const;
  bool GetBool(int32_t column) const;
  int32_t GetInt(int32_t column) const;
  uint32_t GetUInt(int32_t column) const;
  int32_t GetLong(int32_t column) const;
  uint32_t GetULong(int32_t column) const;
  float GetFloat(int32_t column) const;
  double GetDouble(int32_t column) const;
  int64_t GetTime(int32_t column) const;
  // Zeroes the buffer and copies the cell (at most capacity-1 characters);
  // true when the cell has a text.
  bool CopyText(int32_t column, char* buffer, size_t capacity) const;
  // True when the cell has a text (even an empty one).
  bool HasText(int32_t column) const;
  // True when every column reads as "".
  bool IsEmpty() const;

  // --- writing (true when the text was stored) -------------------------------
  // False for a bad column, a null text or a row without cells. A non-null
  // binding binds the cell in a model 1 row; a null one leaves a binding.
  bool Set(int32_t column, const char* text, void* binding = nullptr);
  bool Set(int32_t column, std::string_view text);
  bool SetBool(int32_t column, bool value, void* binding = nullptr);
  bool SetInt(int32_t column, int32_t value, void* binding = nullptr);
  bool SetUInt(int32_t column, uint32_t value, void* binding = nullptr);
  bool SetLong(int32_t column, int32_t value, void* binding = nullptr);
  bool SetULong(int32_t column, uint32_t value, void* binding = nullptr);
  bool SetFloat(int32_t column, float value, void* binding = nullptr);
  bool SetDouble(int32_t column, double value, void* binding = nullptr);
  bool SetTime(int32_t column, int64_t value, void* binding = nullptr);

  // The typed setter with the variable's current value, bound to it; false
  // for a row without cells.
  bool BindBool(int32_t column, bool* variable);
  bool BindInt(int32_t column, int32_t* variable);
  bool BindUInt(int32_t column, uint32_t* variable);
  bool BindLong(int32_t column, int32_t* variable);
  bool BindULong(int32_t column, uint32_t* variable);
  bool BindFloat(int32_t column, float* variable);
  bool BindDouble(int32_t column, double* variable);
  bool BindTime(int32_t column, int64_t* variable);

  // The text conversions the getters and setters use, for the table's own
  // by-index getters and sort keys.
  static int64_t ParseInteger(std::string_view text);
  static double ParseReal(std::string_view text);

 // The texts of columns 0..count-1, the rest empty; every column then has
  // a text. The fast way to fill a row at once (a loaded line).
  void SetAll(const std::string_view* texts, size_t count);

 private:
  // The cells live in one block: first one 32-bit end offset per column
  // (the has-text flag in its top bit), then the texts back to back, each
  // followed by a NUL. Short rows fit the block inside the object, so a
  // row is one allocation and a lookup touches one place.
  static constexpr uint32_t kHasText = 0x80000000u;
  static constexpr uint32_t kInline = 88;

  bool ValidColumn(int32_t column) const { return m_bCells && column >= 0 && column < m_iColumns; }
  uint32_t* Ends() const { return reinterpret_cast<uint32_t*>(m_pData); }
  uint32_t HeaderBytes() const { return 4u * uint32_t(m_iColumns); }
  uint32_t End(int32_t column) const { return Ends()[column] & ~kHasText; }
  uint32_t Begin(int32_t column) const { return column == 0 ? HeaderBytes() : End(column - 1); }
  std::string_view Stored(int32_t column) const {
    return std::string_view(m_pData + Begin(column), End(column) - Begin(column) - 1);
  }
  // Room for bytes in the block, keeping its contents.
  void Reserve(uint32_t bytes);
  // The bound variable of a cell, when a getter whose type test is mask
  // (0: no test) may read it; null otherwise.
  const void* Bound(int32_t column, uint32_t mask) const;
  // The bound characters of a text column, or null.
  const char* BoundText(int32_t column) const;
  bool Store(int32_t column, std::string_view text, void* binding);
  // Writes the whole block from texts that do not lie in it.
  void Fill(const std::string_view* texts, size_t count);

  uint32_t m_uKey = 0;
  int32_t m_iIndex = -1;
  int32_t m_iColumns = kMaxColumns;
  int32_t m_iModel = 0;
  ZRGenericHandler* m_pHandler = nullptr;
  std::unique_ptr<void*[]> m_pBound;  // model 1 only: one binding per column
  std::unique_ptr<char[]> m_pHeap;     // the block when it outgrows the inline one
  char* m_pData = m_Inline;
  uint32_t m_uCapacity = kInline;
  uint32_t m_uUsed = 0;
  bool m_bCells = false;
  alignas(8) char m_Inline[kInline];
};
