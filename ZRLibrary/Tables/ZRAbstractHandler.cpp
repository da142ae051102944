// Table metadata and the lookup by data-set name (see ZRAbstractHandler.h).
#include "ZRAbstractHandler.h"

#include "ZRTableRegistry.h"

namespace {
constexpr int32_t kDeclaredRowLimit = ZRGenericHandler::kMaxRows;
constexpr int32_t kTotalWidth = 640;
}  // namespace

ZRAbstractHandler::ZRAbstractHandler(int32_t handlerModel, int32_t maxRows, int32_t columns, int32_t rowLimit)
    : ZRGenericHandler(handlerModel, maxRows, columns, rowLimit) {
  // Every setter refuses a column index that has no metadata entry, so the entries must exist
  // before a constructor body or a derived class describes its columns.
  AllocateColumns(columns);
}

ZRAbstractHandler::ZRAbstractHandler(const ZRTableDef& definition, const char* name, int32_t handlerModel)
    : ZRAbstractHandler(handlerModel, definition.capacity, definition.columnCount, kDeclaredRowLimit) {
  // A null name stops SetColumn at its first step, so that column would keep the default width and
  // help as well.
  for (int32_t c = 0; c < definition.columnCount; ++c) {
    const ZRColumnDef& column = definition.columns[c];
    SetColumn(c, column.name, column.width, column.help ? column.help : kDefaultColumnHelp);
  }
  // Text columns are skipped because a fresh entry already has that type. When several columns
  // carry a unique flag, the last one in column order ends up as the sort column.
  for (int32_t c = 0; c < definition.columnCount; ++c) {
    if (definition.columns[c].type != kTypeText) SetColumnType(c, definition.columns[c].type);
  }
  // Runs after the types, so an explicit sort column, 0 included, overrides one chosen by a unique
  // flag; -1 leaves that choice alone.
  if (definition.sortColumn >= 0) SetSortLocal(definition.sortColumn);
  SetName(name ? name : definition.dataSetName);
}

ZRAbstractHandler::~ZRAbstractHandler() { FreeColumns(); }

ZRAbstractHandler* ZRAbstractHandler::GetHandler(const char* name) {
  if (!name) return nullptr;
  int32_t row = ZRTableRegistry::Find(name);
  return row < 0 ? nullptr : ZRTableRegistry::Table(row);
}

// The name is stored before the semaphore is reopened under it, and stays changed even when false
// comes back. Null is kept as the empty name.
bool ZRAbstractHandler::SetName(const char* name) {
  m_Name = name ? name : "";
  return ResetSemaphore();
}

void ZRAbstractHandler::AllocateColumns(int32_t count) {
  // The widest bound goes in first and is narrowed only by a usable count: 6 gives 6, while 0 or
  // 1025 leaves 1024.
  SetMaxColsLocal(kMaxColumns);
  if (count >= 1 && count <= kMaxColumns) SetMaxColsLocal(count);
  m_Columns.assign(size_t(count > 0 ? count : 0), Column());
  // Integer division drops the remainder: 5 columns get 128 each, 6 get 106. With a count of 0 the
  // list is empty, so the division never runs.
  for (Column& column : m_Columns) column.width = kTotalWidth / count;
}

void ZRAbstractHandler::FreeColumns() { m_Columns.clear(); }

// Only raises table flags and moves the sort column; a word without unique bits changes nothing
// here, so an earlier unique setting stays.
void ZRAbstractHandler::ApplyUniqueFlags(int32_t column, uint32_t flags) {
  // The metadata is the table's own, also for a table in the data server.
  if (flags & kTypeUnique) {
    SetUniqueLocal(true);
    SetSortLocal(column);
  }
  if (flags & kTypeUniqueI) {
    SetUniqILocal(true);
    SetSortLocal(column);
  }
  if (flags & kTypeUniqueW) {
    SetUniqWLocal(true);
    SetSortLocal(column);
  }
}

bool ZRAbstractHandler::SetColumnType(int32_t column, uint32_t flags) {
  if (!Valid(column)) return false;
  ApplyUniqueFlags(column, flags);
  m_Columns[size_t(column)].type = flags;
  return true;
}

bool ZRAbstractHandler::AddColumnType(int32_t column, uint32_t flags) {
  if (!Valid(column)) return false;
  ApplyUniqueFlags(column, flags);
  m_Columns[size_t(column)].type |= flags;
  return true;
}

bool ZRAbstractHandler::MaskColumnType(int32_t column, uint32_t mask) {
  if (!Valid(column)) return false;
  ApplyUniqueFlags(column, mask);
  m_Columns[size_t(column)].type &= mask;
  return true;
}

uint32_t ZRAbstractHandler::GetColumnType(int32_t column) const {
  return Valid(column) ? m_Columns[size_t(column)].type : 0;
}

bool ZRAbstractHandler::SetColumnName(int32_t column, const char* name) {
  if (!Valid(column) || !name) return false;
  m_Columns[size_t(column)].name = name;
  return true;
}

// The pointer refers to the stored string, so it holds only until the column is renamed or the
// columns are freed or allocated again.
const char* ZRAbstractHandler::GetColumnName(int32_t column) const {
  return Valid(column) ? m_Columns[size_t(column)].name.c_str() : "";
}

bool ZRAbstractHandler::SetColumnWidth(int32_t column, int32_t width) {
  if (!Valid(column)) return false;
  m_Columns[size_t(column)].width = width;
  return true;
}

int32_t ZRAbstractHandler::GetColumnWidth(int32_t column) const {
  return Valid(column) ? m_Columns[size_t(column)].width : 0;
}

bool ZRAbstractHandler::SetColumn(int32_t column, const char* name, int32_t width) {
  return SetColumnName(column, name) && SetColumnWidth(column, width);
}

// Not all or nothing: with a null help the result is false, yet name and width have already been
// stored.
bool ZRAbstractHandler::SetColumn(int32_t column, const char* name, int32_t width, const char* help) {
  return SetColumn(column, name, width) && SetColumnHelp(column, help);
}

bool ZRAbstractHandler::SetColumnHelp(int32_t column, const char* help) {
  if (!Valid(column) || !help) return false;
  m_Columns[size_t(column)].help = help;
  return true;
}

const char* ZRAbstractHandler::GetColumnHelp(int32_t column) const {
  return Valid(column) ? m_Columns[size_t(column)].help.c_str() : "";
}
