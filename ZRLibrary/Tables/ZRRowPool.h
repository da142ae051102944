// ZRRowPool: where a table's rows live: slabs of row objects handed out
// and taken back one by one, so that a load of many rows costs no memory
// allocation per row, and a table that is loaded again reuses the slabs of
// the rows it drops (Recycle) instead of giving the memory back and
// faulting it in anew.
//
// A pool outlives every row it made: Destroy each row before the pool goes.
// Not thread-safe: one table generation's pool is used under the table's
// lock, or by the one load that is building it.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "ZRGenericItem.h"

class ZRRowPool {
 public:
  ZRRowPool() = default;
  ZRRowPool(const ZRRowPool&) = delete;
  ZRRowPool& operator=(const ZRRowPool&) = delete;

  template <typename... Args>
  ZRGenericItem* Make(Args&&... args) {
    return new (Take()) ZRGenericItem(std::forward<Args>(args)...);
  }

  void Destroy(ZRGenericItem* row) {
    if (!row) return;
    row->~ZRGenericItem();
    Slot* slot = reinterpret_cast<Slot*>(row);
    slot->next = m_pFree;
    m_pFree = slot;
  }

  // Destroys rows that all go with their pool: their slots are not kept
  // for reuse, as the pool's slabs are recycled whole next.
  template <typename Rows>
  void DestroyAll(const Rows& rows) {
    for (ZRGenericItem* row : rows) row->~ZRGenericItem();
  }

  // Takes over the slabs of a pool whose rows are all destroyed.
  void Recycle(ZRRowPool& spent) {
    for (auto& slab : spent.m_Slabs) m_Spare.push_back(std::move(slab));
    for (auto& slab : spent.m_Spare) m_Spare.push_back(std::move(slab));
    spent.m_Slabs.clear();
    spent.m_Spare.clear();
    spent.m_pFree = nullptr;
    spent.m_uUsed = kSlabRows;
  }

 private:
  // Below the size the C library maps on its own, so a slab stays in the
  // heap when freed.
  static constexpr size_t kSlabRows = 512;
  union Slot {
    Slot* next;
    alignas(ZRGenericItem) unsigned char bytes[sizeof(ZRGenericItem)];
  };

  void* Take() {
    if (m_pFree) {
      Slot* slot = m_pFree;
      m_pFree = slot->next;
      return slot;
    }
    if (m_uUsed == kSlabRows) {
      if (!m_Spare.empty()) {
        m_Slabs.push_back(std::move(m_Spare.back()));
        m_Spare.pop_back();
      } else {
        m_Slabs.push_back(std::unique_ptr<Slot[]>(new Slot[kSlabRows]));
      }
      m_uUsed = 0;
    }
    return &m_Slabs.back()[m_uUsed++];
  }

  std::vector<std::unique_ptr<Slot[]>> m_Slabs;
  std::vector<std::unique_ptr<Slot[]>> m_Spare;
  Slot* m_pFree = nullptr;
  size_t m_uUsed = kSlabRows;
};
