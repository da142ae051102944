// The mailbox store's entry step (see ZRMailStore.h).
#include "ZRFile.h"
#include "ZRLockWaitCheck.h"
#include "ZRMailStore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <cstring>
#include <strings.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "ZRAppendFile.h"
#include "ZRCounterLock.h"
#include "ZRDirList.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRGroupFile.h"
#include "ZRMessageUid.h"
#include "ZRRtlCounter.h"
#include "ZRRtlFile.h"
#include "ZRSharedMapGuard.h"
#include "ZRSys.h"
#include "ZRWholeFile.h"
#include "ZRWorkPool.h"

namespace {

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

// Writes the state without ever lowering what another writer recorded:
// writers of the file take turns (ReplaceFile), so reading the present
// state and writing the merged one is a single step among them, and the
// counter's lock need not be held across the sync. The UIDVALIDITY already
// recorded stays.
bool MergeState(const std::string& folder, int64_t validity, int64_t highest) {
  zr::sys::ReplaceOptions options;
  options.tempSuffix = ".new";
  return zr::sys::ReplaceFile(StatePath(folder), options, [&](int fd) {
    int64_t recordedValidity = 0, recordedHighest = 0;
    if (ReadState(folder, &recordedValidity, &recordedHighest)) {
      if (recordedValidity > 0) validity = recordedValidity;
      if (recordedHighest > highest) highest = recordedHighest;
    }
    char text[96];
    int n = snprintf(text, sizeof text, "UIDVALIDITY %lld\r\nHIGHESTUID %lld\r\n", static_cast<long long>(validity),
                     static_cast<long long>(highest));
    return zr::sys::WriteAll(fd, text, size_t(n));
  });
}

int64_t ListingHighest(const std::string& folder) {
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectoryNames(folder, "*.in*", &entries);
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

int64_t FreshValidity(const std::string& parent);
std::string ParentOf(const std::string& path);
void NoteLeft(const std::string& path);

// The highest number this process drew from a counter file; used under the
// counter's lock only.
int64_t& LastDrawn(const std::string& counterPath) {
  static std::map<std::string, int64_t>* drawn = new std::map<std::string, int64_t>;  // lives to the end
  return (*drawn)[counterPath];
}

// The folder's state, read under the counter lock; *unsaved tells that the
// folder had no state file yet (its fresh UIDVALIDITY must be written).
void LoadState(const std::string& folder, int64_t* validity, int64_t* highest, bool* unsaved) {
  *validity = 0;
  *highest = 0;
  bool known = ReadState(folder, validity, highest);
  *unsaved = !known;
  if (!known) *validity = FreshValidity(ParentOf(folder));
  if (!known || FirstUse(folder)) {
    int64_t listed = ListingHighest(folder);
    if (listed > *highest) *highest = listed;
  }
}

// The counter's last value, and how near it a folder's highest UID may
// lie before the folder starts afresh rather than moving the counter there.
constexpr int64_t kLastUid = ZR_UNIQUE_NUMBER_MAX;
constexpr int64_t kHeadroom = kLastUid / 10;

// A folder whose highest UID leaves the counter no room above it (the
// counter wrapped, or a name the store never gave stands there) starts
// afresh: a new UIDVALIDITY first (synced, so no reader takes the lower
// numbers that follow for the old ones), then every message renamed in
// its order to a fresh number (its flags and ending kept, never
// replacing), then the state with the highest of them; the recent floor
// starts again. A crash in between only repeats it at the next entry.
// Under the counter lock; the counter itself is moved only to the start
// when the folder's messages would not fit below its end.
bool Renumber(const std::string& folder, const std::string& counterPath, int64_t* validity, int64_t* highest) {
  std::vector<zr::sys::ListedEntry> entries;
  if (!zr::sys::ListDirectoryNames(folder, "*.in*", &entries)) return false;
  std::vector<std::pair<int64_t, std::string>> messages;
  for (const zr::sys::ListedEntry& e : entries) {
    if (e.attributes & zr::sys::kAttributeDirectory) continue;
    if (ZRMailStore::IsMessageName(e.name)) messages.emplace_back(ZRMessageUid(e.name.c_str()), e.name);
  }
  std::sort(messages.begin(), messages.end());
  *validity = FreshValidity(ParentOf(folder));
  if (!WriteState(folder, *validity, 0) || !ZRMailStore::SyncFolder(folder)) return false;
  unlink((folder + "/" + ZRMailStore::kRecentFile).c_str());
  if (int64_t(ZRGetUniqueNumberI(counterPath.c_str(), false)) + int64_t(messages.size()) >= kLastUid - kHeadroom)
    (void)ZRSetUniqueNumberI(counterPath.c_str(), 0);
  int64_t last = 0;
  for (const auto& [uid, name] : messages) {
    bool moved = false;
    for (int draw = 0; draw < ZRMailStore::kMaxDraws && !moved; ++draw) {
      char unique[40];
      ZRGetUniqueNumber(unique, sizeof unique, counterPath.c_str());
      std::string renamed = std::string(unique) + name.substr(ZRMailStore::kStemLength);
      moved = zr::sys::RenameNoReplace(folder + "/" + name, folder + "/" + renamed);
      if (moved) last = ZRMessageUid(unique);
      else if (errno != EEXIST) return false;
    }
    if (!moved) return false;
  }
  *highest = last;
  ZRMailStore::NoteChange(folder);
  return WriteState(folder, *validity, last) && ZRMailStore::SyncFolder(folder);
}

std::string Staged(const std::string& folder) {
  static std::atomic<uint64_t> sequence{0};
  char name[96];
  snprintf(name, sizeof name, "/.enter-%llu-%016llx", static_cast<unsigned long long>(sequence.fetch_add(1)),
           static_cast<unsigned long long>(zr::sys::Random64()));
  return folder + name;
}

// The shared table of change counts: slots of 64-bit counts in a file of
// the run folder mapped by every process; null when it cannot be had.
constexpr size_t kChangeSlots = 4096;
constexpr const char* kChangeTable = "mailstore.changes";

std::atomic<uint64_t>* ChangeTable() {
  static std::atomic<uint64_t>* table = []() -> std::atomic<uint64_t>* {
    std::string path = zr::sys::JoinPath(zr::sys::RunDir(), kChangeTable);
    zr::sys::MakeSharedFolder(zr::sys::RunDir());
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0660);
    if (fd < 0) return nullptr;
    size_t bytes = kChangeSlots * sizeof(uint64_t);
    struct stat st;
    // Growing only: another process may have mapped it already (a shorter
    // file is extended with zeros, a longer one left as it is).
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        (size_t(st.st_size) < bytes && ftruncate(fd, off_t(bytes)) != 0)) {
      close(fd);
      return nullptr;
    }
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      close(fd);
      return nullptr;
    }
    // Another member of the group may cut the file short: the counts then
    // go on in a private copy (the descriptor stays open for its bytes).
    zr::sys::GuardSharedMapping(map, bytes, fd, path, std::string("table ") + kChangeTable);
    return static_cast<std::atomic<uint64_t>*>(map);
  }();
  return table;
}

