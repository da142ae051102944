// Helpers of the spool threads (see ZRSmtpSpool.h).
#include "ZRSmtpSpool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <set>
#include <vector>

#include "ZRFile.h"
#include "ZRFileSync.h"
#include "ZRDirList.h"
#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRGroupFile.h"
#include "ZRSpoolPair.h"
#include "ZRLibTrace.h"
#include "ZRRtlFile.h"
#include "ZRThreadSys.h"
#include "ZRWholeFile.h"

namespace zrsmtp {

std::string SettingPath(const std::string& setting) {
  std::string path = setting;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void CopyText(char* out, size_t capacity, const std::string& text) {
  if (!out || capacity == 0) return;
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  if (n > 0) memcpy(out, text.data(), n);
  out[n] = '\0';
}

bool Exists(const std::string& path) { return !zr::sys::ResolvePath(path).empty(); }

void LogMoveFailure(const char* tag, const std::string& from, const std::string& to) {
  WriteLogDll(__FILE__, __LINE__, "zrsmtp::LogMoveFailure", "%sUnable to move file %s", tag, from.c_str());
  WriteLogDll(__FILE__, __LINE__, "zrsmtp::LogMoveFailure", "                 to file %s", to.c_str());
}

void RunAtOnce(size_t count, size_t threads, const std::function<void(size_t)>& work) {
  if (count == 0) return;
  std::atomic<size_t> next{0};
  auto run = [&work, &next, count] {
    for (size_t i = next++; i < count; i = next++) work(i);
    return 0;
  };
  std::vector<zr::sys::ThreadRef> helpers;
  for (size_t i = 1; i < std::min(threads, count); ++i)
    if (zr::sys::ThreadRef helper = zr::sys::StartThread(run, false)) helpers.push_back(std::move(helper));
  run();
  for (const zr::sys::ThreadRef& helper : helpers) zr::sys::WaitThread(helper, -1);
}

namespace {

std::mutex& HandLock() {
  static std::mutex* lock = new std::mutex;  // used until the last exit
  return *lock;
}

std::set<std::string>& InHand() {
  static std::set<std::string>* names = new std::set<std::string>;
  return *names;
}

std::set<std::string>& QueueHeld() {
  static std::set<std::string>* names = new std::set<std::string>;
  return *names;
}

struct Unsynced {
  std::mutex lock;
  std::set<std::string> folders[2];  // by SyncTier
};

Unsynced& UnsyncedFolders() {
  static Unsynced* unsynced = new Unsynced;  // used until the last exit
  return *unsynced;
}

}  // namespace

void HoldMessage(const std::string& name) {
  std::lock_guard<std::mutex> guard(HandLock());
  InHand().insert(name);
}

void ReleaseMessage(const std::string& name) {
  std::lock_guard<std::mutex> guard(HandLock());
  InHand().erase(name);
}

bool MessageInHand(const std::string& name) {
  std::lock_guard<std::mutex> guard(HandLock());
  return InHand().count(name) > 0;
}

void HoldQueueEntries(const std::string& name) {
  std::lock_guard<std::mutex> guard(HandLock());
  QueueHeld().insert(name);
}

void ReleaseQueueEntries(const std::string& name) {
  std::lock_guard<std::mutex> guard(HandLock());
  QueueHeld().erase(name);
}

bool QueueEntriesHeld(const std::string& name) {
  std::lock_guard<std::mutex> guard(HandLock());
  return QueueHeld().count(name) > 0;
}

namespace {

struct Noted {
  std::mutex lock;
  std::set<std::string> folders;
  bool walkAll = false;
};

Noted& NotedCopies() {
  static Noted* noted = new Noted;  // used until the last exit
  return *noted;
}

}  // namespace

void NoteCopies(const std::set<std::string>& folders, bool walkAll) {
  Noted& n = NotedCopies();
  std::lock_guard<std::mutex> guard(n.lock);
  n.folders.insert(folders.begin(), folders.end());
  n.walkAll = n.walkAll || walkAll;
}

bool TakeNotedCopies(std::set<std::string>* folders) {
  Noted& n = NotedCopies();
  std::lock_guard<std::mutex> guard(n.lock);
  bool some = !n.folders.empty() && !n.walkAll;
  if (some) folders->swap(n.folders);
  n.folders.clear();
  n.walkAll = false;
  return some;
}

void NoteUnsynced(const std::string& folder, SyncTier tier) {
  Unsynced& u = UnsyncedFolders();
  std::lock_guard<std::mutex> guard(u.lock);
  u.folders[tier == SyncTier::kFinal ? 0 : 1].insert(folder);
}

bool AnyUnsynced() {
  Unsynced& u = UnsyncedFolders();
  std::lock_guard<std::mutex> guard(u.lock);
  return !u.folders[0].empty() || !u.folders[1].empty();
}

bool SyncNotedFolders(std::vector<std::string>* failed) {
  Unsynced& u = UnsyncedFolders();
  bool ok = true;
  for (int tier = 0; tier < 2; ++tier) {
    std::vector<std::string> list;
    {
      std::lock_guard<std::mutex> guard(u.lock);
      list.assign(u.folders[tier].begin(), u.folders[tier].end());
      u.folders[tier].clear();
    }
    std::vector<char> synced(list.size(), 1);
    RunAtOnce(list.size(), 8, [&list, &synced](size_t i) {
      synced[i] = zr::sys::SyncFolder(list[i]) || errno == ENOENT || errno == ENOTDIR ? 1 : 0;
    });
    std::lock_guard<std::mutex> guard(u.lock);
    for (size_t i = 0; i < list.size(); ++i) {
      if (synced[i]) continue;
      ok = false;
      u.folders[tier].insert(list[i]);
      if (failed) failed->push_back(list[i]);
    }
    // A folder on the way is synced only once every final folder is.
    if (!ok) return false;
  }
  return ok;
}

std::mutex& MailsOrder() {
  static std::mutex* order = new std::mutex;  // used until the last exit
  return *order;
}

namespace {

bool EndsWith(const std::string& text, const char* end) {
  size_t n = strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

}  // namespace

void RecoverDispatched() {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  std::string received = SettingPath(smtp.m_ReceivedDirectory);
  std::string done = SettingPath(smtp.m_SmtpDoneDirectory);
  // A mark of the machine's run that earlier versions kept: a record holds
  // whatever the machine did since, so it says nothing.
  std::string boot = received + "/.boot";
  if (Exists(boot) && !ZRDeleteFile(boot.c_str()))
    WriteLogDll(__FILE__, __LINE__, "zrsmtp::RecoverDispatched", "DSP: Unable to Remove %s", boot.c_str());
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(received, "*", &entries);
  std::set<std::string> names;
  for (const zr::sys::ListedEntry& e : entries) names.insert(e.name);
  int left = 0;
  for (const zr::sys::ListedEntry& e : entries) {
    if (e.name[0] == '.' || (e.attributes & zr::sys::kAttributeDirectory) || !EndsWith(e.name, ".in")) continue;
    std::string stem = e.name.substr(0, e.name.size() - 3);
    if (names.count(stem + ".rcpt")) continue;
    for (const char* sent : {"", ".sent"}) {
      if (!Exists(done + "/" + stem + "_o.rcpt" + sent)) continue;
      // Recorded: what its treatment made was on disk first.
      std::string from = received + "/" + e.name, to = done + "/" + stem + ".in" + sent;
      if (zr::sys::RenameNoReplace(from, to))
        ++left;
      else
        LogMoveFailure("DSP: ", from, to);
      break;
    }
  }
  if (left > 0)
    WriteLogDll(__FILE__, __LINE__, "zrsmtp::RecoverDispatched",
                "DSP: %d Message(s) Treated Before the Program Ended Left Received", left);
  for (const std::string& name : names)
    if (EndsWith(name, ".rcpt") && name[0] != '.') {
      HoldMessage(name.substr(0, name.size() - 5) + ".in");
      HoldQueueEntries(name.substr(0, name.size() - 5) + ".in");
    }
}

void ClearAbandonedSpool() {
  // The writers' marks decide; a file is marked the moment after it is
  // created, so a second is ample.
  constexpr int64_t kQuietSeconds = 1;
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  ZRSpoolPair::Cleared cleared = ZRSpoolPair::RemoveAbandoned(SettingPath(smtp.m_IncomingDirectory),
                                                               SettingPath(smtp.m_ReceivedDirectory), kQuietSeconds);
  if (cleared.completed + cleared.removed == 0) return;
  WriteLogDll(__FILE__, __LINE__, "zrsmtp::ClearAbandonedSpool",
              "TSM: Incoming: %d message(s) left by a writer that is gone completed, %d removed", cleared.completed,
              cleared.removed);
}

}  // namespace zrsmtp
