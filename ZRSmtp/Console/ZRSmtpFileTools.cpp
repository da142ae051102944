// Console tools on message files (see ZRSmtpFileTools.h).
#include "ZRSmtpFileTools.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <vector>

#include "ZRDirList.h"
#include "ZRFile.h"
#include "ZRFileSys.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLocalSocket.h"
#include "ZRMessage.h"

namespace {

bool IsFolder(const zr::sys::ListedEntry& e) { return (e.attributes & zr::sys::kAttributeDirectory) != 0; }

// Subfolders a walk enters: real folders whose names do not begin with a dot.
std::vector<std::string> SubFolders(const std::string& folder) {
  std::vector<std::string> out;
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, "*", &entries);
  for (const auto& e : entries) {
    if (!IsFolder(e) || e.name.empty() || e.name[0] == '.') continue;
    if (e.attributes & zr::sys::kAttributeReparsePoint) continue;
    out.push_back(zr::sys::JoinPath(folder, e.name));
  }
  return out;
}

std::vector<std::string> Files(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> out;
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, pattern, &entries);
  for (const auto& e : entries) {
    if (!IsFolder(e)) out.push_back(e.name);
  }
  return out;
}

// A message file's type: "in", or "in_" followed by flag letters.
bool IsMessageName(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string type = name.substr(dot + 1);
  return type == "in" || type.rfind("in_", 0) == 0;
}

bool LeadingDigits(const std::string& name, size_t count) {
  if (name.size() < count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

}  // namespace

bool ZRSmtpFileTools::Resequence(const std::string& folder, const std::string& pattern, uint32_t* sequence) {
  bool ok = true;
  for (const std::string& sub : SubFolders(folder)) ok = Resequence(sub, pattern, sequence) && ok;
  for (const std::string& name : Files(folder, pattern)) {
    if (!IsMessageName(name) || !LeadingDigits(name, 14)) continue;
    std::string from = zr::sys::JoinPath(folder, name);
    // A message is a regular file: a link or a FIFO under a message's name
    // is neither renumbered nor waited on.
    int probe = zr::sys::OpenRegularFile(from);
    if (probe < 0) continue;
    zr::sys::CloseFd(probe);
    ++*sequence;
    char next[64];
    snprintf(next, sizeof next, "%.14s%09u.in", name.c_str(), *sequence);
    std::string to = zr::sys::JoinPath(folder, next);
    if (to == from) continue;
    if (!zr::sys::RenameNoReplace(from, to)) {
      const char* why = errno == EEXIST ? "name taken" : strerror(errno);
      fprintf(stderr, "File %s not renamed\n", from.c_str());
      fprintf(stderr, "  to %s (%s)\n", to.c_str(), why);
      ok = false;
      continue;
    }
    printf("File %s renamed\n", from.c_str());
    printf("  to %s\n", to.c_str());
  }
  return ok;
}

int ZRSmtpFileTools::ResequenceFolderOf(const char* path) {
  std::string text = path;
  size_t slash = text.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? std::string(".") : text.substr(0, slash);
  if (folder.empty()) folder = "/";
  if (!Readable(folder)) return 1;
  uint32_t sequence = 0;
  return Resequence(folder, "*.in*", &sequence) ? 0 : 1;
}

int ZRSmtpFileTools::ResequenceAll() {
  std::string store = ZRGlobalPop3::GetInstance()->m_MailDirectory;
  if (!Readable(store)) return 1;
  uint32_t sequence = 0;
  bool renamed = Resequence(store, "*.*", &sequence);
  printf("Updating Counter %d\n", int(sequence));
  if (!ZRSetUniqueNumberI(ZRGlobalSmtp::GetInstance()->m_CountFilename.c_str(), sequence)) {
    fprintf(stderr, "Unable to write the counter %s\n", ZRGlobalSmtp::GetInstance()->m_CountFilename.c_str());
    return 1;
  }
  return renamed ? 0 : 1;
}

bool ZRSmtpFileTools::Readable(const std::string& folder) {
  std::vector<zr::sys::ListedEntry> entries;
  if (zr::sys::ListDirectory(folder, "*", &entries)) return true;
  fprintf(stderr, "Unable to read folder %s: %s\n", folder.c_str(), strerror(errno));
  return false;
}

int ZRSmtpFileTools::Refresh(const char* path) {
  std::string text = path;
  std::string folder = ".";
  std::string pattern = text;
  size_t cut = text.find_last_of("/\\:");
  if (cut != std::string::npos) {
    folder = cut == 0 ? std::string("/") : text.substr(0, cut);
    pattern = text.substr(cut + 1);
  }
  if (pattern.empty()) pattern = "*.in*";
  if (!Readable(folder)) return 1;
  RefreshTree(folder, pattern);
  return 0;
}

void ZRSmtpFileTools::RefreshTree(const std::string& folder, const std::string& pattern) {
  printf("Setting Date for %s %s\r\n", folder.c_str(), pattern.c_str());
  for (const std::string& sub : SubFolders(folder)) RefreshTree(sub, pattern);
  for (const std::string& name : Files(folder, pattern)) {
    std::string path = zr::sys::JoinPath(folder, name);
    printf(" File : %s\r\n", path.c_str());
    RefreshFile(path);
  }
}

bool ZRSmtpFileTools::RefreshFile(const std::string& path) {
  // Only a regular file is read and dated: never a link's target, never a
  // FIFO that would hold the tool.
  int probe = zr::sys::OpenRegularFile(path);
  if (probe < 0) return false;
  zr::sys::CloseFd(probe);
  ZRMessage message;
  if (!message.LoadHeader(path.c_str())) return false;
  char date[128] = {};
  bool found = message.FindHeaderField("Date: ", date, sizeof date);
  message.FileCloseSafe();
  if (!found || !*date) return false;
  ZRTm record{};
  ZRConvertDate(&record, date);
  struct tm local{};
  local.tm_sec = record.tm_sec;
  local.tm_min = record.tm_min;
  local.tm_hour = record.tm_hour;
  local.tm_mday = record.tm_mday;
  local.tm_mon = record.tm_mon;
  local.tm_year = record.tm_year;
  ZRFile file;
  return file.SetFileUpdateDate(&local, path.c_str());
}
