// Support of the table tests: a table built from a list of columns, and
// the paths and logs they look at.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "ZRAbstractHandler.h"
#include "ZRDailyLog.h"
#include "ZRTestSupport.h"

namespace zr::test {

// A table declared by its columns; the declaration lives as long as the
// table (the engine keeps only copies of its texts, but tests may rebuild).
class TestTable {
 public:
  TestTable(const char* name, std::vector<ZRColumnDef> columns, int32_t capacity = 8192, int32_t sort = -1)
      : m_Columns(std::move(columns)),
        m_Def{name, capacity, int32_t(m_Columns.size()), m_Columns.data(), sort},
        m_Table(m_Def) {}
  ZRAbstractHandler& operator*() { return m_Table; }
  ZRAbstractHandler* operator->() { return &m_Table; }
  ZRAbstractHandler* get() { return &m_Table; }

 private:
  std::vector<ZRColumnDef> m_Columns;
  ZRTableDef m_Def;
  ZRAbstractHandler m_Table;
};

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace zr::test