// The slot of a folder: by its path without doubled or trailing slashes.
size_t ChangeSlot(const std::string& folder) {
  size_t end = folder.size();
  while (end > 1 && folder[end - 1] == '/') --end;
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < end; ++i) {
    if (folder[i] == '/' && i > 0 && folder[i - 1] == '/') continue;
    h = (h ^ static_cast<unsigned char>(folder[i])) * 1099511628211ull;
  }
  return size_t(h % kChangeSlots);
}

}  // namespace

uint64_t ZRMailStore::ChangeCount(const std::string& folder) {
  std::atomic<uint64_t>* table = ChangeTable();
  // Counted from 1, so 0 says only that there is no table.
  return table ? table[ChangeSlot(folder)].load() + 1 : 0;
}

void ZRMailStore::NoteChange(const std::string& folder) {
  if (std::atomic<uint64_t>* table = ChangeTable()) table[ChangeSlot(folder)].fetch_add(1);
}

bool ZRMailStore::SharesChangeCount(const std::string& a, const std::string& b) {
  return ChangeSlot(a) == ChangeSlot(b);
}

ZRMailStore::ZRMailStore(std::string counterPath) : m_CounterPath(std::move(counterPath)) {}

// A caller that must know whether its entries reached the disk flushes
// itself; this is the last chance for those that did not.
ZRMailStore::~ZRMailStore() { (void)Flush(); }

bool ZRMailStore::Flush() { return Flush(nullptr); }

bool ZRMailStore::Flush(std::vector<std::string>* unsynced) {
  bool ok = true;
  if (m_Pending.empty()) return ok;
  // Another writer may have gone further meanwhile: never write less.
  for (const auto& [folder, state] : m_Pending)
    if (state.unsaved) ok = MergeState(folder, state.validity, state.highest) && ok;
  for (const auto& entry : m_Pending) {
    if (unsynced)
      unsynced->push_back(entry.first);
    else
      ok = SyncFolder(entry.first) && ok;
  }
  m_Pending.clear();
  return ok;
}

