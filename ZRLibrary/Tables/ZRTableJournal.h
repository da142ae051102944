// ZRTableJournal: the changes a table holds since its file was last
// written, by who made them (ZRChangeMaker), so that the changes of one
// maker can be taken back alone when the save that was to keep them fails.
// In the data server every client program is a maker: the changes of the
// others stay in memory and go into the next save.
//
// What is kept, by row key: whether the row was added since the save, and
// by whom; for each cell changed since, the text before its first change
// (the file's) and the makers that changed it, in the order of their last
// change, each with the text it left. A row removed since the save is kept
// whole (its texts, its history, its place) with the maker that removed it.
// All of it is state, not a list of operations: a maker holds one entry per
// cell however often it changes it, so the journal never outgrows the
// table and what it removed.
//
// Undo(maker) says what takes the maker's changes back, exactly, whatever
// others did in between:
//   - rows it added go (a row it added that another removed is forgotten);
//   - a cell it changed gets back the text it would hold had the maker
//     never changed it, when the maker's change is the cell's latest (the
//     text of the maker before it, else the file's); when another changed
//     the cell after it, the cell keeps that change, and only the maker's
//     entry goes (so the other's own undo goes back past it to the file);
//   - rows it removed come back, with the others' changes in them.
// The table applies the plan under its exclusive lock and gives the rows
// that came back their key (Restore).
//
// Clear after a save that wrote every change, or a load that replaced the
// rows. Not thread-safe: the table calls it under its exclusive lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ZRChangeMaker.h"

class ZRTableJournal {
 public:
  using Maker = ZRChangeMaker::Id;

  // What a row's history holds (moved with a row that comes back).
  struct Write {
    Maker maker;
    std::string text;
  };
  struct Cell {
    std::string saved;          // the text before the first unsaved change
    std::vector<Write> writes;  // one per maker, in the order of their last change
  };
  struct Row {
    bool added = false;
    Maker adder = 0;
    std::map<int32_t, Cell> cells;
    bool Empty() const { return !added && cells.empty(); }
  };
  // A row to put back: its texts as the undo leaves them, its place then.
  struct Returning {
    uint32_t key;
    int32_t index;
    std::vector<std::string> texts;
    Row history;
  };
  struct Plan {
    std::vector<uint32_t> remove;  // live rows the maker added
    struct CellText {
      uint32_t key;
      int32_t column;
      std::string text;
    };
    std::vector<CellText> cells;      // live cells to set
    std::vector<Returning> restore;   // rows the maker removed, in the order they went
  };

  void Added(uint32_t key, Maker maker);
  void Changed(uint32_t key, int32_t column, std::string_view before, std::string_view after, Maker maker);
  // A row leaves the table: its texts (every column) and its index.
  void Removed(uint32_t key, int32_t index, std::vector<std::string> texts, Maker maker);
  // The maker's changes taken out of the journal, and what to do to the
  // rows for it.
  Plan Undo(Maker maker);
  // The unsaved changes of every maker but one (the one that reloads the
  // table), in a form a reload can apply again to the rows read from the
  // file: the rows' keys do not outlive the load. Rows removed come first,
  // then rows added, then cells (of rows not added since the save) whose
  // latest change is such a maker's.
  struct Kept {
    enum class Kind { kRemoved, kAdded, kCell };
    Kind kind = Kind::kRemoved;
    Maker maker = 0;
    uint32_t key = 0;                // kAdded, kCell: the live row
    int32_t column = -1;             // kCell
    std::string text;                // kCell: what the maker left
    std::vector<std::string> texts;  // kRemoved: the row as it went
  };
  std::vector<Kept> KeptBut(Maker except) const;
  // The texts a live row held in the file: texts with every cell changed
  // since the save given its saved text.
  std::vector<std::string> FileTexts(uint32_t key, std::vector<std::string> texts) const;
  // A row the plan put back, under the key it got.
  void Restore(uint32_t key, Row history);
  void Clear();
  bool Empty() const { return m_Rows.empty() && m_Removed.empty(); }

 private:
  struct Gone {
    Maker remover;
    Returning row;
  };
  // Takes the maker's entry out of a cell's history; the text the cell is
  // to hold when the entry was its latest (true), else none to set.
  static bool TakeOut(Cell& cell, Maker maker, std::string* text);
  // The maker's cell entries out of a row's history, applied to texts (a
  // removed row) or listed in the plan (a live row).
  static void TakeOutCells(Row& row, Maker maker, uint32_t key, std::vector<std::string>* texts, Plan* plan);

  std::unordered_map<uint32_t, Row> m_Rows;
  std::vector<Gone> m_Removed;
};
