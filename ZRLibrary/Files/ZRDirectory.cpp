// A search over one directory (see ZRDirectory.h).
#include "ZRDirectory.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ZRLibOutput.h"
#include "ZRMessageUid.h"
#include "ZRRtlCharset.h"
#include "ZRRtlFile.h"

namespace {

std::string Text(const char* s) { return s ? s : ""; }

bool EndsWithSeparator(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

}  // namespace

ZRDirectory::~ZRDirectory() { Close(); }

std::string ZRDirectory::JoinName(const std::string& directory, const char* name) {
  std::string path = directory;
  if (!EndsWithSeparator(path)) path += '/';
  return path + Text(name);
}

bool ZRDirectory::First(const char* directory, const char* pattern, bool) {
  Close();
  m_Directory = Text(directory);
  m_Search = JoinName(m_Directory, pattern);
  if (!zr::sys::ListDirectory(m_Directory, Text(pattern), &m_Snapshot) || m_Snapshot.empty()) {
    m_Snapshot.clear();
    return false;
  }
  m_bOpen = true;
  m_Index = 0;
  ZRLibCountUp(ZR_SHARE_KIND_DIRECT);
  SetCurrent();
  return true;
}

bool ZRDirectory::Next() {
  if (!m_bOpen || m_Index + 1 >= m_Snapshot.size()) return false;
  ++m_Index;
  SetCurrent();
  return true;
}

bool ZRDirectory::Close() {
  if (!m_bOpen) return false;
  m_bOpen = false;
  m_Snapshot.clear();
  m_Index = 0;
  m_Current.Clear();
  ZRLibCountDown(ZR_SHARE_KIND_DIRECT);
  return true;
}

void ZRDirectory::SetCurrent() { m_Current.SetTagData(ZRFileEntry::FromListing(m_Snapshot[m_Index])); }

ZRFindData* ZRDirectory::GetTagData(ZRFindData* out) const { return m_Current.GetTagData(out); }
uint32_t ZRDirectory::GetAttribute() const { return m_bOpen ? m_Current.GetAttribute() : 0; }

const char* ZRDirectory::GetFilename() {
  m_FileName = m_bOpen ? m_Current.GetFilename() : "";
  return m_FileName.c_str();
}

const char* ZRDirectory::GetPathname() {
  m_PathName = m_bOpen ? JoinName(m_Directory, m_Current.GetFilename()) : "";
  return m_PathName.c_str();
}

const char* ZRDirectory::GetFilenameUtf7() {
  const char* name = m_bOpen ? m_Current.GetFilename() : "";
  // Folder names go to IMAP clients in modified UTF-7; on disk they are UTF-8.
  std::vector<char> buffer(strlen(name) * 4 + 16);
  if (ZRConvertToUTF7IMAP(name, buffer.data(), buffer.size()) == 0) buffer.assign(1, '\0');
  m_Utf7Name = buffer.data();
  return m_Utf7Name.c_str();
}

uint32_t ZRDirectory::GetSize() const { return m_bOpen ? m_Current.GetSize() : 0; }
int64_t ZRDirectory::GetFileUid() const { return m_bOpen ? m_Current.GetFileUid() : 0; }

const char* ZRDirectory::GetFileUidText() {
  char text[32];
  snprintf(text, sizeof text, "%" PRId64, GetFileUid());
  m_UidText = text;
  return m_UidText.c_str();
}

int64_t ZRDirectory::GetTimeUTC() const { return m_bOpen ? m_Current.GetTimeUTC() : 0; }
int64_t ZRDirectory::GetTimeCreateUTC() const { return m_bOpen ? m_Current.GetTimeCreateUTC() : 0; }
struct tm* ZRDirectory::GetTimeLOC(struct tm* local) const {
  return m_bOpen ? m_Current.GetTimeLOC(local) : local;
}
struct tm* ZRDirectory::GetTimeCreateLOC(struct tm* local) const {
  return m_bOpen ? m_Current.GetTimeCreateLOC(local) : local;
}
bool ZRDirectory::IsDirectory() const { return m_bOpen && m_Current.IsDirectory(); }
bool ZRDirectory::IsLink() const { return m_bOpen && m_Current.IsLink(); }
bool ZRDirectory::StartWithDot() const { return m_bOpen && m_Current.StartWithDot(); }

int ZRDirectory::CountFiles(const char* directory, const char* pattern, bool flag) {
  int count = 0;
  for (bool more = First(directory, pattern, flag); more; more = Next())
    if (!IsDirectory()) ++count;
  Close();
  return count;
}

int ZRDirectory::CountFilesRecursive(const char* directory, const char* pattern, bool flag) {
  Close();
  int total = 0;
  for (bool more = First(directory, "*.*", flag); more; more = Next()) {
    if (!IsDirectory() || IsLink() || StartWithDot()) continue;
    ZRDirectory sub;
    total += sub.CountFilesRecursive(GetPathname(), pattern, flag);
  }
  Close();
  return total + CountFiles(directory, pattern, flag);
}

int ZRDirectory::Delete(const char* directory, const char* pattern) {
  int count = 0;
  for (bool more = First(directory, pattern); more; more = Next()) {
    if (IsDirectory()) continue;
    if (ZRDeleteFile(GetPathname())) ++count;
  }
  Close();
  return count;
}

int64_t ZRDirectory::ExtractUid(const ZRFindData& data) { return ZRMessageUid(data.fileName); }