bool ZRMailStore::Publish(const std::string& staged, const std::string& folder, std::string* target, bool defer,
                          const char* type) {
  ZRCounterLock lock;
  if (!lock) {
    errno = ETIMEDOUT;
    return false;
  }
  State state;
  auto pending = m_Pending.find(folder);
  if (pending != m_Pending.end()) {
    state = pending->second;
    int64_t validity = 0, highest = 0;  // another writer's entries count too
    if (ReadState(folder, &validity, &highest)) {
      if (validity != state.validity && validity > 0) {
        // Another writer started the folder afresh meanwhile.
        state.validity = validity;
        state.highest = highest;
      } else if (highest > state.highest) {
        state.highest = highest;
      }
    }
  } else {
    LoadState(folder, &state.validity, &state.highest, &state.unsaved);
  }
  int64_t& lastDrawn = LastDrawn(m_CounterPath);
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    char unique[40];
    ZRGetUniqueNumber(unique, sizeof unique, m_CounterPath.c_str());
    int64_t uid = ZRMessageUid(unique);
    if (uid <= lastDrawn && !(lastDrawn >= kLastUid - kHeadroom && uid < kHeadroom)) {
      // The counter went back while this process ran (its file lost or
      // restored): the state file need not hold the folder's newest
      // entries, so the listing decides, and the counter moves past every
      // number this process drew.
      state.highest = std::max({state.highest, lastDrawn, ListingHighest(folder)});
    } else {
      // Higher, or wrapped from its end to its start (the listing holds
      // the folder's highest, which the state file need not).
      if (uid <= lastDrawn) state.highest = std::max(state.highest, ListingHighest(folder));
      lastDrawn = uid;
    }
    if (uid <= state.highest) {
      if (state.highest < kLastUid - kHeadroom) {
        // The counter is behind this folder (restored, or lost in a crash):
        // move it past the folder and draw again.
        ZRSetUniqueNumberI(m_CounterPath.c_str(), uint32_t(state.highest));
        continue;
      }
      // No room above the folder: it starts afresh, and the counter stays
      // where it is (a name near its end never drags every mailbox there).
      if (!Renumber(folder, m_CounterPath, &state.validity, &state.highest)) return false;
      lastDrawn = state.highest;
      state.unsaved = false;
      m_Pending.erase(folder);
      continue;
    }
    std::string path = folder + "/" + unique + "." + type;
    if (zr::sys::RenameNoReplace(staged, path)) {
      NoteChange(folder);
      state.highest = uid;
      if (target) *target = path;
      if (defer) {
        m_Pending[folder] = state;
        return true;
      }
      // The new highest UID stands in the folder's listing; the state file
      // is written only for a folder that had none (its UIDVALIDITY), and
      // outside the lock every entry of the installation waits on (the
      // file's writers merge). A message leaving the folder records its
      // UID first (RecordLeaving).
      lock.Release();
      if (state.unsaved) MergeState(folder, state.validity, state.highest);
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
  // The type must make a message name of a 23-digit stem ("in", "in_" and
  // flag letters).
  if (!type || !IsMessageName(std::string(23, '0') + "." + type)) {
    errno = EINVAL;
    return false;
  }
  // A message moved out of a mailbox folder leaves it like any other.
  const bool moving = how == How::kMove;
  if (moving && !RecordLeaving(source)) return false;
  if (moving) {
    ok = Publish(source, folder, target, !sync, type);
    if (ok) NoteChange(ParentOf(source));
    if (ok) NoteLeft(source);
    // The message stands in the folder; an entry the folder's sync does
    // not cover is not sure to outlive a crash, and its caller hears so.
    if (ok && sync && !SyncFolder(folder)) return false;
    // Across file systems the move is a copy, then the source goes (below).
    if (ok || errno != EXDEV) return ok;
  }
  // A copy (or a move across file systems): whole and synced under a
  // hidden name first.
  std::string staged = Staged(folder);
  if (!zr::sys::CopyFileBytes(source, staged, true)) return false;
  ok = Publish(staged, folder, target, !sync, type);
  if (!ok) {
    ZRDropFile(staged, "ZRMailStore::Enter");
    return false;
  }
  // A copy the folder's sync does not cover may not outlive a crash: the
  // caller keeps its source (at worst the message comes twice).
  if ((sync || moving) && !SyncFolder(folder)) return false;
  if (moving) {
    // The move across file systems: the source goes once the copy is safe
    // (left behind, it would be delivered again at every pass).
    if (!ZRDeleteFile(source.c_str())) return false;
    NoteChange(ParentOf(source));
    NoteLeft(source);
  }
  return true;
}

int64_t ZRMailStore::HighestUid(const std::string& folder) {
  int64_t validity = 0, highest = 0;
  int64_t listed = ListingHighest(folder);
  if (ReadState(folder, &validity, &highest) && highest > listed) return highest;
  return listed;
}

int64_t ZRMailStore::NextUid(const std::string& folder, const std::vector<Message>& listing) {
  int64_t highest = 0;
  for (const Message& m : listing) highest = std::max(highest, m.uid);
  return NextUid(folder, highest);
}

int64_t ZRMailStore::NextUid(const std::string& folder, int64_t highestListed) {
  int64_t validity = 0, highest = 0;
  if (!ReadState(folder, &validity, &highest)) highest = 0;
  return std::max(highest, highestListed) + 1;
}

namespace {

std::string RecentPath(const std::string& folder) { return folder + "/" + ZRMailStore::kRecentFile; }

// The highest recent floor this process read or wrote per folder (a
// lower bound of the file's: floors only grow), with the UIDVALIDITY of
// the folder it belongs to: a folder removed or renamed and made again
// under the same path starts again from 0 with a fresh validity, and its
// old floor must not hide its new messages. Bounded: forgotten whole when
// it holds too many folders.
constexpr size_t kKnownFloors = 4096;
std::mutex g_floorsLock;

struct KnownFloorEntry {
  int64_t validity = 0;
  int64_t floor = 0;
};

std::unordered_map<std::string, KnownFloorEntry>& KnownFloors() {
  static auto* floors = new std::unordered_map<std::string, KnownFloorEntry>;  // lives to the end
  return *floors;
}

// -1 when nothing is known of the folder under that validity.
int64_t KnownFloor(const std::string& folder, int64_t validity) {
  if (validity <= 0) return -1;
  std::lock_guard<std::mutex> lock(g_floorsLock);
  auto it = KnownFloors().find(folder);
  return it == KnownFloors().end() || it->second.validity != validity ? -1 : it->second.floor;
}

void LearnFloor(const std::string& folder, int64_t validity, int64_t floor) {
  if (validity <= 0) return;
  std::lock_guard<std::mutex> lock(g_floorsLock);
  auto& floors = KnownFloors();
  if (floors.size() >= kKnownFloors && !floors.count(folder)) floors.clear();
  KnownFloorEntry& known = floors[folder];
  if (known.validity != validity) known = KnownFloorEntry{validity, floor};
  known.floor = std::max(known.floor, floor);
}

int64_t ReadRecent(const std::string& folder, int64_t validity) {
  std::string text;
  long long floor = 0;
  if (!zr::sys::ReadSmallFile(RecentPath(folder), text, 256) || sscanf(text.c_str(), "RECENTUID %lld", &floor) != 1 ||
      floor < 0)
    return 0;
  LearnFloor(folder, validity, floor);
  return floor;
}

}  // namespace

int64_t ZRMailStore::RecentFloor(const std::string& folder, int64_t highest, int64_t validity) {
  int64_t known = KnownFloor(folder, validity);
  if (known >= highest) return known;
  return ReadRecent(folder, validity);
}

int64_t ZRMailStore::ClaimRecent(const std::string& folder, int64_t highest, int64_t validity) {
  // The common case, nothing new since the last claim, reads and writes
  // nothing else (nothing at all once this process knows the floor).
  int64_t known = KnownFloor(folder, validity);
  if (known >= highest) return known;
  int64_t before = ReadRecent(folder, validity);
  if (before >= highest) return before;
  bool written = false;
  int fd = zr::sys::OpenRegularFileFor(RecentPath(folder), O_RDWR | O_CREAT, 0660);
  // The claims' file lock lasts until the file is closed below.
  zr::sys::SuiteLockScope claims("recent claims file lock");
  if (fd >= 0 && zr::sys::FlockWithin(fd, zr::sys::kKeptFileLockWaitMs)) {
    // Read again within the claims' turn: another session may have claimed
    // meanwhile. The floor only grows, so the text never gets shorter.
    before = ReadRecent(folder, validity);
    char text[48];
    int n = snprintf(text, sizeof text, "RECENTUID %lld\r\n", static_cast<long long>(std::max(before, highest)));
    written = pwrite(fd, text, size_t(n), 0) == n && ftruncate(fd, n) == 0;
  }
  if (fd >= 0) close(fd);
  // Known only once written: a floor that could not be recorded is claimed
  // again by a later session (see the header).
  if (written) LearnFloor(folder, validity, std::max(before, highest));
  return before;
}

bool ZRMailStore::IsSafeName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == '*' || c == '?' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool ZRMailStore::IsAccountName(std::string_view name, std::string_view newsFolder) {
  // Names an account may never take: the store's own folders and the
  // mailboxes the SMTP side files refused mail into.
  static constexpr std::string_view kReserved[] = {"Pop3Done", "SPAM", "SPAMSA", "VIRUSREPLY", "REFUSED", "BANNED"};
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
  };
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '@' || c == '+' || c == '-';
    if (!ok) return false;
  }
  if (!newsFolder.empty() && same(name, newsFolder)) return false;
  for (std::string_view reserved : kReserved)
    if (same(name, reserved)) return false;
  // "<folder>-Archives" is where archive rows file old mail (beside its
  // folder, or under an archive folder): an account of that name would
  // read another's archive.
  constexpr std::string_view kArchives = "-Archives";
  if (name.size() >= kArchives.size() && same(name.substr(name.size() - kArchives.size()), kArchives)) return false;
  return true;
}

std::string ZRMailStore::FindFolder(const std::string& parent, std::string_view name) {
  if (!IsSafeName(name)) return {};
  std::string wanted(name);
  std::string exact = parent + "/" + wanted;
  // The exact spelling first (the common case costs one look-up, and no
  // read of the parent).
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return wanted;
  std::vector<zr::sys::ListedEntry> entries;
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

std::string ZRMailStore::RuleFolder(const std::string& root, std::string_view relative) {
  std::string text(relative);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (root.empty() || text.empty() || text[0] == '/' || (text.size() >= 2 && text[1] == ':')) return {};
  std::string folder = root;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string_view name = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    std::string resolved = FindFolder(folder, name);
    if (resolved.empty()) return {};  // ".", "..", a dot-name, a control character
    std::string path = folder + "/" + resolved;
    // Only a folder of the tree itself: a link (or a file) there is never
    // gone through, whoever left it.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 ? !S_ISDIR(st.st_mode) : !zr::sys::MakeSharedFolder(path)) return {};
    folder = path;
  }
  return folder == root ? std::string() : folder;
}

