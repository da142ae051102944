// Rows saved as one change, whole or absent (see ZRTableChange.h).
#include "ZRTableChange.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "ZRAbstractHandler.h"
#include "ZRDataClient.h"
#include "ZRGenericHandlerContext.h"
#include "ZRSys.h"
#include "ZRTableKey.h"
#include "ZRTableMatch.h"

namespace {

// Rows of one identity removed at most in one round (a Del that does not
// take must not loop).
constexpr int kMaxRemovals = 64;
constexpr int kRoundPauseMs = 100;

ZRDataClient& Client() { return ZRDataClient::Instance(); }

// The text a row gives a column ("" past its cells).
std::string_view Cell(const std::vector<std::string>& cells, int32_t column) {
  return column >= 0 && size_t(column) < cells.size() ? std::string_view(cells[size_t(column)]) : std::string_view();
}

// The text a row's identity column is found by: a key in the form the
// table keeps it (ZRTableKey), told by the table's own declaration (no
// call to a data server), any other cell as given.
std::string IdentityText(const ZRAbstractHandler& table, const std::vector<std::string>& cells, int32_t column) {
  std::string_view text = Cell(cells, column);
  constexpr uint32_t kKey = ZRGenericHandler::kTypeUnique | ZRGenericHandler::kTypeUniqueI;
  ZRTableKeyRule rule;
  rule.keepBlanks = (table.GetColumnType(column) & ZRGenericHandler::kTypeKeepBlanks) != 0;
  return std::string((table.GetColumnType(column) & kKey) ? ZRTableKey::Form(text, rule) : text);
}

bool Save(ZRAbstractHandler& table, int* error) {
  ZRGenericHandlerContext context;
  errno = 0;
  bool saved = table.SaveIfModified(&context, true, __FILE__, __LINE__);
  if (!saved && error) *error = errno;
  return saved;
}

}  // namespace

void ZRTableChange::Add(ZRAbstractHandler& table, std::vector<std::string> cells, std::vector<int32_t> identity) {
  if (identity.empty()) identity.push_back(0);
  m_Rows.push_back(Row{&table, std::move(cells), std::move(identity)});
}

std::vector<ZRAbstractHandler*> ZRTableChange::Tables() const {
  std::vector<ZRAbstractHandler*> tables;
  for (const Row& row : m_Rows)
    if (std::find(tables.begin(), tables.end(), row.table) == tables.end()) tables.push_back(row.table);
  return tables;
}

void ZRTableChange::Signal(std::initializer_list<const char*> owners) const {
  for (const char* owner : owners)
    for (ZRAbstractHandler* table : Tables()) table->SignalProgramChange(owner, __FILE__, __LINE__);
}

bool ZRTableChange::RunsRemotely() const {
  return std::any_of(m_Rows.begin(), m_Rows.end(), [](const Row& row) { return row.table->RunsRemotely(); });
}

ZRTableChange::Result ZRTableChange::Commit() {
  // The adds and saves leave the last part of the data client's deadline
  // to the undo, which must not find the time gone.
  int64_t deadline = Client().Deadline();
  if (deadline != 0) Client().SetDeadline(std::max(zr::sys::MonotonicMs(), deadline - kUndoReserveMs));
  Result result = Make();
  if (deadline != 0) Client().SetDeadline(deadline);
  if (result.outcome != Outcome::kSaved) result.undone = Undo(m_Touched);
  return result;
}

