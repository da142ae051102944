// Cached directory listings with use counts and eviction (see
// ZRDirectoryTable.h).
#include "ZRDirectoryTable.h"

#include <strings.h>

#include "ZRLibrarySettings.h"

namespace {

bool SameText(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : "") == 0; }

}  // namespace

ZRDirectoryTable::ZRDirectoryTable() {
  int n = ZRLibrarySettings::DirectoryTableCount();
  m_Entries.resize(static_cast<size_t>(n));
  for (auto& e : m_Entries) e = std::make_unique<ZRDirectoryEntries>();
  m_UseCount.assign(static_cast<size_t>(n), 0);
  m_Pending.assign(static_cast<size_t>(n), false);
}

int ZRDirectoryTable::FindOneEntry(const char* directory, const char* pattern) {
  for (int i = 0; i < m_Used; ++i) {
    const ZRDirectoryEntries& e = *m_Entries[i];
    if (SameText(e.GetDirectory(), directory) && SameText(e.GetFileSearched(), pattern)) return i;
  }
  return -1;
}

int ZRDirectoryTable::PickVictim() {
  int n = GetCapacity();
  int victim = m_Cursor;
  for (int k = 0; k < n; ++k) {
    int i = (m_Cursor + k) % n;
    if (m_UseCount[i] == 0) {
      victim = i;
      break;
    }
  }
  m_Entries[victim]->Reset();
  m_Cursor = (m_Cursor + 1) % n;
  return victim;
}

int ZRDirectoryTable::AddOneEntry(const char* directory, const char* pattern) {
  int found = FindOneEntry(directory, pattern);
  if (found >= 0) return found;
  for (int i = 0; i < m_Used; ++i) {
    const ZRDirectoryEntries& e = *m_Entries[i];
    if (!*e.GetDirectory() && !*e.GetFileSearched()) return i;
  }
  if (m_Used < GetCapacity()) return m_Used++;
  return PickVictim();
}

int ZRDirectoryTable::First(const char* directory, const char* pattern, bool keep) {
  int index = AddOneEntry(directory, pattern);
  ZRDirectoryEntries& listing = *m_Entries[index];
  if (!keep) listing.Reset();
  if (!listing.First(directory, pattern, keep)) return 0;
  ++m_UseCount[index];
  return index + 1;
}

int ZRDirectoryTable::Next(int slot) {
  ZRDirectoryEntries* listing = At(slot);
  return listing && listing->Next() ? slot : 0;
}

void ZRDirectoryTable::Close(int slot) {
  ZRDirectoryEntries* listing = At(slot);
  if (!listing) return;
  int& use = m_UseCount[slot - 1];
  if (use > 0) --use;
  if (m_Pending[slot - 1] && use == 0) listing->Reset();
  listing->Close();
}

int ZRDirectoryTable::CountFiles(const char* directory, const char* pattern, bool keep) {
  int index = AddOneEntry(directory, pattern);
  ZRDirectoryEntries& listing = *m_Entries[index];
  if (!keep) listing.Reset();
  ++m_UseCount[index];
  int count = listing.CountFiles(directory, pattern, keep);
  --m_UseCount[index];
  return count;
}

void ZRDirectoryTable::Reset(int slot) {
  ZRDirectoryEntries* listing = At(slot);
  if (!listing) return;
  if (m_UseCount[slot - 1] != 0) {
    m_Pending[slot - 1] = true;
    return;
  }
  listing->Reset();
  m_Pending[slot - 1] = false;
}

void ZRDirectoryTable::Reset(const char* directory, const char* pattern) {
  int index = FindOneEntry(directory, pattern);
  if (index >= 0) Reset(index + 1);
}

void ZRDirectoryTable::ResetAll() {
  for (int i = 0; i < m_Used; ++i) m_Entries[i]->Reset();
}

ZRFindData* ZRDirectoryTable::GetTagData(int slot, ZRFindData* out) const {
  if (ZRDirectoryEntries* l = At(slot)) return l->GetTagData(out);
  if (out) *out = ZRFindData();
  return out;
}
uint32_t ZRDirectoryTable::GetAttribute(int slot) const { return At(slot) ? At(slot)->GetAttribute() : 0; }
const char* ZRDirectoryTable::GetFilename(int slot) { return At(slot) ? At(slot)->GetFilename() : ""; }
const char* ZRDirectoryTable::GetPathname(int slot) { return At(slot) ? At(slot)->GetPathname() : ""; }
const char* ZRDirectoryTable::GetFilenameUtf7(int slot) { return At(slot) ? At(slot)->GetFilenameUtf7() : ""; }
uint32_t ZRDirectoryTable::GetSize(int slot) const { return At(slot) ? At(slot)->GetSize() : 0; }
const char* ZRDirectoryTable::GetFileUid(int slot) { return At(slot) ? At(slot)->GetFileUidText() : ""; }
int64_t ZRDirectoryTable::GetFileUidValue(int slot) const { return At(slot) ? At(slot)->GetFileUid() : 0; }
int64_t ZRDirectoryTable::GetTimeUTC(int slot) const { return At(slot) ? At(slot)->GetTimeUTC() : 0; }
struct tm* ZRDirectoryTable::GetTimeLOC(int slot, struct tm* local) const {
  return At(slot) ? At(slot)->GetTimeLOC(local) : local;
}
int64_t ZRDirectoryTable::GetTimeCreateUTC(int slot) const {
  return At(slot) ? At(slot)->GetTimeCreateUTC() : 0;
}
struct tm* ZRDirectoryTable::GetTimeCreateLOC(int slot, struct tm* local) const {
  return At(slot) ? At(slot)->GetTimeCreateLOC(local) : local;
}
bool ZRDirectoryTable::IsDirectory(int slot) const { return At(slot) && At(slot)->IsDirectory(); }
bool ZRDirectoryTable::StartWithDot(int slot) const { return At(slot) && At(slot)->StartWithDot(); }
