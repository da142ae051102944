// What the exports share (see ZRLibDynInternal.h).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ZRFileSys.h"
#include "ZRGenericHandler.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRLibDynInternal.h"
#include "ZRLibTrace.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMailStore.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRWebResponse.h"

// Gives the exports their trace and log lines, zero-filled text results, a record of which file
// version each table's rows stand for, and the way from a web user to a message file. Load, reload
// and save store a version in one shared map keyed by the table's address; ZRLibDynFileChanged
// compares that entry with the file as it is now. For mail, ZRLibDynMailboxOf must succeed first,
// since ZRLibDynMessagePath builds on the folder it fills in.
void ZRLibDynEnter(const char* name) { WriteTraceDll(__FILE__, __LINE__, name, "%s", name); }

void ZRLibDynLog(const char* function, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  // Text beyond 511 characters is cut.
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The finished line is passed as an argument, so a percent sign inside a user name is not read
  // as a format again.
  WriteLogDll(__FILE__, __LINE__, function, "%s", line);
}

int ZRLibDynPutText(char* buffer, int capacity, std::string_view text, int keep) {
  memset(buffer, 0, size_t(capacity));
  // With capacity 8, keep 20 and a text of 10 characters, keep becomes 7: seven are copied and the
  // eighth byte stays zero as the terminator.
  if (keep > capacity - 1) keep = capacity - 1;
  if (keep <= 0) return 0;
  size_t count = text.size() < size_t(keep) ? text.size() : size_t(keep);
  // A text stops at its first NUL, as the C strings it stands for.
  size_t nul = text.substr(0, count).find('\0');
  if (nul != std::string_view::npos) count = nul;
  memcpy(buffer, text.data(), count);
  return int(count);
}

ZRLibDynServiceWait& ZRLibDynServiceWaits() {
  static ZRLibDynServiceWait waits;
  return waits;
}

// --- file versions of the tables ------------------------------------------------------------

namespace {

// Guards the map only; file versions are read before it is taken, so no disk access happens under
// it.
std::mutex g_VersionsLock;
std::map<const ZRGenericHandler*, zr::sys::FileVersion> g_Versions;

zr::sys::FileVersion VersionOf(ZRGenericHandler& table) {
  zr::sys::FileVersion version;
  zr::sys::GetFileVersion(table.GetFilePath(), &version);  // a missing file: the empty version
  return version;
}

void Remember(ZRGenericHandler& table, const zr::sys::FileVersion& version) {
  std::lock_guard<std::mutex> lock(g_VersionsLock);
  g_Versions[&table] = version;
}

}  // namespace

void ZRLibDynRememberFile(ZRGenericHandler& table) { Remember(table, VersionOf(table)); }

bool ZRLibDynFileChanged(ZRGenericHandler& table) {
  zr::sys::FileVersion now = VersionOf(table);
  std::lock_guard<std::mutex> lock(g_VersionsLock);
  auto found = g_Versions.find(&table);
  // Any difference counts, not just a newer file.
  return found == g_Versions.end() || !(found->second == now);
}

bool ZRLibDynLoad(ZRGenericHandler& table, ZRGenericHandlerContext* context) {
  // The version before the read: a file that changes meanwhile counts as
  // changed at the next check, never as read.
  zr::sys::FileVersion version = VersionOf(table);
  bool loaded = table.Load(context);
  // After a failed read the old entry stays, so the next check still reports the change.
  if (loaded) Remember(table, version);
  return loaded;
}

bool ZRLibDynSaveNow(ZRGenericHandler& table, ZRGenericHandlerContext* context) {
  bool saved = table.SaveIfModified(context, true, __FILE__, __LINE__);
  // Taken after the write, because saving changes the file itself and would otherwise look like
  // another program's change.
  if (saved) ZRLibDynRememberFile(table);
  return saved;
}

// False also when the reload failed, so a caller cannot tell that from an unchanged file.
bool ZRLibDynReloadIfChanged(ZRGenericHandler& table, ZRGenericHandlerContext* context) {
  if (table.RunsRemotely() || !ZRLibDynFileChanged(table)) return false;
  return ZRLibDynReload(table, context);
}

bool ZRLibDynReload(ZRGenericHandler& table, ZRGenericHandlerContext* context) {
  // The version before the read, as ZRLibDynLoad takes it.
  zr::sys::FileVersion version = VersionOf(table);
  bool loaded = table.Reload(context);
  if (loaded) Remember(table, version);
  return loaded;
}

// --- the user's mailbox ---------------------------------------------------------------------

bool ZRLibDynMailboxOf(const char* user, bool create, ZRLibDynMailbox* out) {
  *out = ZRLibDynMailbox();
  if (!user || !*user) return false;
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  int32_t row = users.FindI(&context, ZRLocalUsersPop3::kColumnUser, user);
  if (row >= 0) {
    out->hasRow = true;
    out->storedUser = users.Get(&context, row, ZRLocalUsersPop3::kColumnUser);
    out->name = users.Get(&context, row, ZRLocalUsersPop3::kColumnMailbox);
    out->readOnly = users.GetInt(&context, row, ZRLocalUsersPop3::kColumnReadOnly) != 0;
    // An empty cell is the user's own mailbox, never the store's root.
    if (out->name.empty()) out->name = out->storedUser;
  } else {
    out->name = user;
  }
  // Checks the name from the row as well as the request's own text, before either becomes part of
  // a path. On false the name and row fields may already be set, while folder is still empty.
  if (!ZRMailStore::IsSafeName(out->name)) return false;
  const std::string& root = ZRGlobalPop3::GetInstance()->m_MailDirectory;
  out->folder = create ? ZRMailStore::MakeFolder(root, out->name)
                       : zr::sys::JoinPath(root, ZRMailStore::FindFolder(root, out->name));
  return !out->folder.empty();
}

bool ZRLibDynMessagePath(const ZRLibDynMailbox& mailbox, const char* folder, const char* message,
                         std::string* path, std::string* relative) {
  std::string folderText = folder ? folder : "";
  std::string messageText = message ? message : "";
  // Refuses ".." anywhere in either text, even inside a name such as "a..b".
  for (const std::string* text : {&folderText, &messageText})
    if (text->find("..") != std::string::npos || text->find(':') != std::string::npos) return false;
  if (messageText.empty()) return false;
  while (!folderText.empty() && (folderText.back() == '/' || folderText.back() == '\\')) folderText.pop_back();
  // Folder "Sent//" and message "7.eml" give "Sent/7.eml"; an empty folder leaves the message name
  // alone, without a leading slash.
  std::string joined = folderText.empty() ? messageText : folderText + "/" + messageText;
  return ZRHttpWebMailPaths::Message(mailbox.folder, joined, path, relative);
}

ZRHttpWebMailSink ZRLibDynSink(ZRWebResponse* response) {
  // The sink keeps the bare pointer, so the response must outlive it; with a null response every
  // write returns false.
  return [response](std::string_view text) { return response && response->Write(text); };
}
