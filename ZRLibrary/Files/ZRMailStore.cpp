// The mailbox store's entry step (see ZRMailStore.h).
#include "ZRMailStore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>
#include <cstring>
#include <strings.h>
#include <vector>

#include "ZRDirList.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRKernelObjects.h"
#include "ZRMessageUid.h"
#include "ZRRtlCounter.h"
#include "ZRRtlFile.h"
#include "ZRSimpleSecurityAttributes.h"
#include "ZRSys.h"
#include "ZRWholeFile.h"

namespace {

constexpr const char* kCounterMutex = "Global\\ZROva - Counter Mutex";
constexpr int32_t kCounterWaitMs = 60000;

// The counter's named mutex, opened once per process (never closed: used to
// the end). The counter functions take the same mutex again on this thread,
// which the recursive mutex allows.
zr::sys::Handle CounterMutex() {
  static zr::sys::Handle handle = [] {
    zr::sys::Handle h = zr::sys::OpenMutex(kCounterMutex);
    if (!h) {
      const ZRSecurityRecord* security = ZRSimpleSecurityAttributes::GetHandleAttributes();
      h = zr::sys::CreateMutex(security ? &security->attributes : nullptr, false, kCounterMutex);
    }
    return h;
  }();
  return handle;
}

class CounterLock {
 public:
  CounterLock() : m_hMutex(CounterMutex()) {
    if (!m_hMutex) return;
    uint32_t r = zr::sys::WaitForSingleObject(m_hMutex, kCounterWaitMs);
    m_bHeld = r == zr::sys::kWaitObject0 || r == zr::sys::kWaitAbandoned;
  }
  ~CounterLock() {
    if (m_bHeld) zr::sys::ReleaseMutex(m_hMutex);
  }
  CounterLock(const CounterLock&) = delete;
  CounterLock& operator=(const CounterLock&) = delete;
  explicit operator bool() const { return m_bHeld; }

 private:
  zr::sys::Handle m_hMutex;
  bool m_bHeld = false;
};

std::string StatePath(const std::string& folder) { return folder + "/" + ZRMailStore::kStateFile; }

bool ReadState(const std::string& folder, int64_t* validityOut, int64_t* highestOut) {
  std::string text;
  if (!zr::sys::ReadSmallFile(StatePath(folder), text, 4096)) return false;
  long long validity = 0;
  long long highest = 0;
  if (sscanf(text.c_str(), "UIDVALIDITY %lld HIGHESTUID %lld", &validity, &highest) != 2) return false;
  if (validity < 0 || highest < 0) return false;
  *validityOut = validity;
  *highestOut = highest;
  return true;
}

bool WriteState(const std::string& folder, int64_t validity, int64_t highest) {
  char text[96];
  int n = snprintf(text, sizeof text, "UIDVALIDITY %lld\r\nHIGHESTUID %lld\r\n", static_cast<long long>(validity),
                   static_cast<long long>(highest));
  zr::sys::ReplaceOptions options;
  options.tempSuffix = ".new";
  return zr::sys::ReplaceFile(StatePath(folder), options,
                              [&](int fd) { return zr::sys::WriteAll(fd, text, size_t(n)); });
}

int64_t ListingHighest(const std::string& folder) {
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, "*.in*", &entries);
  int64_t highest = 0;
  for (const zr::sys::ListedEntry& e : entries) {
    if (e.attributes & zr::sys::kAttributeDirectory) continue;
    if (!ZRMailStore::IsMessageName(e.name)) continue;
    int64_t uid = ZRMessageUid(e.name.c_str());
    if (uid > highest) highest = uid;
  }
  return highest;
}

// Folders whose state this process has checked against their listing: a
// state file older than a crash may lag behind the files, so each process
// reads the listing once per folder before it trusts the file alone.
bool FirstUse(const std::string& folder) {
  static std::mutex guard;
  static std::set<std::string>* seen = new std::set<std::string>;  // lives to the end
  std::lock_guard<std::mutex> lock(guard);
  return seen->insert(folder).second;
}

// The folder's state, read under the counter lock.
void LoadState(const std::string& folder, int64_t* validity, int64_t* highest) {
  *validity = 0;
  *highest = 0;
  bool known = ReadState(folder, validity, highest);
  if (!known) *validity = zr::sys::Now();
  if (!known || FirstUse(folder)) {
    int64_t listed = ListingHighest(folder);
    if (listed > *highest) *highest = listed;
  }
}