namespace {

constexpr char kLetters[] = "sgdwt";  // in the order of the bits from kSeen up

// The type of a message name after its stem: letters (bits) and ".read";
// false when it breaks the grammar.
bool ParseType(std::string_view rest, unsigned* flags) {
  if (rest.size() < 3 || strncasecmp(rest.data(), ".in", 3) != 0) return false;
  rest.remove_prefix(3);
  unsigned bits = 0;
  if (rest.size() >= 5 && strncasecmp(rest.data() + rest.size() - 5, ".read", 5) == 0) {
    rest.remove_suffix(5);
    bits |= ZRMailStore::kDeleted;
  }
  if (rest.empty()) {
    if (!(bits & ZRMailStore::kDeleted)) bits |= ZRMailStore::kRecent;
    *flags = bits;
    return true;
  }
  if (rest[0] != '_') return false;
  rest.remove_prefix(1);
  unsigned seen = 0;
  for (char c : rest) {
    const char* at = strchr(kLetters, c | 0x20);
    if (c == 0 || !at) return false;
    unsigned bit = ZRMailStore::kSeen << (at - kLetters);
    if (seen & bit) return false;
    seen |= bit;
  }
  *flags = bits | seen;
  return true;
}

bool HasStem(std::string_view name) {
  if (name.size() <= ZRMailStore::kStemLength) return false;
  for (size_t i = 0; i < ZRMailStore::kStemLength; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

bool IsFolder(const zr::sys::ListedEntry& e) {
  return (e.attributes & zr::sys::kAttributeDirectory) && !(e.attributes & zr::sys::kAttributeReparsePoint);
}

// A fresh UIDVALIDITY for a folder of parent: above every value given out
// there before and at least the present time. Under the counter lock.
int64_t FreshValidity(const std::string& parent) {
  std::string path = parent + "/" + ZRMailStore::kValidityFile;
  std::string text;
  long long last = 0;
  if (zr::sys::ReadSmallFile(path, text, 64)) last = atoll(text.c_str());
  int64_t value = zr::sys::Now();
  if (value <= last) value = last + 1;
  char line[32];
  int n = snprintf(line, sizeof line, "%lld\r\n", static_cast<long long>(value));
  zr::sys::ReplaceOptions options;
  options.tempSuffix = ".new";
  // Unrecorded, the value still only grows with the clock: only a second
  // new folder within the same second could meet it again.
  (void)zr::sys::ReplaceFile(path, options, [&](int fd) { return zr::sys::WriteAll(fd, line, size_t(n)); });
  return value;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void CollectFolders(const std::string& dir, const std::string& prefix, int depth, std::vector<std::string>* out) {
  if (depth > 32) return;
  // A folder whose link count shows it holds no folder is not read at
  // all (a LIST walks past an INBOX of 100,000 messages with one look);
  // elsewhere names and types alone, without a look at each file.
  if (depth > 0 && zr::sys::HoldsNoFolder(dir)) return;
  std::vector<zr::sys::ListedEntry> entries;
  if (!zr::sys::ListDirectoryNames(dir, "*", &entries)) return;
  for (const zr::sys::ListedEntry& e : entries) {
    if (!IsFolder(e) || e.name.empty() || e.name[0] == '.') continue;
    std::string name = prefix.empty() ? e.name : prefix + "/" + e.name;
    out->push_back(name);
    CollectFolders(dir + "/" + e.name, name, depth + 1, out);
  }
}

}  // namespace

bool ZRMailStore::IsMessageName(std::string_view name) {
  unsigned flags = 0;
  return HasStem(name) && ParseType(name.substr(kStemLength), &flags);
}

unsigned ZRMailStore::FlagsOf(std::string_view name) {
  unsigned flags = 0;
  if (!HasStem(name) || !ParseType(name.substr(kStemLength), &flags)) return 0;
  return flags;
}

std::string ZRMailStore::FlagText(unsigned flags) {
  static const char* const kNames[] = {"\\Recent", "\\Seen", "\\Flagged", "\\Deleted", "\\Answered", "\\Draft"};
  std::string text;
  for (unsigned i = 0; i < 6; ++i) {
    if (!(flags & (1u << i))) continue;
    if (!text.empty()) text += ' ';
    text += kNames[i];
  }
  return text;
}

std::string ZRMailStore::TypeFor(unsigned flags) {
  std::string type = "in_";
  for (unsigned i = 0; i < 5; ++i) {
    if (flags & (kSeen << i)) type += kLetters[i];
  }
  return type;
}

std::string_view ZRMailStore::Stem(std::string_view name) {
  return IsMessageName(name) ? name.substr(0, kStemLength) : std::string_view();
}

bool ZRMailStore::ParseMessageName(std::string_view name, Message* message) {
  unsigned bits = 0;
  if (!HasStem(name) || !ParseType(name.substr(kStemLength), &bits)) return false;
  message->name = std::string(name);
  message->stem = std::string(name.substr(0, kStemLength));
  message->uid = ZRMessageUid(message->name.c_str());
  message->bits = bits;
  std::string_view rest = name.substr(kStemLength + 3);  // after ".in"
  message->read = rest.size() >= 5 && strncasecmp(rest.data() + rest.size() - 5, ".read", 5) == 0;
  if (message->read) rest.remove_suffix(5);
  message->flags = rest.empty() ? std::string() : std::string(rest.substr(1));
  return true;
}

namespace {

// Orders a listing by UID (the entry step makes that the order of arrival;
// sequence numbers must ascend with UIDs), then by name: through a table
// of small keys, so a large listing is moved once.
void SortByUid(std::vector<ZRMailStore::Message>* messages) {
  std::vector<std::pair<int64_t, uint32_t>> keys;
  keys.reserve(messages->size());
  for (size_t i = 0; i < messages->size(); ++i) keys.emplace_back((*messages)[i].uid, uint32_t(i));
  const std::vector<ZRMailStore::Message>& m = *messages;
  std::sort(keys.begin(), keys.end(), [&m](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return zr::sys::CompareFileNames(m[a.second].name, m[b.second].name) < 0;
  });
  std::vector<ZRMailStore::Message> sorted;
  sorted.reserve(messages->size());
  for (const auto& key : keys) sorted.push_back(std::move((*messages)[key.second]));
  messages->swap(sorted);
}

}  // namespace

namespace {

// The names of a folder's messages, one block of NUL-ended names, read as
// ListMessages reads them without sizes (see there).
bool ReadNames(const std::string& folder, std::string* names) {
  auto collect = [names](const char* name, uint32_t attributes) {
    if (attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)) return;
    names->append(name);
    names->push_back('\0');
  };
  // A directory read while files are renamed into it may return a later
  // one and miss an earlier one. A read of names during which the folder
  // provably did not change needs no lock; otherwise it is read again
  // under the counter's lock, where no entry is published, so the listing
  // never shows a UID with a lower one missing.
  bool unchanged = false;
  if (!zr::sys::ForEachName(folder, "*.in*", collect, &unchanged)) return false;
  if (unchanged) return true;
  names->clear();
  ZRCounterLock lock;
  return zr::sys::ForEachName(folder, "*.in*", collect);
}

// The names of a block in UID order (then by name).
struct NameKey {
  int64_t uid;
  const char* name;
};
std::vector<NameKey> SortedNames(const std::string& names) {
  std::vector<NameKey> keys;
  keys.reserve(size_t(std::count(names.begin(), names.end(), '\0')));
  for (size_t at = 0; at < names.size(); at += strlen(names.data() + at) + 1)
    keys.push_back({ZRMessageUid(names.data() + at), names.data() + at});
  std::sort(keys.begin(), keys.end(), [](const NameKey& a, const NameKey& b) {
    if (a.uid != b.uid) return a.uid < b.uid;
    return zr::sys::CompareFileNames(a.name, b.name) < 0;
  });
  return keys;
}

}  // namespace

bool ZRMailStore::ListItems(const std::string& folder, std::vector<Item>* out) {
  out->clear();
  std::string names;
  if (!ReadNames(folder, &names)) return false;
  std::vector<NameKey> keys = SortedNames(names);
  out->reserve(keys.size());
  Item item;
  for (const NameKey& key : keys)
    if (Item::FromName(key.name, &item)) out->push_back(item);
  return true;
}

bool ZRMailStore::ListMessages(const std::string& folder, std::vector<Message>* out, bool sizes) {
  out->clear();
  std::vector<zr::sys::ListedEntry> entries;
  std::string names;  // names only: one block of NUL-ended names
  if (!sizes) {
    if (!ReadNames(folder, &names)) return false;
  } else {
    ZRCounterLock lock;
    if (!zr::sys::ListDirectory(folder, "*.in*", &entries)) return false;
  }
  if (sizes) {
    out->reserve(entries.size());
    for (const zr::sys::ListedEntry& e : entries) {
      if (e.attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)) continue;
      Message m;
      if (!ParseMessageName(e.name, &m)) continue;
      m.size = e.size;
      out->push_back(std::move(m));
    }
  } else {
    // Ordered by small keys first, then parsed once, in order, into place.
    std::vector<NameKey> keys = SortedNames(names);
    out->reserve(keys.size());
    for (const NameKey& key : keys) {
      Message m;
      if (ParseMessageName(key.name, &m)) out->push_back(std::move(m));
    }
    return true;
  }
  SortByUid(out);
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

bool ZRMailStore::ChangeFlags(const std::string& folder, std::string_view stem, unsigned add, unsigned remove,
                              Message* result, std::string_view knownName, bool* renamed) {
  if (renamed) *renamed = false;
  // The name the caller knows is tried first (no look through the folder):
  // a rename from it that finds it gone looks for the present name.
  std::string known;
  if (!knownName.empty() && Stem(knownName) == stem) known = std::string(knownName);
  // Read, modify, rename; a rename that finds the name gone lost a race
  // with another session's rename, so the present name is read again.
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    Message m;
    std::string name = attempt == 0 && !known.empty() ? known : FindMessage(folder, stem);
    if (name.empty() || !ParseMessageName(name, &m)) {
      errno = ENOENT;
      return false;
    }
    unsigned stored = m.bits & kStoredFlags;
    // ".read" (POP3's mark) shows as \Deleted without the letter.
    if (m.read && m.flags.find_first_of("dD") == std::string::npos) stored &= ~unsigned(kDeleted);
    unsigned wanted = ((stored | add) & ~remove) & kStoredFlags;
    if (wanted == stored) {
      // Nothing to rename: the name the caller knew must still stand.
      if (attempt == 0 && !known.empty() && !zr::sys::FileExists(folder + "/" + name)) continue;
      if (result) *result = m;
      return true;
    }
    std::string type = TypeFor(wanted);
    std::string newName = m.stem + "." + type + (m.read ? name.substr(name.size() - 5) : std::string());
    if (zr::sys::RenameNoReplace(folder + "/" + name, folder + "/" + newName)) {
      NoteChange(folder);
      if (renamed) *renamed = true;
      if (result) ParseMessageName(newName, result);
      return true;
    }
    if (errno != ENOENT) return false;
  }
  return false;
}

namespace {

// The file of names that left a folder: bounded waits for its lock, and a
// size past which it is not read (a stem takes 24 bytes).
constexpr int kLeftLockMs = 2000;
constexpr size_t kLeftLimit = size_t(64) << 20;

std::string LeftPath(const std::string& folder) { return folder + "/" + ZRMailStore::kLeftFile; }

// Opens the folder's file of names that left: never through a link, never
// waiting on a FIFO, and a regular file only (a member of the group may
// have put anything under the name). -1 with errno otherwise.
int OpenLeft(const std::string& folder, int flags) {
  int fd = open(LeftPath(folder).c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0660);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

// Appends the stems of message names that left folder (after they left).
// A folder without a state file (a spool folder) keeps none; a file that
// cannot be written leaves the removal as it is (it has happened).
void NoteLeft(const std::string& folder, const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    std::string_view stem = ZRMailStore::Stem(name);
    if (stem.empty()) continue;
    text += stem;
    text += '\n';
  }
  if (text.empty() || !zr::sys::FileExists(folder + "/" + ZRMailStore::kStateFile)) return;
  int fd = OpenLeft(folder, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return;
  // Without the lock all the same: only a rewrite (KeepLeft) at that very
  // moment could drop the line.
  bool locked = zr::sys::FlockWithin(fd, kLeftLockMs);
  if (!zr::sys::WriteAll(fd, text.data(), text.size())) {
    // A line cut short is no stem: the reader skips it.
  }
  if (locked) flock(fd, LOCK_UN);
  close(fd);
}

void NoteLeft(const std::string& path) {
  NoteLeft(ParentOf(path), std::vector<std::string>{ZRMessageFileName(path.c_str())});
}

// The stems of the text of a file of names that left, as items.
void ParseLeft(std::string_view text, std::vector<ZRMailStore::Item>* out) {
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // cut short
    std::string name(text.substr(at, end - at));
    name += ".in";
    ZRMailStore::Item item;
    if (name.size() == ZRMailStore::kStemLength + 3 && ZRMailStore::Item::FromName(name, &item)) out->push_back(item);
    at = end + 1;
  }
}

// The whole of an open file of names that left, up to kLeftLimit.
bool ReadLeft(int fd, std::string* text) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  text->resize(std::min<size_t>(size_t(st.st_size), kLeftLimit));
  size_t done = 0;
  while (done < text->size()) {
    ssize_t got = pread(fd, text->data() + done, text->size() - done, off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += size_t(got);
  }
  text->resize(done);
  return true;
}

bool ItemBefore(const ZRMailStore::Item& a, const ZRMailStore::Item& b) {
  return a.uid != b.uid ? a.uid < b.uid : a.date < b.date;
}

}  // namespace

bool ZRMailStore::LeftStems(const std::string& folder, std::vector<Item>* out) {
  out->clear();
  int fd = OpenLeft(folder, O_RDONLY);
  if (fd < 0) return false;
  std::string text;
  bool read = ReadLeft(fd, &text);
  close(fd);
  if (!read) return false;
  ParseLeft(text, out);
  std::sort(out->begin(), out->end(), ItemBefore);
  return true;
}

void ZRMailStore::KeepLeft(const std::string& folder, const std::function<bool(const Item&)>& keep) {
  int fd = OpenLeft(folder, O_RDWR);
  if (fd < 0) return;
  std::string text;
  if (zr::sys::FlockWithin(fd, kLeftLockMs) && ReadLeft(fd, &text)) {
    std::vector<Item> left;
    ParseLeft(text, &left);
    std::string kept;
    for (const Item& item : left) {
      if (!keep(item)) continue;
      kept += item.Stem();
      kept += '\n';
    }
    // In place (no new name in the folder); a rewrite cut short leaves
    // more lines, never fewer of those kept.
    if (kept.size() != text.size() && pwrite(fd, kept.data(), kept.size(), 0) == ssize_t(kept.size()) &&
        ftruncate(fd, off_t(kept.size())) != 0) {
      // The longer old tail stays: stems kept a while longer.
    }
  }
  close(fd);
}

bool ZRMailStore::RecordLeaving(const std::string& path) {
  const char* name = ZRMessageFileName(path.c_str());
  if (!IsMessageName(name)) return true;  // not a message: no UID to keep
  int64_t uid = ZRMessageUid(name);
  std::string folder = ParentOf(path);
  int64_t validity = 0, highest = 0;
  // A folder without state (a spool folder, or one the store never
  // entered into) gets a fresh UIDVALIDITY at its next use, so none of its
  // UIDs can come back under the old one.
  if (!ReadState(folder, &validity, &highest) || highest >= uid) return true;
  // Recorded with the folder's highest UID now, so the removals of lower
  // messages that follow find it recorded and write nothing.
  highest = std::max(uid, ListingHighest(folder));
  // The record reaches the disk (file and name) before the message leaves.
  return MergeState(folder, validity, highest) && SyncFolder(folder);
}

namespace {

// The n-th name Pop3Done may give a message: its own name, then
// "<stem>-<n><rest>".
std::string DoneCandidate(const std::string& doneFolder, const std::string& name, int n) {
  if (n == 0) return doneFolder + "/" + name;
  size_t dot = name.find('.');
  std::string stem = name.substr(0, dot);
  std::string rest = dot == std::string::npos ? std::string() : name.substr(dot);
  return doneFolder + "/" + stem + "-" + std::to_string(n) + rest;
}

std::string DoneName(const std::string& path, const std::string& doneName) {
  return doneName.empty() ? std::string(ZRMessageFileName(path.c_str())) : doneName;
}

}  // namespace

bool ZRMailStore::IsCopyOf(const std::string& copy, const std::string& path) {
  struct stat a, b;
  if (lstat(copy.c_str(), &a) != 0 || stat(path.c_str(), &b) != 0 || !S_ISREG(a.st_mode) || !S_ISREG(b.st_mode) ||
      (a.st_dev == b.st_dev && a.st_ino == b.st_ino) || a.st_size != b.st_size ||
      a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec)
    return false;
  // Two files written within one clock tick share a time: the bytes decide.
  int x = open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  int y = x < 0 ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = x >= 0 && y >= 0;
  std::vector<char> one(65536), two(65536);
  for (off_t at = 0; same && at < a.st_size;) {
    ssize_t n = pread(x, one.data(), one.size(), at);
    ssize_t m = n > 0 ? pread(y, two.data(), size_t(n), at) : -1;
    same = n > 0 && m == n && memcmp(one.data(), two.data(), size_t(n)) == 0;
    at += n > 0 ? n : 0;
  }
  if (x >= 0) close(x);
  if (y >= 0) close(y);
  return same;
}

bool ZRMailStore::RemoveToDone(const std::string& path, const std::string& doneFolder, std::string* target,
                               const std::string& doneName) {
  if (!RecordLeaving(path)) return false;
  std::string name = DoneName(path, doneName);
  for (int n = 0; n <= kMaxDoneNames; ++n) {
    std::string candidate = DoneCandidate(doneFolder, name, n);
    // Pop3Done may stand on another file system: the move then copies,
    // syncs, places and only then removes the message (MoveFileNoReplace).
    if (zr::sys::MoveFileNoReplace(path, candidate)) {
      NoteChange(ParentOf(path));
      NoteChange(doneFolder);
      NoteLeft(path);
      if (target) *target = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
    // A move cut short after its copy (a kill before the message left):
    // the copy there is this message's, so only the message goes.
    if (IsCopyOf(candidate, path)) {
      if (unlink(path.c_str()) != 0) return false;
      NoteChange(ParentOf(path));
      NoteLeft(path);
      if (target) *target = candidate;
      return true;
    }
  }
  errno = EEXIST;
  return false;
}

bool ZRMailStore::CopyToDone(const std::string& path, const std::string& doneFolder, std::string* target,
                             const std::string& doneName) {
  std::string name = DoneName(path, doneName);
  for (int n = 0; n <= kMaxDoneNames; ++n) {
    std::string candidate = DoneCandidate(doneFolder, name, n);
    if (zr::sys::CopyFileNoReplace(path, candidate)) {
      NoteChange(doneFolder);
      if (target) *target = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
    if (IsCopyOf(candidate, path)) {
      if (target) *target = candidate;
      return true;
    }
  }
  errno = EEXIST;
  return false;
}

bool ZRMailStore::CopyManyToDone(const std::vector<std::string>& paths, const std::string& doneFolder,
                                 const std::vector<std::string>& names, std::vector<std::string>* targets,
                                 std::vector<char>* found) {
  const size_t count = paths.size();
  targets->assign(count, std::string());
  if (found) found->assign(count, 0);
  // Over the cores: each copy's bytes under a hidden name (or the copy a
  // batch cut short left, taken as it is), none synced yet.
  std::vector<std::string> staged(count), wanted(count);
  std::vector<int> next(count, 0);
  ZRParallelFor(count, 32, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      std::string name = DoneName(paths[i], i < names.size() ? names[i] : std::string());
      for (int n = 0; n <= kMaxDoneNames; ++n) {
        std::string candidate = DoneCandidate(doneFolder, name, n);
        struct stat st;
        if (lstat(candidate.c_str(), &st) == 0) {
          if (!IsCopyOf(candidate, paths[i])) continue;
          (*targets)[i] = candidate;
          if (found) (*found)[i] = 1;
          break;
        }
        if (errno != ENOENT) break;
        if (zr::sys::StageCopy(paths[i], candidate, &staged[i])) {
          wanted[i] = name;
          next[i] = n;
        }
        break;
      }
    }
  });
  bool any = std::any_of(staged.begin(), staged.end(), [](const std::string& s) { return !s.empty(); });
  if (!any) return true;
  // One sync of Pop3Done's file system for every copy's bytes, then the
  // names, then one sync of the folder for them.
  bool synced = zr::sys::SyncFileSystem(doneFolder);
  std::vector<char> placed(count, 0);
  for (size_t i = 0; i < count; ++i) {
    if (staged[i].empty()) continue;
    for (int n = next[i]; synced && n <= kMaxDoneNames; ++n) {
      std::string candidate = DoneCandidate(doneFolder, wanted[i], n);
      if (zr::sys::RenameNoReplace(staged[i], candidate)) {
        (*targets)[i] = candidate;
        placed[i] = 1;
        break;
      }
      if (errno != EEXIST) break;
      if (IsCopyOf(candidate, paths[i])) {
        (*targets)[i] = candidate;
        if (found) (*found)[i] = 1;
        break;
      }
    }
    if (!placed[i]) ZRDropFile(staged[i], "ZRMailStore::CopyManyToDone");
  }
  NoteChange(doneFolder);
  if (synced && zr::sys::SyncFolder(doneFolder)) return true;
  // Copies whose bytes or names may not be on disk are no copies: they go,
  // and their messages stay.
  int error = errno;
  for (size_t i = 0; i < count; ++i) {
    if (!placed[i]) continue;
    ZRDropFile((*targets)[i], "ZRMailStore::CopyManyToDone");
    (*targets)[i].clear();
  }
  errno = error;
  return false;
}

namespace {

// DropMessage without the note of the name that left (the caller notes).
bool DropOne(const std::string& path) {
  if (!ZRMailStore::RecordLeaving(path)) return false;
  if (unlink(path.c_str()) != 0) return false;
  ZRMailStore::NoteChange(ParentOf(path));
  return true;
}

}  // namespace

bool ZRMailStore::DropMessage(const std::string& path) {
  if (!DropOne(path)) return false;
  NoteLeft(path);
  return true;
}

void ZRMailStore::DropMessages(const std::vector<std::string>& paths, std::vector<int>* errors) {
  errors->assign(paths.size(), 0);
  if (paths.empty()) return;
  // The highest UID first, alone: the others then find it recorded and
  // none of them reads the folder for it.
  size_t top = 0;
  for (size_t i = 1; i < paths.size(); ++i)
    if (ZRMessageUid(ZRMessageFileName(paths[i].c_str())) > ZRMessageUid(ZRMessageFileName(paths[top].c_str())))
      top = i;
  if (!DropOne(paths[top])) (*errors)[top] = errno ? errno : EIO;
  // The file system frees each file's blocks as its last name goes, a
  // wait of its own that overlaps when the removals are spread.
  ZRParallelFor(paths.size(), 16, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      if (i != top && !DropOne(paths[i])) (*errors)[i] = errno ? errno : EIO;
  });
  // The names that left, noted at once (one folder).
  std::vector<std::string> left;
  for (size_t i = 0; i < paths.size(); ++i)
    if (!(*errors)[i]) left.emplace_back(ZRMessageFileName(paths[i].c_str()));
  NoteLeft(ParentOf(paths.front()), left);
}

