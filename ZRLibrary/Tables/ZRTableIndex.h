// The two lookups a configuration table keeps in step with its rows, as
// flat open-addressing tables (one array, no allocation per entry, linear
// probing, deletion by shifting back, so no tombstones ever slow a find):
//
// ZRRowKeys  row key -> row. Keys are dense 20-bit numbers given out in
//            turn, so a key is its own slot: rows added one after another
//            sit side by side.
// ZRRowTexts folded hash of one column's text -> rows. Several rows may
//            share a text (uniqueness is kept only in the file); a find
//            walks the rows of one hash and the caller checks the text.
//            The first row of each hash sits in the flat table, the rows
//            that share its hash in a list of their own: a column where
//            many rows hold one text costs one step per row added, never
//            a probe past every row that holds it already.
//
// Neither is thread-safe: the table's lock guards them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

class ZRGenericItem;

namespace zr::tables {

// The shared probing of both tables: Entry has `uint64_t id` (never 0 in a
// used slot; 0 marks a free one) and `ZRGenericItem* row`.
template <typename Entry, typename Home>
class FlatTable {
 public:
  size_t Size() const { return m_Size; }
  size_t Slots() const { return m_Entries.size(); }

  void Swap(FlatTable& other) {
    m_Entries.swap(other.m_Entries);
    std::swap(m_Size, other.m_Size);
  }

  void Clear() {
    m_Entries.assign(m_Entries.size(), Entry{});
    m_Size = 0;
  }

  // Room for n entries without growing.
  void Reserve(size_t n) {
    size_t want = 16;
    while (want < 2 * n) want *= 2;
    if (want > m_Entries.size()) Rehash(want);
  }

  void Insert(uint64_t id, ZRGenericItem* row) {
    if (2 * (m_Size + 1) > m_Entries.size()) Rehash(m_Entries.empty() ? 16 : 2 * m_Entries.size());
    size_t mask = m_Entries.size() - 1;
    size_t i = Home()(id, mask);
    while (m_Entries[i].id != 0) i = (i + 1) & mask;
    m_Entries[i] = Entry{id, row};
    ++m_Size;
  }

  // The first entry of id, or null.
  Entry* Find(uint64_t id) {
    size_t i = Locate(id);
    return i == kNone ? nullptr : &m_Entries[i];
  }
  const Entry* Find(uint64_t id) const {
    size_t i = Locate(id);
    return i == kNone ? nullptr : &m_Entries[i];
  }

  // Inserts (id, row) unless id has an entry already: then that entry,
  // and nothing is inserted; null when inserted.
  Entry* InsertUnique(uint64_t id, ZRGenericItem* row) {
    if (2 * (m_Size + 1) > m_Entries.size()) Rehash(m_Entries.empty() ? 16 : 2 * m_Entries.size());
    size_t mask = m_Entries.size() - 1;
    size_t i = Home()(id, mask);
    for (; m_Entries[i].id != 0; i = (i + 1) & mask)
      if (m_Entries[i].id == id) return &m_Entries[i];
    m_Entries[i] = Entry{id, row};
    ++m_Size;
    return nullptr;
  }

  // Removes the entry (id, row); false when absent.
  bool Erase(uint64_t id, ZRGenericItem* row) {
    if (m_Entries.empty()) return false;
    size_t mask = m_Entries.size() - 1;
    for (size_t i = Home()(id, mask); m_Entries[i].id != 0; i = (i + 1) & mask) {
      if (m_Entries[i].id == id && m_Entries[i].row == row) {
        ShiftBack(i, mask);
        --m_Size;
        return true;
      }
    }
    return false;
  }

  // Calls visit(row) for every entry of id until it returns false.
  template <typename Visit>
  void ForEach(uint64_t id, Visit visit) const {
    if (m_Entries.empty()) return;
    size_t mask = m_Entries.size() - 1;
    for (size_t i = Home()(id, mask); m_Entries[i].id != 0; i = (i + 1) & mask) {
      if (m_Entries[i].id == id && !visit(m_Entries[i].row)) return;
    }
  }

  // Brings the home slot of id into the cache ahead of an Insert.
  void Prefetch(uint64_t id) const {
    if (!m_Entries.empty()) __builtin_prefetch(&m_Entries[Home()(id, m_Entries.size() - 1)], 1);
  }

 private:
  static constexpr size_t kNone = ~size_t(0);
  size_t Locate(uint64_t id) const {
    if (m_Entries.empty()) return kNone;
    size_t mask = m_Entries.size() - 1;
    for (size_t i = Home()(id, mask); m_Entries[i].id != 0; i = (i + 1) & mask)
      if (m_Entries[i].id == id) return i;
    return kNone;
  }

