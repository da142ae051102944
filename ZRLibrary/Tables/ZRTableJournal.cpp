// A table's unsaved changes by maker (see ZRTableJournal.h).
#include "ZRTableJournal.h"

#include <algorithm>
#include <utility>

// Files the unsaved edits of live rows in m_Rows and those of removed rows in m_Removed; Removed
// moves a row's history from the first to the second, and Restore files it again under the key the
// row comes back with. Undo takes the maker's entries out of both while it builds the plan, so
// from then on the plan alone says what to do to the rows. Added wipes whatever was filed under
// its key, so it has to come before the Changed calls of that row.
void ZRTableJournal::Added(uint32_t key, Maker maker) {
  Row& row = m_Rows[key];
  row = Row{};
  row.added = true;
  row.adder = maker;
}

void ZRTableJournal::Changed(uint32_t key, int32_t column, std::string_view before, std::string_view after,
                             Maker maker) {
  if (before == after) return;
  Row& row = m_Rows[key];
  // The saved text is set by the first change and then stays. With a in the file, maker 1 writing
  // b, maker 2 writing c and maker 1 writing d, saved is a and writes holds 2:c, 1:d; Undo(1) then
  // gives c back.
  auto [at, fresh] = row.cells.try_emplace(column);
  Cell& cell = at->second;
  if (fresh) cell.saved.assign(before);
  // One entry per maker, where its latest change puts it.
  cell.writes.erase(std::remove_if(cell.writes.begin(), cell.writes.end(),
                                   [&](const Write& w) { return w.maker == maker; }),
                    cell.writes.end());
  cell.writes.push_back(Write{maker, std::string(after)});
}

void ZRTableJournal::Removed(uint32_t key, int32_t index, std::vector<std::string> texts, Maker maker) {
  Row history;
  if (auto found = m_Rows.find(key); found != m_Rows.end()) {
    history = std::move(found->second);
    m_Rows.erase(found);
  }
  // A row its own maker added and removed never was, as far as a save goes.
  if (history.added && history.adder == maker) return;
  m_Removed.push_back(Gone{maker, Returning{key, index, std::move(texts), std::move(history)}});
}

bool ZRTableJournal::TakeOut(Cell& cell, Maker maker, std::string* text) {
  auto mine = std::find_if(cell.writes.begin(), cell.writes.end(), [&](const Write& w) { return w.maker == maker; });
  if (mine == cell.writes.end()) return false;
  // Both the position and the earlier text must be read before the erase, which invalidates mine.
  bool latest = mine + 1 == cell.writes.end();
  if (latest) *text = mine == cell.writes.begin() ? cell.saved : (mine - 1)->text;
  cell.writes.erase(mine);
  return latest;
}

// With texts given the plan is not touched and may be null; without texts the plan must be set.
void ZRTableJournal::TakeOutCells(Row& row, Maker maker, uint32_t key, std::vector<std::string>* texts, Plan* plan) {
  for (auto it = row.cells.begin(); it != row.cells.end();) {
    std::string text;
    if (TakeOut(it->second, maker, &text)) {
      if (texts) {
        // A column past the end of texts is skipped, and so is a negative one, which the cast
        // turns into a huge index.
        if (size_t(it->first) < texts->size()) (*texts)[size_t(it->first)] = std::move(text);
      } else {
        plan->cells.push_back(Plan::CellText{key, it->first, std::move(text)});
      }
    }
    // A cell with no writes left is back at its saved text, so it goes; if it stayed, Row::Empty
    // could not turn true.
    it = it->second.writes.empty() ? row.cells.erase(it) : std::next(it);
  }
}

ZRTableJournal::Plan ZRTableJournal::Undo(Maker maker) {
  Plan plan;
  // Rows gone since the save: the maker's own come back, without its
  // changes; those it added never were.
  std::vector<Gone> kept;
  for (Gone& gone : m_Removed) {
    Row& history = gone.row.history;
    if (history.added && history.adder == maker) continue;
    // Rows that another maker removed are treated too, so that a later undo by their remover does
    // not bring this maker's text back.
    TakeOutCells(history, maker, gone.row.key, &gone.row.texts, nullptr);
    if (gone.remover == maker)
      plan.restore.push_back(std::move(gone.row));
    else
      kept.push_back(std::move(gone));
  }
  m_Removed = std::move(kept);
  for (auto it = m_Rows.begin(); it != m_Rows.end();) {
    Row& row = it->second;
    if (row.added && row.adder == maker) {
      plan.remove.push_back(it->first);
      it = m_Rows.erase(it);
      continue;
    }
    TakeOutCells(row, maker, it->first, nullptr, &plan);
    it = row.Empty() ? m_Rows.erase(it) : std::next(it);
  }
  return plan;
}

void ZRTableJournal::Restore(uint32_t key, Row history) {
  // Filing an empty history would make the journal's Empty() false with no change to save.
  if (history.Empty()) return;
  m_Rows[key] = std::move(history);
}

void ZRTableJournal::Clear() {
  m_Rows.clear();
  m_Removed.clear();
}

std::vector<ZRTableJournal::Kept> ZRTableJournal::KeptBut(Maker except) const {
  std::vector<Kept> kept;
  for (const Gone& gone : m_Removed) {
    if (gone.remover == except) continue;
    Kept k;
    k.kind = Kept::Kind::kRemoved;
    k.maker = gone.remover;
    k.texts = gone.row.texts;
    // The file's row is the one it removed: its cells as saved.
    for (const auto& [column, cell] : gone.row.history.cells)
      if (size_t(column) < k.texts.size()) k.texts[size_t(column)] = cell.saved;
    kept.push_back(std::move(k));
  }
  for (const auto& [key, row] : m_Rows) {
    if (row.added && row.adder != except) {
      Kept k;
      k.kind = Kept::Kind::kAdded;
      k.maker = row.adder;
      k.key = key;
      kept.push_back(std::move(k));
    }
  }
  for (const auto& [key, row] : m_Rows) {
    if (row.added) continue;
    for (const auto& [column, cell] : row.cells) {
      // The latest write decides: with writes 1:b, 2:c, KeptBut(2) leaves the cell out although
      // maker 1 wrote to it, and KeptBut(1) reports c.
      if (cell.writes.empty() || cell.writes.back().maker == except) continue;
      Kept k;
      k.kind = Kept::Kind::kCell;
      k.maker = cell.writes.back().maker;
      k.key = key;
      k.column = column;
      k.text = cell.writes.back().text;
      kept.push_back(std::move(k));
    }
  }
  return kept;
}

std::vector<std::string> ZRTableJournal::FileTexts(uint32_t key, std::vector<std::string> texts) const {
  auto found = m_Rows.find(key);
  if (found == m_Rows.end()) return texts;
  for (const auto& [column, cell] : found->second.cells)
    if (size_t(column) < texts.size()) texts[size_t(column)] = cell.saved;
  return texts;
}