void ZRMailStore::RemoveManyToDone(const std::vector<std::string>& paths, const std::string& doneFolder,
                                   const std::vector<std::string>& names, std::vector<int>* errors) {
  errors->assign(paths.size(), 0);
  if (paths.empty()) return;
  if (zr::sys::SameFileSystem(ParentOf(paths.front()), doneFolder)) {
    // Renames: nothing to wait for but the folder itself.
    for (size_t i = 0; i < paths.size(); ++i)
      if (!RemoveToDone(paths[i], doneFolder, nullptr, i < names.size() ? names[i] : std::string()))
        (*errors)[i] = errno ? errno : EIO;
    return;
  }
  std::vector<std::string> targets;
  if (!CopyManyToDone(paths, doneFolder, names, &targets)) {
    int error = errno ? errno : EIO;
    for (size_t i = 0; i < paths.size(); ++i)
      if (targets[i].empty()) (*errors)[i] = error;
  }
  std::vector<std::string> copied;
  std::vector<size_t> at;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (targets[i].empty()) {
      if (!(*errors)[i]) (*errors)[i] = EIO;
      continue;
    }
    copied.push_back(paths[i]);
    at.push_back(i);
  }
  // A message that cannot go keeps its copy: the next removal takes that
  // copy as its own (IsCopyOf).
  std::vector<int> dropped;
  DropMessages(copied, &dropped);
  for (size_t k = 0; k < at.size(); ++k) (*errors)[at[k]] = dropped[k];
}

