// ZRTableChange: new rows for one or more tables, saved as one change that
// is whole or absent: a console tool's account (a login, its address, its
// external account) or a batch of imported logins.
//
// Commit adds the rows table by table, in the order the tables were first
// named, and saves each table (forced) before the next one gets its rows.
// When a row is refused (the table full, its key of no key's form or
// another row's) or a save fails, the rows added so far are looked for
// again by their identity columns (compared without case), removed, and
// their tables saved, before Commit returns: no table keeps part of a change whose
// maker is told it failed. A row whose add was refused is no row of the
// change: the row that holds its key stays.
//
// Tables the data server holds: the rows live in the server's memory until
// its save writes them, and a server that dies takes them along (the next
// one has only its files). So a change during which the data client saw a
// break (ZRDataClient::Breaks: a call lost, a server gone) counts as made
// only when the server that answers now holds every row and its save of
// each table succeeds; otherwise it is undone. The undo goes on in rounds
// until every table was found clean (its rows gone from the server and
// from its file, every call of that check answered by one server) or the
// data client's deadline passed (15 s from the undo's start when it has
// none); the adds and saves stop kUndoReserveMs before that deadline, so
// the undo has its time. A change whose undo did not finish says so
// (undone false): rows may be left, and the data server is to blame.
//
// Caller: the rows to add must not be there before (the identity names
// only them; one that came meanwhile is refused by its table's key and left
// alone); the services are signalled by the caller. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ZRComTypes.h"

class ZRAbstractHandler;
class ZRGenericItem;

class ZRTableChange {
 public:
  static constexpr int64_t kUndoMs = 15000;
  // The part of the data client's deadline kept for the undo.
  static constexpr int64_t kUndoReserveMs = 8000;

  enum class Outcome {
    kSaved,       // every row added and every table saved
    kRefused,     // a table refused a row (full, or its key: keyRefusal)
    kNotSaved,    // a table file could not be written
    kDataServer,  // the data server failed during the change
  };
  struct Result {
    Outcome outcome = Outcome::kSaved;
    const ZRAbstractHandler* table = nullptr;  // where it failed
    size_t row = 0;                            // the refused row, in the order added
    std::string keyRefusal;                    // kRefused for a field: why, naming it (RowRefusal)
    int error = 0;                             // the system's reason of a local save that failed
    HRESULT status = S_OK;                     // the data client's last break (kDataServer)
    bool undone = true;                        // false: rows of the change may be left
  };

  // A row for table: its cells from column 0; identity: the columns that
  // name it (column 0 when none are given).
  void Add(ZRAbstractHandler& table, std::vector<std::string> cells, std::vector<int32_t> identity = {});
  bool Empty() const { return m_Rows.empty(); }

  Result Commit();
  // After a saved change: sets the change events of the owners named (the
  // programs' setting names) for each table of the change.
  void Signal(std::initializer_list<const char*> owners) const;

 private:
  struct Row {
    ZRAbstractHandler* table;
    std::vector<std::string> cells;
    std::vector<int32_t> identity;
    bool added = false;  // its Add gave a key, or its answer was lost
  };
  struct Touched {
    ZRAbstractHandler* table;
    bool mayBeOnDisk = false;  // a save of it succeeded, or broke on its way
  };

  // The adds and saves, and the confirmation after a break.
  Result Make();
  // The tables in the order they were first named.
  std::vector<ZRAbstractHandler*> Tables() const;
  // The first row of the table whose identity columns hold the row's texts.
  bool Find(const Row& row, ZRGenericItem* item) const;
  bool Present(const Row& row) const;
  void Remove(const Row& row) const;
  // After a break: the server holds every row and saves every table.
  bool Confirm(const std::vector<Touched>& touched) const;
  // Rounds of removal until one is clean or the time is up.
  bool Undo(const std::vector<Touched>& touched) const;
  bool RunsRemotely() const;

  std::vector<Row> m_Rows;
  std::vector<Touched> m_Touched;  // the tables Make reached
};
