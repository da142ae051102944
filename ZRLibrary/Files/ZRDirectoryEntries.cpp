// A cached, UID-sorted directory listing (see ZRDirectoryEntries.h).
#include "ZRDirectoryEntries.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ZRDirectory.h"
#include "ZRLibrarySettings.h"
#include "ZRMessageUid.h"
#include "ZRRtlCharset.h"
#include "ZRSys.h"

namespace {

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b ? b : "") == 0; }

}  // namespace

void ZRDirectoryEntries::Reset() {
  m_Entries.clear();
  m_Entries.shrink_to_fit();
  m_Directory.clear();
  m_FileSearched.clear();
  m_ReadTime = 0;
  m_Index = 0;
  m_Current.Clear();
}

void ZRDirectoryEntries::Reset(const char*, const char*) { Reset(); }

void ZRDirectoryEntries::Append(const ZRFindData& data) {
  if (m_Entries.size() == m_Entries.capacity()) {
    size_t step = static_cast<size_t>(ZRLibrarySettings::DirectoryEntriesCount());
    size_t grow = std::min(std::max<size_t>(m_Entries.capacity(), 1), step);
    m_Entries.reserve(m_Entries.capacity() + grow);
  }
  m_Entries.push_back(std::make_unique<ZRFileEntry>(data));
}

void ZRDirectoryEntries::Read(const char* directory, const char* pattern, bool force) {
  if (force || zr::sys::Now() > m_ReadTime + ZRLibrarySettings::DirectoryCacheLife()) Reset();
  bool cached = !(m_Directory.empty() && m_FileSearched.empty());
  if (cached && SameText(m_Directory, directory) && SameText(m_FileSearched, pattern)) return;

  Reset();
  m_ReadTime = zr::sys::Now();
  SetDirectory(directory);
  SetFileSearched(pattern);
  m_Entries.reserve(static_cast<size_t>(ZRLibrarySettings::DirectoryEntriesCount()));
  ZRDirectory search;
  for (bool more = search.First(directory, pattern); more; more = search.Next()) {
    if (search.IsDirectory()) continue;
    ZRFindData data;
    search.GetTagData(&data);
    Append(data);
  }
  SortByUID();
}

void ZRDirectoryEntries::SortByUID() {
  // Each number is read once; the sort is stable, so entries of equal
  // number stay in name order, as listed. Missing entries count as 0.
  std::vector<std::pair<int64_t, size_t>> keys;
  keys.reserve(m_Entries.size());
  for (size_t i = 0; i < m_Entries.size(); ++i)
    keys.emplace_back(m_Entries[i] ? m_Entries[i]->GetFileUid() : 0, i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::unique_ptr<ZRFileEntry>> sorted;
  sorted.reserve(m_Entries.capacity());
  for (auto& key : keys) sorted.push_back(std::move(m_Entries[key.second]));
  m_Entries.swap(sorted);
}

void ZRDirectoryEntries::SetCurrent() {
  if (m_Index < m_Entries.size() && m_Entries[m_Index])
    m_Current.SetTagData(m_Entries[m_Index]->Data());
  else
    m_Current.Clear();
}

bool ZRDirectoryEntries::First(const char* directory, const char* pattern, bool keep) {
  if (!keep) Reset();
  Read(directory, pattern, false);
  m_Index = 0;
  SetCurrent();
  return !m_Entries.empty();
}

bool ZRDirectoryEntries::Next() {
  if (m_Index < m_Entries.size()) ++m_Index;
  SetCurrent();
  return m_Index < m_Entries.size();
}

void ZRDirectoryEntries::Close() {
  m_Index = m_Entries.size();
  m_Current.Clear();
}

int ZRDirectoryEntries::CountFiles(const char* directory, const char* pattern, bool keep) {
  Close();
  if (!keep) Reset();
  int count = 0;
  for (bool more = First(directory, pattern, true); more; more = Next())
    if (!IsDirectory()) ++count;
  Close();
  return count;
}

const char* ZRDirectoryEntries::GetFilename() {
  m_FileName = m_Current.GetFilename();
  return m_FileName.c_str();
}

const char* ZRDirectoryEntries::GetPathname() {
  m_PathName = m_Current.GetFilename()[0] ? ZRDirectory::JoinName(m_Directory, m_Current.GetFilename()) : "";
  return m_PathName.c_str();
}

const char* ZRDirectoryEntries::GetFilenameUtf7() {
  const char* name = m_Current.GetFilename();
  std::vector<char> buffer(strlen(name) * 4 + 16);
  if (ZRConvertToUTF7IMAP(name, buffer.data(), buffer.size()) == 0) buffer.assign(1, '\0');
  m_Utf7Name = buffer.data();
  return m_Utf7Name.c_str();
}

const char* ZRDirectoryEntries::GetFileUidText() {
  char text[32];
  snprintf(text, sizeof text, "%" PRId64, GetFileUid());
  m_UidText = text;
  return m_UidText.c_str();
}

int64_t ZRDirectoryEntries::ExtractUid(const ZRFindData& data) { return ZRMessageUid(data.fileName); }
