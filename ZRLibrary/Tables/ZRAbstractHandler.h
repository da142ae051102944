// ZRAbstractHandler: the base of every configuration table: the engine
// (ZRGenericHandler) plus the table's data-set name and the metadata of
// each column (type flags, display name, display width, help text), and
// the class-level GetHandler, which finds a registered table by its
// data-set name.
//
// A table is declared as data: a ZRTableDef (ZRTableCatalogue.h) names the
// data-set, the initial capacity, the columns (name, width, help, type) and
// an explicit sort column. Building from it runs, in order: every column's
// name, width and help; SetColumnType for each column whose type is not
// text, in column order; the explicit SetSort; SetName. A column with one
// of the unique flags (0x10000, 0x20000, 0x40000) becomes the sort column
// and sets the matching flag, so the explicit sort and the unique column
// never disagree in the catalogue.
//
// Defaults of a column nobody declares: type 1 (text), name "Header",
// width 640 / column count, help "No Help Here". Out of range: setters
// return false, getters give 0 or "".
//
// Thread-safety: the metadata is written while the table is built, before
// other threads see it, and read without a lock afterwards. GetHandler
// reads the constant registry and builds the table it finds on first use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZRGenericHandler.h"

// One column of a table declaration.
struct ZRColumnDef {
  const char* name;
  int32_t width;
  const char* help;  // null: "No Help Here"
  uint32_t type;
};

// One table declaration.
struct ZRTableDef {
  const char* dataSetName;
  int32_t capacity;
  int32_t columnCount;
  const ZRColumnDef* columns;  // columnCount entries
  int32_t sortColumn;          // an explicit SetSort, or -1
};

class ZRAbstractHandler : public ZRGenericHandler {
 public:
  static constexpr const char* kDefaultColumnName = "Header";
  static constexpr const char* kDefaultColumnHelp = "No Help Here";

  // The engine with these bounds, no name, default metadata for columns.
  ZRAbstractHandler(int32_t handlerModel, int32_t maxRows, int32_t columns, int32_t rowLimit);
  // A declared table (row limit 262144); a non-null name replaces the
  // declaration's data-set name (the shared column sets of the header-text,
  // host-information and banned-hosts tables). Handler model 0 is a table
  // the data server may hold; 1 one that always stays in its program.
  explicit ZRAbstractHandler(const ZRTableDef& definition, const char* name = nullptr, int32_t handlerModel = 0);
  ~ZRAbstractHandler() override;

  // The registered table whose data-set name equals name ignoring case,
  // or null (also for a null name).
  static ZRAbstractHandler* GetHandler(const char* name);

  const char* GetName() const override { return m_Name.c_str(); }
  // Stores the name and (re)opens the table semaphore under it.
  bool SetName(const char* name) override;

  bool SetColumnType(int32_t column, uint32_t flags) override;
  bool AddColumnType(int32_t column, uint32_t flags) override;
  bool MaskColumnType(int32_t column, uint32_t mask) override;
  uint32_t GetColumnType(int32_t column) const override;
  bool SetColumnName(int32_t column, const char* name) override;
  const char* GetColumnName(int32_t column) const override;
  bool SetColumnWidth(int32_t column, int32_t width) override;
  int32_t GetColumnWidth(int32_t column) const override;
  bool SetColumn(int32_t column, const char* name, int32_t width) override;
  bool SetColumn(int32_t column, const char* name, int32_t width, const char* help) override;
  bool SetColumnHelp(int32_t column, const char* help) override;
  const char* GetColumnHelp(int32_t column) const override;

  // The engine keeps 1024 columns, then count when it is 1 to 1024; the
  // metadata gets count entries of the defaults.
  void AllocateColumns(int32_t count);
  void FreeColumns();

 private:
  struct Column {
    uint32_t type = 1;
    std::string name = kDefaultColumnName;
    int32_t width = 0;
    std::string help = kDefaultColumnHelp;
  };
  bool Valid(int32_t column) const { return column >= 0 && size_t(column) < m_Columns.size(); }
  // The unique flags of a type word: the flag, and its column becomes the
  // sort column.
  void ApplyUniqueFlags(int32_t column, uint32_t flags);

  std::string m_Name;
  std::vector<Column> m_Columns;
};