namespace {

// Names spelled otherwise than the store writes them, kept once for the
// life of the process (such names are rare: the store never makes one).
std::mutex g_oddLock;
std::vector<std::string>& OddNames() {
  static auto* names = new std::vector<std::string>;  // lives to the end
  return *names;
}
std::unordered_map<std::string, uint16_t>& OddPlaces() {
  static auto* places = new std::unordered_map<std::string, uint16_t>;  // lives to the end
  return *places;
}
constexpr size_t kMaxOddNames = 65535;

// The name as the store writes it: the stem, ".in", "_" and the letters
// in the order s, g, d, w, t, ".read".
void CanonicalName(const ZRMailStore::Item& item, ZRMailStore::Item::Text* text) {
  char* at = text->data;
  int n = snprintf(at, sizeof text->data, "%014llu%09lld.in", static_cast<unsigned long long>(item.date),
                   static_cast<long long>(item.uid));
  at += n;
  if (item.form & ZRMailStore::Item::kUnderscore) {
    *at++ = '_';
    for (unsigned i = 0; i < 5; ++i)
      if (item.letters & (1u << i)) *at++ = kLetters[i];
  }
  if (item.form & ZRMailStore::Item::kRead) {
    memcpy(at, ".read", 5);
    at += 5;
  }
  *at = 0;
  text->size = uint8_t(at - text->data);
}

}  // namespace