std::string Staged(const std::string& folder) {
  static std::atomic<uint64_t> sequence{0};
  char name[96];
  snprintf(name, sizeof name, "/.enter-%llu-%016llx", static_cast<unsigned long long>(sequence.fetch_add(1)),
           static_cast<unsigned long long>(zr::sys::Random64()));
  return folder + name;
}

}  // namespace

ZRMailStore::ZRMailStore(std::string counterPath) : m_CounterPath(std::move(counterPath)) {}

ZRMailStore::~ZRMailStore() { Flush(); }

bool ZRMailStore::Flush() {
  bool ok = true;
  if (m_Pending.empty()) return ok;
  CounterLock lock;
  for (const auto& [folder, state] : m_Pending) {
    // Another writer may have gone further meanwhile: never write less.
    int64_t validity = 0, highest = 0;
    if (ReadState(folder, &validity, &highest) && highest > state.highest) continue;
    ok = WriteState(folder, state.validity, state.highest) && ok;
  }
  for (const auto& entry : m_Pending) ok = SyncFolder(entry.first) && ok;
  m_Pending.clear();
  return ok;
}

bool ZRMailStore::Publish(const std::string& staged, const std::string& folder, std::string* target, bool defer,
                          const char* type) {
  CounterLock lock;
  if (!lock) {
    errno = ETIMEDOUT;
    return false;
  }
  State state;
  auto pending = m_Pending.find(folder);
  if (pending != m_Pending.end()) {
    state = pending->second;
    int64_t validity = 0, highest = 0;  // another writer's entries count too
    if (ReadState(folder, &validity, &highest) && highest > state.highest) state.highest = highest;
  } else {
    LoadState(folder, &state.validity, &state.highest);
  }
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    char unique[40];
    ZRGetUniqueNumber(unique, sizeof unique, m_CounterPath.c_str());
    int64_t uid = ZRMessageUid(unique);
    if (uid <= state.highest) {
      // The counter is behind this folder (restored, or lost in a crash):
      // move it past the folder and draw again.
      ZRSetUniqueNumberI(m_CounterPath.c_str(), uint32_t(state.highest));
      continue;
    }
    std::string path = folder + "/" + unique + "." + type;
    if (zr::sys::RenameNoReplace(staged, path)) {
      state.highest = uid;
      if (defer)
        m_Pending[folder] = state;
      else
        WriteState(folder, state.validity, state.highest);
      if (target) *target = path;
      return true;
    }
    if (errno != EEXIST) return false;
    state.highest = uid;  // a taken name: that number is used up
  }
  errno = EEXIST;
  return false;
}

bool ZRMailStore::Enter(const std::string& source, const std::string& folder, How how, std::string* target,
                        bool sync, const char* type) {
  bool ok = false;
  if (!type || !IsMessageName(std::string("0.") + type)) {
    errno = EINVAL;
    return false;
  }
  if (how == How::kMove) {
    ok = Publish(source, folder, target, !sync, type);
    if (!ok && errno == EXDEV) how = How::kCopy;
    else if (ok && sync) SyncFolder(folder);
    if (how == How::kMove) return ok;
  }
  // A copy (or a move across file systems): whole and synced under a
  // hidden name first.
  std::string staged = Staged(folder);
  if (!zr::sys::CopyFileBytes(source, staged, true)) return false;
  ok = Publish(staged, folder, target, !sync, type);
  if (!ok) {
    int error = errno;
    ZRDeleteFile(staged.c_str());
    errno = error;
    return false;
  }
  if (sync) SyncFolder(folder);
  if (how == How::kMove) {
    // The move across file systems: the source goes once the copy is safe.
    if (!sync) SyncFolder(folder);
    if (!ZRDeleteFile(source.c_str())) return false;
  }
  return true;
}

int64_t ZRMailStore::HighestUid(const std::string& folder) {
  int64_t validity = 0, highest = 0;
  int64_t listed = ListingHighest(folder);
  if (ReadState(folder, &validity, &highest) && highest > listed) return highest;
  return listed;
}

