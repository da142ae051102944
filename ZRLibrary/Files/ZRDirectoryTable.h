// ZRDirectoryTable: many cached directory listings, keyed by directory and
// pattern, with use counts and eviction.
//
// The table holds "Directory Table Count" slots (N, read at construction),
// each a ZRDirectoryEntries. Slots are numbered from 1 in this interface; 0
// means "no slot". First finds the slot that caches the directory and
// pattern (without case), else takes an empty one, else evicts: the first
// idle slot from the rotation cursor on, wrapping round, else the slot at
// the cursor even though it is in use (its walkers then see a zero record
// and their next Next gives 0); the cursor then moves on by one.
//
// A reset of a slot in use is held back until its last walker closes it;
// until a later Reset of the idle slot clears that mark, every Close that
// brings the slot's use count to 0 resets it again.
//
// The per-slot accessors forward to the slot's listing; an out-of-range
// slot gives "", 0, false, a zero record or an untouched out-argument.
//
// Ownership: the table owns its listings. Thread-safety: none; one thread
// per table. Failure form: results as above, nothing logged.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "ZRDirectoryEntries.h"
#include "ZRBaseLock.h"

class ZRDirectoryTable : public ZRBaseLock {
 public:
  ZRDirectoryTable();
  ~ZRDirectoryTable() override = default;
  ZRDirectoryTable(const ZRDirectoryTable&) = delete;
  ZRDirectoryTable& operator=(const ZRDirectoryTable&) = delete;

  int First(const char* directory, const char* pattern, bool keep);
  int Next(int slot);
  void Close(int slot);
  int CountFiles(const char* directory, const char* pattern, bool keep);
  // Index from 0 of the slot caching directory and pattern, or -1.
  int FindOneEntry(const char* directory, const char* pattern);
  // Index from 0 of the slot to use for directory and pattern.
  int AddOneEntry(const char* directory, const char* pattern);
  void Reset(int slot);
  void Reset(const char* directory, const char* pattern);
  void ResetAll();

  ZRFindData* GetTagData(int slot, ZRFindData* out) const;
  uint32_t GetAttribute(int slot) const;
  const char* GetFilename(int slot);
  const char* GetPathname(int slot);
  const char* GetFilenameUtf7(int slot);
  uint32_t GetSize(int slot) const;
  const char* GetFileUid(int slot);
  int64_t GetFileUidValue(int slot) const;
  int64_t GetTimeUTC(int slot) const;
  struct tm* GetTimeLOC(int slot, struct tm* local) const;
  int64_t GetTimeCreateUTC(int slot) const;
  struct tm* GetTimeCreateLOC(int slot, struct tm* local) const;
  bool IsDirectory(int slot) const;
  bool StartWithDot(int slot) const;

  int GetCapacity() const { return static_cast<int>(m_Entries.size()); }
  int GetUsedCount() const { return m_Used; }
  int GetUseCount(int slot) const { return Valid(slot) ? m_UseCount[slot - 1] : 0; }
  bool IsResetPending(int slot) const { return Valid(slot) && m_Pending[slot - 1]; }
  int GetCursor() const { return m_Cursor; }

 private:
  bool Valid(int slot) const { return slot >= 1 && slot <= GetCapacity(); }
  ZRDirectoryEntries* At(int slot) const { return Valid(slot) ? m_Entries[slot - 1].get() : nullptr; }
  int PickVictim();

  std::vector<std::unique_ptr<ZRDirectoryEntries>> m_Entries;
  std::vector<int> m_UseCount;
  std::vector<bool> m_Pending;
  int m_Used = 0;
  int m_Cursor = 0;
};