ZRMailStore::Item::Text ZRMailStore::Item::Name() const {
  Text text;
  if (odd != 0) {
    std::lock_guard<std::mutex> lock(g_oddLock);
    if (odd <= OddNames().size()) {
      const std::string& name = OddNames()[odd - 1];
      memcpy(text.data, name.c_str(), name.size() + 1);
      text.size = uint8_t(name.size());
      return text;
    }
  }
  CanonicalName(*this, &text);
  return text;
}

ZRMailStore::Item::Text ZRMailStore::Item::Stem() const {
  Text text;
  snprintf(text.data, sizeof text.data, "%014llu%09lld", static_cast<unsigned long long>(date),
           static_cast<long long>(uid));
  text.size = uint8_t(kStemLength);
  return text;
}

std::string ZRMailStore::Item::Flags() const {
  if (odd != 0) {
    Message m;
    if (ParseMessageName(std::string_view(Name()), &m)) return m.flags;
  }
  std::string flags;
  for (unsigned i = 0; i < 5; ++i)
    if (letters & (1u << i)) flags += kLetters[i];
  return flags;
}

bool ZRMailStore::Item::FromName(std::string_view name, Item* item) {
  unsigned bits = 0;
  // 23 digits, ".in", "_" and letters, ".read": no longer than a Text holds.
  if (name.size() >= sizeof(Text::data) || !HasStem(name) || !ParseType(name.substr(kStemLength), &bits)) return false;
  Item parsed;
  uint64_t date = 0, counter = 0;
  for (size_t i = 0; i < kStemLength; ++i) {
    unsigned d = unsigned(name[i] - '0');
    if (i < 14) date = date * 10 + d;
    else counter = counter * 10 + d;
  }
  parsed.date = date;
  parsed.uid = int64_t(counter);
  parsed.bits = bits;
  std::string_view rest = name.substr(kStemLength + 3);  // after ".in"
  if (rest.size() >= 5 && strncasecmp(rest.data() + rest.size() - 5, ".read", 5) == 0) {
    parsed.form |= Item::kRead;
    rest.remove_suffix(5);
  }
  if (!rest.empty()) {
    parsed.form |= Item::kUnderscore;
    for (char c : rest.substr(1)) parsed.letters |= uint8_t(1u << (strchr(kLetters, c | 0x20) - kLetters));
  }
  Text canonical;
  CanonicalName(parsed, &canonical);
  if (std::string_view(canonical) != name) {
    std::lock_guard<std::mutex> lock(g_oddLock);
    std::string key(name);
    auto found = OddPlaces().find(key);
    if (found != OddPlaces().end()) {
      parsed.odd = found->second;
    } else if (OddNames().size() < kMaxOddNames) {
      OddNames().push_back(key);
      parsed.odd = uint16_t(OddNames().size());
      OddPlaces().emplace(std::move(key), parsed.odd);
    }
    // Past the table's room the name is made as the store writes it; the
    // readers find such a file by its stem.
  }
  *item = parsed;
  return true;
}