ZRTableChange::Result ZRTableChange::Make() {
  uint64_t breaks = Client().Breaks();
  Result result;
  std::vector<Touched> touched;
  auto fail = [&](Outcome outcome, ZRAbstractHandler* table) {
    bool broke = Client().Breaks() != breaks;
    result.outcome = broke ? Outcome::kDataServer : outcome;
    result.table = table;
    if (broke) result.status = Client().LastBreak();
  };
  for (ZRAbstractHandler* table : Tables()) {
    touched.push_back(Touched{table});
    for (size_t i = 0; i < m_Rows.size() && result.outcome == Outcome::kSaved; ++i) {
      const Row& row = m_Rows[i];
      if (row.table != table) continue;
      std::vector<const char*> texts;
      for (const std::string& cell : row.cells) texts.push_back(cell.c_str());
      ZRGenericHandlerContext context;
      uint64_t before = Client().Breaks();
      bool added = table->Add(&context, texts.data(), texts.size(), true) != 0;
      // An add whose answer was lost may have been made; a refused one
      // (its key another row's) was not, and that row is not the change's.
      m_Rows[i].added = added || Client().Breaks() != before;
      if (added) continue;
      fail(Outcome::kRefused, table);
      result.row = i;
      result.keyRefusal = table->RowRefusal(&context, texts.data(), texts.size(), 0);
    }
    if (result.outcome != Outcome::kSaved) break;
    uint64_t before = Client().Breaks();
    bool saved = Save(*table, &result.error);
    // A save whose answer was lost may have been written all the same.
    touched.back().mayBeOnDisk = saved || Client().Breaks() != before;
    if (saved) continue;
    fail(Outcome::kNotSaved, table);
    break;
  }
  if (result.outcome == Outcome::kSaved && Client().Breaks() != breaks) {
    if (Confirm(touched)) {
      // The server that answers now holds and saved every row: the
      // breaks on the way cost this change nothing.
      Client().Settle();
    } else {
      result.outcome = Outcome::kDataServer;
      result.status = Client().LastBreak();
    }
  }
  m_Touched = std::move(touched);
  return result;
}

bool ZRTableChange::Find(const Row& row, ZRGenericItem* item) const {
  ZRAbstractHandler& table = *row.table;
  ZRGenericHandlerContext context;
  int32_t first = row.identity.front();
  std::string text = IdentityText(table, row.cells, first);
  for (bool found = table.FindI(&context, first, text.c_str(), item, true); found;
       found = table.NextI(&context, first, text.c_str(), item, true)) {
    bool same = std::all_of(row.identity.begin(), row.identity.end(), [&](int32_t column) {
      return ZREqualIgnoringCase(item->Get(column), IdentityText(table, row.cells, column));
    });
    if (same) return true;
  }
  return false;
}

bool ZRTableChange::Present(const Row& row) const {
  ZRGenericItem item(row.table, row.table->GetMaxCols());
  return Find(row, &item);
}

void ZRTableChange::Remove(const Row& row) const {
  ZRGenericHandlerContext context;
  ZRGenericItem item(row.table, row.table->GetMaxCols());
  for (int removed = 0; removed < kMaxRemovals && Find(row, &item); ++removed)
    if (!row.table->Del(&context, item.GetKey(), true)) return;
}

bool ZRTableChange::Confirm(const std::vector<Touched>& touched) const {
  uint64_t breaks = Client().Breaks();
  for (const Touched& t : touched) {
    for (const Row& row : m_Rows)
      if (row.table == t.table && !Present(row)) return false;
    if (!Save(*t.table, nullptr)) return false;
  }
  return Client().Breaks() == breaks;
}

bool ZRTableChange::Undo(const std::vector<Touched>& touched) const {
  int64_t deadline = Client().Deadline();
  if (deadline == 0 || !RunsRemotely()) deadline = zr::sys::MonotonicMs() + kUndoMs;
  // A table found clean stays clean: its file no longer holds the rows, and
  // every server after the one that saved it loads that file.
  std::vector<bool> clean(touched.size(), false);
  for (;;) {
    // The last table first: the first ones hold what makes an account work.
    for (size_t i = touched.size(); i-- > 0;) {
      if (clean[i]) continue;
      const Touched& t = touched[i];
      uint64_t breaks = Client().Breaks();
      for (const Row& row : m_Rows)
        if (row.table == t.table && row.added) Remove(row);
      bool saved = Save(*t.table, nullptr);
      bool gone = std::none_of(m_Rows.begin(), m_Rows.end(),
                               [&](const Row& row) { return row.table == t.table && row.added && Present(row); });
      // A file that never got the rows needs no save to be clean; answers
      // of a round in which a server failed prove nothing.
      clean[i] = gone && (saved || !t.mayBeOnDisk) && Client().Breaks() == breaks;
    }
    if (std::all_of(clean.begin(), clean.end(), [](bool c) { return c; })) return true;
    if (!RunsRemotely() || zr::sys::MonotonicMs() + kRoundPauseMs >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kRoundPauseMs));
  }
}
