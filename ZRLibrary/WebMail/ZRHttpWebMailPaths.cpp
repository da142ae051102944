// Names web mail takes from requests (see ZRHttpWebMailPaths.h).
#include "ZRHttpWebMailPaths.h"

#include <vector>

#include "ZRDirList.h"
#include "ZRFileSys.h"
#include "ZRGlobalPop3.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMailStore.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"

namespace {

// The components of a folder or message text; false for an empty one in
// the middle ("a//b") or one that is not a safe store name.
bool Components(std::string_view text, std::vector<std::string>* parts) {
  while (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    if (!ZRMailStore::IsSafeName(part)) return false;
    parts->emplace_back(part);
    start = end + 1;
  }
  return true;
}

// Walks the folder components below the mailbox, each resolved to its
// spelling on disk; a component that is missing, not a folder or a
// symbolic link refuses.
bool WalkFolders(const std::string& mailboxDir, const std::vector<std::string>& parts, size_t count,
                 std::string* folder, std::string* relative) {
  std::string path = mailboxDir;
  std::string rel;
  for (size_t i = 0; i < count; ++i) {
    std::string found = ZRMailStore::FindFolder(path, parts[i]);
    if (found.empty()) return false;
    std::string next = zr::sys::JoinPath(path, found);
    std::vector<zr::sys::ListedEntry> entries;
    if (!zr::sys::ListDirectory(path, found, &entries) || entries.empty()) return false;
    const zr::sys::ListedEntry& entry = entries.front();
    if (!(entry.attributes & zr::sys::kAttributeDirectory) || (entry.attributes & zr::sys::kAttributeReparsePoint) ||
        zr::sys::IsSymbolicLink(next))
      return false;
    path = next;
    rel += rel.empty() ? found : "/" + found;
  }
  *folder = path;
  if (relative) *relative = rel;
  return true;
}

}  // namespace

bool ZRHttpWebMailPaths::IsReadOnly(const std::string& user) {
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  ZRGenericItem row(&users, users.GetMaxCols());
  return users.FindI(&context, ZRLocalUsersPop3::kColumnUser, user.c_str(), &row, false) &&
         row.GetInt(ZRLocalUsersPop3::kColumnReadOnly) != 0;
}

bool ZRHttpWebMailPaths::Folder(const std::string& mailboxDir, std::string_view text, std::string* folder,
                                std::string* relative) {
  std::vector<std::string> parts;
  if (mailboxDir.empty() || !Components(text, &parts)) return false;
  return WalkFolders(mailboxDir, parts, parts.size(), folder, relative);
}

bool ZRHttpWebMailPaths::Message(const std::string& mailboxDir, std::string_view text, std::string* path,
                                 std::string* relative) {
  std::vector<std::string> parts;
  if (mailboxDir.empty() || !Components(text, &parts) || parts.empty()) return false;
  if (!ZRMailStore::IsMessageName(parts.back())) return false;
  std::string folder, rel;
  if (!WalkFolders(mailboxDir, parts, parts.size() - 1, &folder, &rel)) return false;
  // Message names are digits and flag letters: the name must stand as given.
  std::vector<zr::sys::ListedEntry> entries;
  if (!zr::sys::ListDirectory(folder, parts.back(), &entries)) return false;
  for (const zr::sys::ListedEntry& entry : entries) {
    if (entry.name != parts.back()) continue;
    if (entry.attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)) return false;
    std::string file = zr::sys::JoinPath(folder, entry.name);
    if (zr::sys::IsSymbolicLink(file)) return false;
    *path = file;
    if (relative) *relative = rel.empty() ? entry.name : rel + "/" + entry.name;
    return true;
  }
  return false;
}

bool ZRHttpWebMailPaths::IsTickedName(std::string_view value) { return ZRMailStore::IsMessageName(value); }