ZRMailStore::Message ZRMailStore::Item::ToMessage() const {
  Message m;
  ParseMessageName(std::string_view(Name()), &m);
  m.bits = bits;
  return m;
}

std::vector<ZRMailStore::Item> ZRMailStore::ItemsOf(const std::vector<Message>& messages) {
  std::vector<Item> items;
  items.reserve(messages.size());
  for (const Message& m : messages) {
    Item item;
    if (Item::FromName(m.name, &item)) items.push_back(item);
  }
  return items;
}

ZRMailStore::Counts ZRMailStore::CountOf(const std::vector<Item>& items) {
  Counts counts;
  counts.messages = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].bits & kRecent) ++counts.recent;
    if (!(items[i].bits & kSeen)) {
      ++counts.unseen;
      if (!counts.firstUnseen) counts.firstUnseen = i + 1;
    }
  }
  return counts;
}

ZRMailStore::Counts ZRMailStore::CountOf(const std::vector<Message>& messages) {
  Counts counts;
  counts.messages = messages.size();
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].bits & kRecent) ++counts.recent;
    if (!(messages[i].bits & kSeen)) {
      ++counts.unseen;
      if (!counts.firstUnseen) counts.firstUnseen = i + 1;
    }
  }
  return counts;
}

int64_t ZRMailStore::Validity(const std::string& folder) {
  int64_t validity = 0, highest = 0;
  if (ReadState(folder, &validity, &highest) && validity > 0) return validity;
  ZRCounterLock lock;
  if (ReadState(folder, &validity, &highest) && validity > 0) return validity;
  validity = FreshValidity(ParentOf(folder));
  highest = ListingHighest(folder);
  WriteState(folder, validity, highest);
  return validity;
}

bool ZRMailStore::CreateFolder(const std::string& path) {
  std::string parent = ParentOf(path);
  if (!zr::sys::MakeSharedFolder(parent)) return false;
  if (!zr::sys::MakeFolder(path, zr::sys::kSharedFolderMode, zr::sys::SuiteGroup())) return false;
  ZRCounterLock lock;
  bool ok = WriteState(path, FreshValidity(parent), 0);
  NoteChange(path);
  return ok;
}

bool ZRMailStore::DeleteFolder(const std::string& path) {
  std::vector<zr::sys::ListedEntry> entries;
  if (!zr::sys::ListDirectory(path, "*", &entries)) {
    errno = ENOENT;
    return false;
  }
  for (const zr::sys::ListedEntry& e : entries) {
    if (e.name == "." || e.name == "..") continue;
    // Messages and sub-folders keep it; the store's own dot-files do not.
    if ((e.attributes & zr::sys::kAttributeDirectory) || e.name[0] != '.') {
      errno = ENOTEMPTY;
      return false;
    }
  }
  // A dot-file that stays keeps the folder (the removal below fails).
  for (const zr::sys::ListedEntry& e : entries) {
    if (!(e.attributes & zr::sys::kAttributeDirectory) && !ZRDeleteFile((path + "/" + e.name).c_str())) return false;
  }
  bool ok = ZRDeleteDirectory(path.c_str());
  NoteChange(path);
  return ok;
}

bool ZRMailStore::RenameFolder(const std::string& from, const std::string& to) {
  std::string parent = ParentOf(to);
  if (!zr::sys::MakeSharedFolder(parent)) return false;
  ZRCounterLock lock;
  int64_t validity = 0, highest = 0;
  ReadState(from, &validity, &highest);
  int64_t listed = ListingHighest(from);
  if (listed > highest) highest = listed;
  if (!zr::sys::RenameNoReplace(from, to)) return false;
  NoteChange(from);
  NoteChange(to);
  // UIDs keep growing in the renamed folder; only its validity is new.
  WriteState(to, FreshValidity(parent), highest);
  return true;
}

std::string ZRMailStore::FolderPath(const std::string& mailboxDir, std::string_view name, bool useSlash,
                                    std::string_view inboxName) {
  if (!inboxName.empty() && name.size() == inboxName.size() &&
      strncasecmp(name.data(), inboxName.data(), name.size()) == 0)
    return mailboxDir + "/INBOX";
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (std::string_view part : parts) {
    if (!IsSafeName(part)) return {};
  }
  // The first level "inbox" in any case is the INBOX folder.
  if (parts.size() > 1 && parts[0].size() == 5 && strncasecmp(parts[0].data(), "INBOX", 5) == 0) parts[0] = "INBOX";
  if (!useSlash) {
    std::string joined;
    for (std::string_view part : parts) {
      if (!joined.empty()) joined += '.';
      joined += part;
    }
    if (joined.size() > 255) return {};
    return mailboxDir + "/" + FindFolder(mailboxDir, joined);
  }
  std::string path = mailboxDir;
  for (std::string_view part : parts) path += "/" + FindFolder(path, part);
  return path;
}

std::vector<std::string> ZRMailStore::ListFolders(const std::string& mailboxDir) {
  std::vector<std::string> out;
  CollectFolders(mailboxDir, "", 0, &out);
  std::sort(out.begin(), out.end());
  return out;
}

bool ZRMailStore::SyncFolder(const std::string& folder) { return zr::sys::SyncFolder(folder); }