  void Rehash(size_t slots) {
    std::vector<Entry> old(slots);
    old.swap(m_Entries);
    m_Size = 0;
    for (const Entry& e : old)
      if (e.id != 0) Insert(e.id, e.row);
  }

  // Linear probing without tombstones: later entries of the run move into
  // the freed slot when their home allows.
  void ShiftBack(size_t hole, size_t mask) {
    for (size_t j = (hole + 1) & mask; m_Entries[j].id != 0; j = (j + 1) & mask) {
      size_t home = Home()(m_Entries[j].id, mask);
      bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
      if (movable) {
        m_Entries[hole] = m_Entries[j];
        hole = j;
      }
    }
    m_Entries[hole] = Entry{};
  }

  std::vector<Entry> m_Entries;
  size_t m_Size = 0;
};

struct RowEntry {
  uint64_t id = 0;
  ZRGenericItem* row = nullptr;
};

// Keys are their own slot.
struct KeyHome {
  size_t operator()(uint64_t key, size_t mask) const { return size_t(key) & mask; }
};

// Text hashes spread by a multiplication, the top bits chosen.
struct HashHome {
  size_t operator()(uint64_t hash, size_t mask) const {
    return size_t((hash * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  }
};

}  // namespace zr::tables

class ZRRowKeys : public zr::tables::FlatTable<zr::tables::RowEntry, zr::tables::KeyHome> {
 public:
  ZRGenericItem* Find(uint32_t key) const {
    ZRGenericItem* found = nullptr;
    ForEach(key, [&](ZRGenericItem* row) {
      found = row;
      return false;
    });
    return found;
  }
  bool Contains(uint32_t key) const { return Find(key) != nullptr; }
};

// A hash of 0 would mark a free slot: it is stored as 1.
class ZRRowTexts {
 public:
  static uint64_t Id(uint64_t hash) { return hash == 0 ? 1 : hash; }

  size_t Size() const { return m_First.Size() + m_iShared; }
  size_t Slots() const { return m_First.Slots(); }
  void Swap(ZRRowTexts& other) {
    m_First.Swap(other.m_First);
    m_Shared.swap(other.m_Shared);
    std::swap(m_iShared, other.m_iShared);
  }
  void Clear() {
    m_First.Clear();
    m_Shared.clear();
    m_iShared = 0;
  }
  void Reserve(size_t n) { m_First.Reserve(n); }
  void Prefetch(uint64_t id) const { m_First.Prefetch(id); }

  void Insert(uint64_t id, ZRGenericItem* row) {
    if (!m_First.InsertUnique(id, row)) return;
    m_Shared[id].push_back(row);
    ++m_iShared;
  }

  // Removes the entry (id, row); false when absent. The last row sharing
  // the hash takes the place of a first row that goes.
  bool Erase(uint64_t id, ZRGenericItem* row) {
    zr::tables::RowEntry* first = m_First.Find(id);
    if (!first) return false;
    auto shared = m_iShared ? m_Shared.find(id) : m_Shared.end();
    if (first->row == row) {
      if (shared == m_Shared.end()) return m_First.Erase(id, row);
      first->row = shared->second.back();
      DropLast(shared);
      return true;
    }
    if (shared == m_Shared.end()) return false;
    std::vector<ZRGenericItem*>& rows = shared->second;
    for (size_t i = rows.size(); i-- > 0;) {
      if (rows[i] != row) continue;
      rows[i] = rows.back();
      DropLast(shared);
      return true;
    }
    return false;
  }

  // Calls visit(row) for every row of id until it returns false.
  template <typename Visit>
  void ForEach(uint64_t id, Visit visit) const {
    const zr::tables::RowEntry* first = m_First.Find(id);
    if (!first || !visit(first->row) || !m_iShared) return;
    auto shared = m_Shared.find(id);
    if (shared == m_Shared.end()) return;
    for (ZRGenericItem* row : shared->second)
      if (!visit(row)) return;
  }

 private:
  using Shared = std::unordered_map<uint64_t, std::vector<ZRGenericItem*>>;
  void DropLast(Shared::iterator shared) {
    shared->second.pop_back();
    if (shared->second.empty()) m_Shared.erase(shared);
    --m_iShared;
  }

  zr::tables::FlatTable<zr::tables::RowEntry, zr::tables::HashHome> m_First;
  Shared m_Shared;  // the rows after the first of each hash
  size_t m_iShared = 0;
};