bool ZRMailStore::IsSafeName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == '*' || c == '?' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::string ZRMailStore::FindFolder(const std::string& parent, std::string_view name) {
  if (!IsSafeName(name)) return {};
  std::string wanted(name);
  std::string exact = parent + "/" + wanted;
  std::vector<zr::sys::ListedEntry> entries;
  // The exact spelling first (the common case costs one look-up).
  if (zr::sys::ListDirectory(parent, wanted, &entries)) {
    for (const zr::sys::ListedEntry& e : entries) {
      if (!(e.attributes & zr::sys::kAttributeDirectory) || (e.attributes & zr::sys::kAttributeReparsePoint))
        continue;
      if (e.name == wanted) return wanted;
    }
    for (const zr::sys::ListedEntry& e : entries) {
      if (!(e.attributes & zr::sys::kAttributeDirectory) || (e.attributes & zr::sys::kAttributeReparsePoint))
        continue;
      if (strcasecmp(e.name.c_str(), wanted.c_str()) == 0) return e.name;
    }
  }
  return wanted;
}

std::string ZRMailStore::MakeFolder(const std::string& parent, std::string_view name) {
  std::string resolved = FindFolder(parent, name);
  if (resolved.empty()) return {};
  std::string path = parent + "/" + resolved;
  if (!zr::sys::MakeSharedFolder(path)) return {};
  return path;
}

bool ZRMailStore::ParseMessageName(std::string_view name, Message* message) {
  if (!IsMessageName(name)) return false;
  size_t dot = name.find('.');
  message->name = std::string(name);
  message->stem = std::string(name.substr(0, dot));
  message->uid = ZRMessageUid(message->name.c_str());
  std::string_view rest = name.substr(dot + 3);  // after ".in"
  message->read = rest.size() >= 5 && strncasecmp(rest.data() + rest.size() - 5, ".read", 5) == 0;
  if (message->read) rest.remove_suffix(5);
  message->flags = rest.empty() ? std::string() : std::string(rest.substr(1));
  return true;
}

bool ZRMailStore::ListMessages(const std::string& folder, std::vector<Message>* messages) {
  messages->clear();
  std::vector<zr::sys::ListedEntry> entries;
  if (!zr::sys::ListDirectory(folder, "*.in*", &entries)) return false;
  for (const zr::sys::ListedEntry& e : entries) {
    if (e.attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)) continue;
    Message m;
    if (!ParseMessageName(e.name, &m)) continue;
    m.size = e.size;
    messages->push_back(std::move(m));
  }
  // By UID (the entry step makes that the order of arrival; sequence
  // numbers must ascend with UIDs), then by name.
  std::sort(messages->begin(), messages->end(), [](const Message& a, const Message& b) {
    if (a.uid != b.uid) return a.uid < b.uid;
    return zr::sys::CompareFileNames(a.name, b.name) < 0;
  });
  return true;
}

std::string ZRMailStore::FindMessage(const std::string& folder, std::string_view stem) {
  if (stem.empty()) return {};
  std::vector<zr::sys::ListedEntry> entries;
  if (!zr::sys::ListDirectory(folder, std::string(stem) + ".in*", &entries)) return {};
  for (const zr::sys::ListedEntry& e : entries) {
    if (e.attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)) continue;
    Message m;
    if (ParseMessageName(e.name, &m) && m.stem == stem) return e.name;
  }
  return {};
}

bool ZRMailStore::RemoveToDone(const std::string& path, const std::string& doneFolder, std::string* target,
                               const std::string& doneName) {
  std::string name = doneName.empty() ? std::string(ZRMessageFileName(path.c_str())) : doneName;
  size_t dot = name.find('.');
  std::string stem = name.substr(0, dot);
  std::string rest = dot == std::string::npos ? std::string() : name.substr(dot);
  for (int n = 0; n <= kMaxDoneNames; ++n) {
    std::string candidate = doneFolder + "/" + (n == 0 ? name : stem + "-" + std::to_string(n) + rest);
    if (zr::sys::RenameNoReplace(path, candidate)) {
      if (target) *target = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

bool ZRMailStore::IsMessageName(std::string_view name) {
  size_t i = 0;
  while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
  if (i == 0) return false;
  std::string_view rest = name.substr(i);
  if (rest.size() < 3 || strncasecmp(rest.data(), ".in", 3) != 0) return false;
  rest.remove_prefix(3);
  if (rest.size() >= 5 && strncasecmp(rest.data() + rest.size() - 5, ".read", 5) == 0)
    rest.remove_suffix(5);
  if (rest.empty()) return true;
  if (rest[0] != '_') return false;
  rest.remove_prefix(1);
  for (char c : rest) {
    if (!strchr("sgdwtSGDWT", c)) return false;
  }
  return true;
}

bool ZRMailStore::SyncFolder(const std::string& folder) { return zr::sys::SyncFolder(folder); }
