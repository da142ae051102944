// A mailbox folder's state kept in memory (see ZRFolderState.h).
#include "ZRFolderState.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "ZRAppendFile.h"
#include "ZRDirList.h"
#include "ZRGroupFile.h"
#include "ZRLockWaitCheck.h"
#include "ZRFactsStore.h"
#include "ZRMessageUid.h"
#include "ZRReadOnlyFile.h"
#include "ZRSys.h"
#include "ZRWholeFile.h"
#include "ZRWorkPool.h"
#include "ZRTextFile.h"

namespace {

// The names the lock-wait check gives this file's locks: the per-folder
// lock every look and batch takes, and the file locks of a folder's facts
// and listing files.
constexpr const char* kFolderLock = "folder state lock";
constexpr const char* kFactsFileLock = "facts file lock";
constexpr const char* kListingFileLock = "listing file lock";

}  // namespace

namespace {

using Facts = ZRFolderState::Facts;
using FactsView = ZRFolderState::FactsView;
using StemKey = ZRFactsStore::Key;

StemKey KeyOf(const ZRMailStore::Item& item) { return StemKey{item.date, uint64_t(item.uid)}; }

constexpr unsigned kUnchecked = Facts::kUnchecked;
// A listing file larger than this is not read (none of ours comes near).
constexpr size_t kFactsFileLimit = size_t(1) << 30;

// A change this process made to a folder through a batch.
struct Delta {
  bool removed = false;
  bool added = false;
  ZRMailStore::Item after;  // the message as it is now (its stem and UID when removed)
};

struct Entry {
  std::recursive_mutex refresh;  // one read of the folder, or one batch, at a time
  std::mutex kept;               // view, count and stamp: written under both locks
  ZRFolderState::ViewPtr view;
  uint64_t count = 0;
  zr::sys::ChangeStamp stamp;
  // Own changes since the view (under kept): the changes, the moves of
  // the change count they made, whether the folder changed otherwise
  // (the next look reads it), the change time the last batch left.
  std::vector<Delta> deltas;
  uint64_t pending = 0;
  bool mustRead = false;
  bool expectSet = false;
  zr::sys::ChangeStamp expect;
  bool byCount = false;      // the view was made from own changes, not read
  int64_t byCountSince = 0;  // since when (monotonic ms)
  ZRFolderState::ViewPtr saved;  // the view last written to the listing file
  // The kept view with the deltas so far, made for a look that may not
  // wait while a batch is under way; good while the view and the number
  // of deltas are those it was made from.
  ZRFolderState::ViewPtr applied;
  std::weak_ptr<const ZRFolderState::View> appliedBase;
  size_t appliedDeltas = 0;
  // Facts (under factsLock): loaded from the file at their first use. A
  // reader keeps the store while it uses its texts, so letting the facts
  // go replaces it rather than emptying it.
  std::mutex factsLock;
  bool factsLoaded = false;
  std::shared_ptr<ZRFactsStore> facts;
  bool dirty = false;     // facts learnt (or confirmed) since the file was written
  int64_t savedAt = 0;    // when the file was last written (or the facts loaded)
  int64_t usedMs = 0;     // when the facts were last asked for (monotonic)
  uint64_t taken = 0;     // texts of the facts taken for the file
  // One write or load of the facts file at a time (taken after factsLock
  // where both are held); a text older than the one written is not
  // written over it.
  std::mutex writeLock;
  uint64_t written = 0;
  // Under writeLock: the facts file holds what this process kept of the
  // folder when it wrote (or read) it last, and has not changed since: at
  // a load it is taken as this process's own facts, true of their files
  // at the folder's change time fileStamp (when fileStampSet).
  bool fileOurs = false;
  zr::sys::FileVersion fileVersion;
  bool fileStampSet = false;
  zr::sys::ChangeStamp fileStamp;
  // Under factsLock: the folder's change time at which the kept facts were
  // last known true of their files (see CheckFacts).
  bool factsStampSet = false;
  zr::sys::ChangeStamp factsStamp;
  // Under g_lock.
  uint64_t lastUse = 0;
  int holders = 0;  // sessions that hold the folder
};

uint64_t Checksum(const char* data, size_t n) { return ZRFactsStore::Checksum(data, n); }

std::string FactsPath(const std::string& folder) { return folder + "/" + ZRFolderState::kFactsFile; }

// A folder's facts as they stand, to be written without the facts lock.
struct FactsCopy {
  ZRFactsStore::Buffer text;
  uint64_t number = 0;  // the entry's count of texts taken
  bool stampSet = false;  // the facts were true of their files at stamp
  zr::sys::ChangeStamp stamp;
};

// Under the entry's facts lock, with the facts loaded: a message file may
// be replaced under its own name beside the store (a new file renamed
// over it), which the stem does not tell; the folder's change time does.
// When the folder changed since the facts were last known true (other
// than by this process's own batches, which move that time along: see
// Batch), every kept fact is marked to be checked against its file (its
// size and time) before it is used again. *now receives the folder's
// change time.
void CheckFacts(const std::string& folder, Entry& e, zr::sys::ChangeStamp* now) {
  bool looked = zr::sys::FolderChangeStamp(folder, now) && now->precise;
  if (e.factsStampSet && looked && now->SameTime(e.factsStamp)) return;
  if (e.facts) e.facts->MarkAll(kUnchecked);
  // A replacement within the clock tick of the time taken here keeps that
  // time and is not seen (as a view made from own changes within a tick);
  // any later one is.
  e.factsStampSet = looked;
  e.factsStamp = *now;
}

// Under the entry's facts lock: the facts file's text of the kept facts
// that can be checked against their files again (size and time known),
// naming the folder's change time now where it settled (a change after it
// gives another time), so a later load takes them as they are while the
// folder keeps that time; facts not checked since they were read keep
// their mark there and are checked all the same.
FactsCopy TakeFacts(const std::string& folder, Entry& e) {
  FactsCopy copy;
  zr::sys::ChangeStamp now;
  if (e.facts) CheckFacts(folder, e, &now);
  // The file names the time only where the facts are known true at it and
  // it settled (a later change must give another time).
  copy.stampSet = e.facts && e.factsStampSet;
  copy.stamp = now;
  bool settled = copy.stampSet && now.settled;
  if (e.facts)
    e.facts->Serialize(settled ? now.seconds : 0, settled ? now.nanoseconds : 0, Facts::kSize | Facts::kTime, 0,
                       &copy.text);
  copy.number = ++e.taken;
  e.dirty = false;
  e.savedAt = zr::sys::Now();
  return copy;
}

// Writes a copy of a folder's facts to its file, under the entry's write
// lock (held by the caller); a copy older than the last one written is
// not written. In place under an exclusive flock (no new name in the
// folder, so the folder's change time stays); torn by a crash at worst,
// which the checksum tells.
void WriteFacts(const std::string& folder, Entry& e, const FactsCopy& copy) {
  if (copy.number <= e.written || !copy.text.size) return;
  e.written = copy.number;
  e.fileOurs = false;
  int fd = zr::sys::OpenRegularFileFor(FactsPath(folder), O_RDWR | O_CREAT, 0660);
  if (fd < 0) return;
  zr::sys::SuiteLockScope held(kFactsFileLock);
  struct stat st;
  if (zr::sys::FlockWithin(fd, zr::sys::kKeptFileLockWaitMs) && pwrite(fd, copy.text.data, copy.text.size, 0) == ssize_t(copy.text.size) &&
      ftruncate(fd, off_t(copy.text.size)) == 0 && fstat(fd, &st) == 0) {
    e.fileOurs = true;
    e.fileStampSet = copy.stampSet;
    e.fileStamp = copy.stamp;
    e.fileVersion.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    e.fileVersion.size = st.st_size;
    e.fileVersion.device = st.st_dev;
    e.fileVersion.inode = st.st_ino;
  }
  // Else written in part at worst: the checksum tells.
  close(fd);
}

void KeepSweeping();
bool Prepare(const std::string& folder);

// The entry's facts, loaded from the file at their first use; taken as
// they are while the folder still has the change time the file names, or
// while the file is the one this process wrote (or read) last and nobody
// changed (what it kept then, as if it had kept it in memory); else each
// marked to be checked against its file. Under the entry's facts lock.
ZRFactsStore& FactsOf(const std::string& folder, Entry& e) {
  e.usedMs = zr::sys::MonotonicMs();
  if (!e.factsLoaded) {
    // A write of this folder's facts under way ends first.
    std::lock_guard<std::mutex> write(e.writeLock);
    // The facts file made now, not at its first write, which would move
    // the folder's change time the facts are known true at.
    Prepare(folder);
    auto store = std::make_shared<ZRFactsStore>();
    int64_t seconds = 0, nanoseconds = 0;
    zr::sys::FileVersion version;
    bool ours = false;
    zr::sys::ChangeStamp now;
    bool looked = zr::sys::FolderChangeStamp(folder, &now) && now.precise;
    e.factsStampSet = false;
    if (store->Load(FactsPath(folder), 0, &seconds, &nanoseconds, &version)) {
      bool same = (seconds || nanoseconds) && looked && now.seconds == seconds && now.nanoseconds == nanoseconds;
      bool mine = !same && e.fileOurs && version == e.fileVersion;
      // Held as the file holds it only when taken as it is (marked, the
      // facts differ from the file until they are written again). Facts
      // this process wrote were true at the time it wrote them down; a
      // change of the folder since is checked below (CheckFacts).
      ours = same || mine;
      if (same) {
        e.factsStampSet = true;
        e.factsStamp = now;
      } else if (mine) {
        e.factsStampSet = e.fileStampSet;
        e.factsStamp = e.fileStamp;
      } else {
        store->MarkAll(kUnchecked);
        e.factsStampSet = looked;
        e.factsStamp = now;
      }
    } else {
      e.factsStampSet = looked;
      e.factsStamp = now;
    }
    e.fileOurs = ours;
    e.fileVersion = version;
    e.facts = std::move(store);
    e.factsLoaded = true;
    e.savedAt = zr::sys::Now();
    KeepSweeping();
  }
  zr::sys::ChangeStamp now;
  CheckFacts(folder, e, &now);
  return *e.facts;
}

// Writes the entry's facts when they grew, then lets them go (the folder's
// last holder left, or the entry leaves the kept state). Under no lock.
void LetFactsGo(const std::string& folder, Entry& e) {
  std::unique_lock<std::mutex> facts(e.factsLock);
  if (!e.factsLoaded) return;
  bool write = e.dirty;
  FactsCopy copy;
  if (write) copy = TakeFacts(folder, e);
  e.facts.reset();
  e.factsLoaded = false;
  e.dirty = false;
  if (!write) return;
  // The write lock before the facts lock goes: a session that loads the
  // facts again meanwhile reads what is written now.
  std::lock_guard<std::mutex> lock(e.writeLock);
  facts.unlock();
  WriteFacts(folder, e, copy);
}

std::mutex g_lock;
std::map<std::string, std::shared_ptr<Entry>>& Entries();

// Facts of held folders that nobody asked for kFactsIdleMs go back to
// their file (written first when they grew) and leave memory; the next
// use loads them again, as this process's own while the file stays as it
// wrote it. One thread looks every kSweepMs while any folder has facts in
// memory, and ends when none has.
constexpr int64_t kSweepMs = 250;
std::atomic<bool> g_sweeping{false};

bool SweepOnce() {
  std::vector<std::pair<std::string, std::shared_ptr<Entry>>> all;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& [folder, entry] : Entries()) all.emplace_back(folder, entry);
  }
  bool held = false, released = false;
  int64_t now = zr::sys::MonotonicMs();
  for (auto& [folder, entry] : all) {
    bool idle = false;
    {
      std::lock_guard<std::mutex> facts(entry->factsLock);
      if (!entry->factsLoaded) continue;
      idle = now - entry->usedMs >= ZRFolderState::kFactsIdleMs;
      held = held || !idle;
    }
    if (!idle) continue;
    LetFactsGo(folder, *entry);
    released = true;
  }
  if (released) zr::sys::ReleaseFreeMemory();
  return held;
}

void KeepSweeping() {
  bool idle = false;
  if (!g_sweeping.compare_exchange_strong(idle, true)) return;
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSweepMs));
      if (SweepOnce()) continue;
      g_sweeping.store(false);
      // Facts loaded since the last look keep a thread.
      bool loaded = false;
      {
        std::lock_guard<std::mutex> lock(g_lock);
        for (const auto& [folder, entry] : Entries()) {
          std::lock_guard<std::mutex> facts(entry->factsLock);
          loaded = loaded || entry->factsLoaded;
        }
      }
      bool stopped = false;
      if (!loaded || !g_sweeping.compare_exchange_strong(stopped, true)) return;
    }
  }).detach();
}

// Checks facts read from the facts file against the message file once:
// true when they hold (no longer unchecked), false when they went (the
// file changed).
bool Checked(const std::string& folder, const ZRMailStore::Item& message, ZRFactsStore& store,
             const ZRFactsStore::Record& r) {
  if (!(r.known & kUnchecked)) return true;
  int64_t size = 0, mtime = 0;
  StemKey key = r.key;
  if (!zr::sys::SizeAndWriteTime(folder + "/" + message.Name().str(), &size, &mtime) || size != r.size ||
      mtime != r.mtime) {
    store.Erase(key);
    return false;
  }
  store.SetKnown(key, r.known & ~kUnchecked);
  return true;
}

FactsView ViewOf(const ZRFactsStore& store, const ZRFactsStore::Record& r) {
  FactsView v;
  v.known = r.known;
  v.size = r.size;
  v.mtime = r.mtime;
  v.wire = r.wire;
  ZRFactsStore::Texts t = store.TextsOf(r);
  v.envelope = t.envelope;
  v.bodyStructure = t.structure;
  v.fields = t.fields;
  return v;
}

std::atomic<uint64_t> g_reads{0};
uint64_t g_clock = 0;  // under g_lock

std::map<std::string, std::shared_ptr<Entry>>& Entries() {
  static auto* entries = new std::map<std::string, std::shared_ptr<Entry>>;  // lives to the end
  return *entries;
}

// Takes out the least recently used entries nobody holds while there are
// more than kKeptFolders of them or more than kUnheldMessages messages in
// their views. Under g_lock; the entries taken out go into *out, whose
// facts the caller writes out without the lock (LetFactsGo).
void Trim(std::vector<std::pair<std::string, std::shared_ptr<Entry>>>* out) {
  auto& entries = Entries();
  while (true) {
    size_t unheld = 0, messages = 0;
    auto oldest = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      Entry& e = *it->second;
      if (e.holders > 0) continue;
      ++unheld;
      {
        std::lock_guard<std::mutex> kept(e.kept);
        if (e.view) messages += e.view->messages.size();
      }
      if (oldest == entries.end() || e.lastUse < oldest->second->lastUse) oldest = it;
    }
    if (oldest == entries.end() || (unheld <= ZRFolderState::kKeptFolders && messages <= ZRFolderState::kUnheldMessages))
      return;
    out->emplace_back(oldest->first, oldest->second);
    entries.erase(oldest);
  }
}

void SaveListing(const std::string& folder, Entry& e);

void LetGo(std::vector<std::pair<std::string, std::shared_ptr<Entry>>>& gone) {
  for (auto& [folder, entry] : gone) {
    SaveListing(folder, *entry);
    LetFactsGo(folder, *entry);
  }
}

// The folder's entry (created when missing and create is set); hold: a
// new holder of it is counted before anything may be trimmed.
std::shared_ptr<Entry> EntryOf(const std::string& folder, bool create, bool hold = false) {
  std::vector<std::pair<std::string, std::shared_ptr<Entry>>> gone;
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto& entries = Entries();
    auto it = entries.find(folder);
    if (it != entries.end()) {
      it->second->lastUse = ++g_clock;
      if (hold) ++it->second->holders;
      return it->second;
    }
    if (!create) return nullptr;
    entry = std::make_shared<Entry>();
    entry->lastUse = ++g_clock;
    if (hold) ++entry->holders;
    entries.emplace(folder, entry);
    Trim(&gone);
  }
  LetGo(gone);
  return entry;
}

// Unchanged since the view was read: the same change time, settled then
// (a change since must have given another), and the same change count;
// on a file system with coarse times the count alone decides, without a
// shared table of counts the settled time alone.
bool Unchanged(const Entry& e, uint64_t count, const zr::sys::ChangeStamp& now) {
  if (!e.view || e.mustRead || !now.SameTime(e.stamp) || count != e.count) return false;
  // A view made from own changes stands on the count alone, for a while.
  if (e.byCount) return count != 0 && zr::sys::MonotonicMs() - e.byCountSince < ZRFolderState::kVerifyMs;
  if (e.stamp.precise) return e.stamp.settled;
  return count != 0;
}

// The own changes noted since the view are all the folder's changes: the
// count moved by them alone and the change time is the one the last batch
// left. Under kept.
bool OwnChangesOnly(const Entry& e, uint64_t count, const zr::sys::ChangeStamp& now) {
  if (e.deltas.empty() || !e.view || e.mustRead || count == 0 || count != e.count + e.pending) return false;
  if (!e.expectSet || !now.SameTime(e.expect)) return false;
  return !e.byCount || zr::sys::MonotonicMs() - e.byCountSince < ZRFolderState::kVerifyMs;
}

// The kept view with the own changes applied; null when one names a
// message the view lacks (the folder is read then).
std::shared_ptr<ZRFolderState::View> Applied(const ZRFolderState::View& view, const std::vector<Delta>& deltas) {
  auto applied = std::make_shared<ZRFolderState::View>(view);
  std::vector<ZRMailStore::Item>& all = applied->messages;
  // A removed message is marked (a bit no name gives) and dropped at the end.
  constexpr unsigned kRemoved = 1u << 31;
  bool removed = false;
  for (const Delta& d : deltas) {
    auto it = std::lower_bound(all.begin(), all.end(), d.after.uid,
                               [](const ZRMailStore::Item& m, int64_t uid) { return m.uid < uid; });
    while (it != all.end() && it->uid == d.after.uid && !it->SameStem(d.after)) ++it;
    if (d.added) {
      if (it != all.end() && it->uid == d.after.uid) return nullptr;  // already there
      all.insert(it, d.after);
      applied->nextUid = std::max(applied->nextUid, d.after.uid + 1);
      continue;
    }
    if (it == all.end() || it->uid != d.after.uid || (it->bits & kRemoved)) return nullptr;
    if (d.removed) {
      it->bits |= kRemoved;
      removed = true;
      continue;
    }
    *it = d.after;
  }
  if (removed)
    all.erase(std::remove_if(all.begin(), all.end(), [](const ZRMailStore::Item& m) { return (m.bits & kRemoved) != 0; }),
              all.end());
  applied->counts = ZRMailStore::CountOf(all);
  applied->anyDeleted = false;
  for (const ZRMailStore::Item& m : all)
    if (m.bits & ZRMailStore::kDeleted) applied->anyDeleted = true;
  return applied;
}

// The counts, UIDVALIDITY and UIDNEXT of a view whose messages are in.
void Complete(const std::string& folder, ZRFolderState::View* view) {
  view->counts = ZRMailStore::CountOf(view->messages);
  view->nextUid = ZRMailStore::NextUid(folder, view->messages.empty() ? 0 : view->messages.back().uid);
  for (const ZRMailStore::Item& m : view->messages)
    if (m.bits & ZRMailStore::kDeleted) view->anyDeleted = true;
}

std::string ListingPath(const std::string& folder) { return folder + "/" + ZRFolderState::kListingFile; }

// A folder gets the store's dot-files it lacks (its state file, and empty
// facts, \Recent and listing files, which read as none) before its change
// time is taken for a read: making one later would change that time and
// unsettle the view (and the listing file written from it). True when
// something was made.
bool Prepare(const std::string& folder) {
  bool made = false;
  if (!zr::sys::FileExists(folder + "/" + ZRMailStore::kStateFile)) {
    ZRMailStore::Validity(folder);
    made = true;
  }
  for (const char* name :
       {ZRFolderState::kFactsFile, ZRMailStore::kRecentFile, ZRFolderState::kListingFile, ZRMailStore::kLeftFile}) {
    std::string path = folder + "/" + name;
    if (zr::sys::FileExists(path)) continue;
    // One that cannot be made reads as none all the same; one another
    // process made meanwhile changed the folder as this one would have.
    if (!zr::sys::CreateFileExclusive(path, 0660, static_cast<gid_t>(-1)) && errno != EEXIST) continue;
    made = true;
  }
  return made;
}

// What a folder was known to hold at an earlier read: its names in UID
// order and the UIDNEXT it had then (0: nothing known).
struct Past {
  ZRFolderState::ViewPtr view;            // a kept view's, or
  std::vector<ZRMailStore::Item> listed;  // the listing file's
  int64_t next = 0;
  const std::vector<ZRMailStore::Item>& Items() const { return view ? view->messages : listed; }
};

Past PastOf(ZRFolderState::ViewPtr view) {
  Past past;
  if (!view) return past;
  past.next = view->nextUid;
  past.view = std::move(view);
  return past;
}

bool PastFromListingFile(const std::string& folder, Past* past);

// The messages (positions in a listing) that entered the folder beside the
// store (moved back by hand from Pop3Done, copied from another folder)
// under a number not above the highest the folder had given: a UID below
// the earlier UIDNEXT under a name the folder did not hold then. The
// store's own entries always draw a number above every one given
// (ZRMailStore::Enter), so only such files are found. Of two files with
// one UID, the one known before (by its name, else by its stem) stays.
//
// A message whose stem left the folder once (ZRMailStore::LeftStems:
// left, sorted by UID and date) is such a file whatever the folder was
// known to hold: the listing file may be older than its removal (written
// while the folder was held and its view made from own changes, or never
// again after a kill), so it is not taken back under its old UID.
std::vector<size_t> Strays(const std::vector<ZRMailStore::Item>& listed, const Past& past,
                           const std::vector<ZRMailStore::Item>& left) {
  std::vector<size_t> strays;
  auto wasLeft = [&left](const ZRMailStore::Item& m) {
    auto it = std::lower_bound(left.begin(), left.end(), m, [](const ZRMailStore::Item& a, const ZRMailStore::Item& b) {
      return a.uid != b.uid ? a.uid < b.uid : a.date < b.date;
    });
    return it != left.end() && it->SameStem(m);
  };
  if (past.next <= 0) {
    for (size_t i = 0; i < listed.size() && !left.empty(); ++i)
      if (wasLeft(listed[i])) strays.push_back(i);
    return strays;
  }
  const std::vector<ZRMailStore::Item>& known = past.Items();
  // One name: the same stem, spelled alike.
  auto sameName = [](const ZRMailStore::Item& a, const ZRMailStore::Item& b) {
    return a.SameStem(b) && a.letters == b.letters && a.form == b.form && a.odd == b.odd;
  };
  size_t k = 0;
  for (size_t i = 0; i < listed.size();) {
    size_t end = i + 1;
    while (end < listed.size() && listed[end].uid == listed[i].uid) ++end;
    int64_t uid = listed[i].uid;
    bool anyLeft = false;
    for (size_t j = i; j < end && !left.empty(); ++j) anyLeft = anyLeft || wasLeft(listed[j]);
    if (uid >= past.next && end == i + 1 && !anyLeft) {  // the common case: a new message
      i = end;
      continue;
    }
    while (k < known.size() && known[k].uid < uid) ++k;
    size_t keeper = end;
    if (uid >= past.next && !wasLeft(listed[i])) keeper = i;
    for (size_t at = k; keeper == end && at < known.size() && known[at].uid == uid; ++at)
      for (size_t j = i; j < end; ++j)
        if (sameName(listed[j], known[at]) && !(anyLeft && wasLeft(listed[j]))) keeper = j;
    for (size_t at = k; keeper == end && at < known.size() && known[at].uid == uid; ++at)
      for (size_t j = i; j < end && keeper == end; ++j)
        if (listed[j].SameStem(known[at]) && !(anyLeft && wasLeft(listed[j]))) keeper = j;
    for (size_t j = i; j < end; ++j)
      if (j != keeper) strays.push_back(j);
    i = end;
  }
  return strays;
}

std::mutex g_counterLock;
std::function<std::string()> g_counter;  // under g_counterLock

// Enters each stray again as the store enters a message moved in: a
// fresh number above every one given, its name changed once, its type
// (flags) and date kept, its facts carried to the new stem. True when a
// name changed.
bool EnterAgain(const std::string& folder, const std::vector<ZRMailStore::Item>& listed,
                const std::vector<size_t>& strays, Entry& e) {
  std::string counter;
  {
    std::lock_guard<std::mutex> lock(g_counterLock);
    if (g_counter) counter = g_counter();
  }
  if (counter.empty() || strays.empty()) return false;
  ZRMailStore store(counter);
  bool changed = false;
  std::vector<std::pair<StemKey, StemKey>> renamed;  // (old stem, new stem)
  for (size_t i : strays) {
    std::string name = listed[i].Name().str();
    std::string type = name.substr(ZRMailStore::kStemLength + 1);
    std::string target;
    // One that another process entered meanwhile is gone from its name.
    if (!store.Enter(folder + "/" + name, folder, ZRMailStore::How::kMove, &target, /*sync=*/false, type.c_str()))
      continue;
    changed = true;
    size_t slash = target.find_last_of('/');
    ZRMailStore::Item now;
    if (ZRMailStore::Item::FromName(std::string_view(target).substr(slash + 1), &now))
      renamed.emplace_back(KeyOf(listed[i]), KeyOf(now));
  }
  if (!store.Flush()) {
    // The names stand; their folder's sync is the next writer's to make.
  }
  std::lock_guard<std::mutex> facts(e.factsLock);
  if (e.factsLoaded && e.facts) {
    for (const auto& [from, to] : renamed) {
      const ZRFactsStore::Record* r = e.facts->Find(from);
      if (!r) continue;
      ZRFactsStore::Record moved = *r;
      moved.key = to;
      e.facts->Put(moved, e.facts->TextsOf(*r));
      e.facts->Erase(from);
      e.dirty = true;
    }
  }
  return changed;
}

// The folder read. With e given, messages that entered beside the store
// under a number already given (Strays, judged against known or the
// listing file) are entered again instead, and *entered set: the caller
// reads again.
std::shared_ptr<ZRFolderState::View> Read(const std::string& folder, Entry* e = nullptr,
                                          const ZRFolderState::ViewPtr& known = nullptr, bool* entered = nullptr) {
  if (entered) *entered = false;
  auto view = std::make_shared<ZRFolderState::View>();
  view->validity = ZRMailStore::Validity(folder);
  if (!ZRMailStore::ListItems(folder, &view->messages)) return nullptr;
  if (e && entered) {
    Past past = PastOf(known);
    if (!known) PastFromListingFile(folder, &past);
    std::vector<ZRMailStore::Item> left;
    ZRMailStore::LeftStems(folder, &left);
    std::vector<size_t> strays = Strays(view->messages, past, left);
    if (!strays.empty() && EnterAgain(folder, view->messages, strays, *e)) {
      *entered = true;
      return nullptr;
    }
  }
  Complete(folder, view.get());
  g_reads.fetch_add(1);
  return view;
}

// The listing file: "ZRLISTING 3 <seconds> <nanoseconds> <messages>
// <recent> <unseen> <first unseen> <any deleted> <UIDNEXT> <highest UID>
// <names bytes> <checksum>" LF, then each message's name and LF in UID
// order. Written in place under an exclusive flock, never replaced (a new
// name would change the folder's change time it records).
constexpr size_t kListingHead = 512;

bool WriteListing(const std::string& folder, const ZRFolderState::View& view, const zr::sys::ChangeStamp& stamp) {
  std::string names;
  names.reserve(view.messages.size() * 32);
  for (const ZRMailStore::Item& m : view.messages) {
    names += std::string_view(m.Name());
    names += '\n';
  }
  char line[kListingHead];
  snprintf(line, sizeof line, "ZRLISTING 3 %lld %lld %zu %zu %zu %zu %d %lld %lld %zu %llu\n",
           static_cast<long long>(stamp.seconds), static_cast<long long>(stamp.nanoseconds), view.counts.messages,
           view.counts.recent, view.counts.unseen, view.counts.firstUnseen, view.anyDeleted ? 1 : 0,
           static_cast<long long>(view.nextUid),
           static_cast<long long>(view.messages.empty() ? 0 : view.messages.back().uid), names.size(),
           static_cast<unsigned long long>(Checksum(names.data(), names.size())));
  std::string text = line + names;
  int fd = zr::sys::OpenRegularFileFor(ListingPath(folder), O_RDWR);  // never made here
  if (fd < 0) return false;
  zr::sys::SuiteLockScope held(kListingFileLock);
  bool written = zr::sys::FlockWithin(fd, zr::sys::kKeptFileLockWaitMs) &&
                 pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size());
  if (written && ftruncate(fd, off_t(text.size())) != 0) {
    // A longer old tail fails the checksum: the folder is read instead.
  }
  close(fd);
  return written;
}

// After a listing of view was written: the names that left the folder
// and are not in it under a UID below its UIDNEXT are told by the listing
// itself from now on; those it still holds (removed after the view was
// read, or put back and not entered again yet) and those above its
// UIDNEXT (entered and removed since) stay noted.
void ForgetLeftBefore(const std::string& folder, const ZRFolderState::View& view) {
  const std::vector<ZRMailStore::Item>& all = view.messages;
  ZRMailStore::KeepLeft(folder, [&](const ZRMailStore::Item& gone) {
    if (gone.uid >= view.nextUid) return true;
    auto it = std::lower_bound(all.begin(), all.end(), gone.uid,
                               [](const ZRMailStore::Item& m, int64_t uid) { return m.uid < uid; });
    for (; it != all.end() && it->uid == gone.uid; ++it)
      if (it->SameStem(gone)) return true;
    return false;
  });
}

}  // namespace

// A listing file found current: what its header says, and its names once
// read. The file stays open under a shared flock until the names are
// read, so no writer changes it between the two.
struct ZRFolderState::Preview::Data {
  ~Data() { CloseFile(); }
  // Closes the listing file, its shared lock with it.
  void CloseFile() {
    if (fd >= 0) close(fd);
    fd = -1;
    if (locked) zr::sys::NoteSuiteLock(-1, kListingFileLock);
    locked = false;
  }
  std::string folder;
  std::shared_ptr<void> entry;  // the folder's Entry
  int fd = -1;
  bool locked = false;  // fd holds the shared lock
  size_t head = 0;        // the header line's bytes
  uint64_t size = 0;      // the names' bytes
  uint64_t checksum = 0;
  std::string text;                     // the names, once read
  std::vector<std::string_view> names;  // into text
  bool read = false;
  ZRMailStore::Counts counts;
  bool anyDeleted = false;
  int64_t validity = 0;
  int64_t nextUid = 1;
  int64_t highest = 0;
  uint64_t count = 0;  // the store's change count when it was looked at
  zr::sys::ChangeStamp stamp;
};

namespace {

using Listed = ZRFolderState::Preview::Data;

// The header of the folder's listing file, when it was written at the
// change time the folder has now (now, precise); false otherwise.
bool ReadListingHead(const std::string& folder, const zr::sys::ChangeStamp& now, Listed* out) {
  if (!now.precise) return false;
  out->fd = zr::sys::OpenRegularFile(ListingPath(folder));
  if (out->fd < 0 || !zr::sys::FlockSharedWithin(out->fd, zr::sys::kKeptFileLockWaitMs)) return false;
  zr::sys::NoteSuiteLock(1, kListingFileLock);
  out->locked = true;
  char head[kListingHead + 1] = {};
  ssize_t got = pread(out->fd, head, kListingHead, 0);
  const char* eol = got > 0 ? static_cast<const char*>(memchr(head, '\n', size_t(got))) : nullptr;
  long long seconds = 0, nanoseconds = 0, next = 0, highest = 0;
  unsigned long long messages = 0, recent = 0, unseen = 0, firstUnseen = 0, size = 0, sum = 0;
  int deleted = 0;
  if (!eol ||
      sscanf(head, "ZRLISTING 3 %lld %lld %llu %llu %llu %llu %d %lld %lld %llu %llu", &seconds, &nanoseconds,
             &messages, &recent, &unseen, &firstUnseen, &deleted, &next, &highest, &size, &sum) != 11 ||
      seconds != now.seconds || nanoseconds != now.nanoseconds || size > kFactsFileLimit)
    return false;
  out->head = size_t(eol - head) + 1;
  out->size = size;
  out->checksum = sum;
  out->counts.messages = size_t(messages);
  out->counts.recent = size_t(recent);
  out->counts.unseen = size_t(unseen);
  out->counts.firstUnseen = size_t(firstUnseen);
  out->anyDeleted = deleted != 0;
  out->highest = highest;
  out->folder = folder;
  out->stamp = now;
  out->stamp.settled = true;  // it was when the file was written
  // The state file may have recorded a higher UID since (a message that
  // left: its removal changed the folder's time too, so this is a guard).
  out->validity = ZRMailStore::Validity(folder);
  out->nextUid = std::max<int64_t>(next, ZRMailStore::NextUid(folder, int64_t(0)));
  return true;
}

// The names of a listing whose header was read; false when they do not
// match the header (a torn or foreign file).
bool ReadListingNames(Listed* listed) {
  if (listed->read) return !listed->names.empty() || listed->counts.messages == 0;
  listed->read = true;
  std::string& text = listed->text;
  text.resize(size_t(listed->size));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t got = pread(listed->fd, text.data() + done, text.size() - done, off_t(listed->head + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += size_t(got);
  }
  listed->CloseFile();
  if (done != text.size() || Checksum(text.data(), text.size()) != listed->checksum) return false;
  listed->names.reserve(listed->counts.messages);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    listed->names.emplace_back(text.data() + at, end - at);
    at = end + 1;
  }
  if (listed->names.size() == listed->counts.messages) return true;
  listed->names.clear();
  return false;
}

// The names of the folder's listing file whatever change time it was
// written at (a past state of the folder: what it held then), for a
// process that has no view of the folder yet.
bool PastFromListingFile(const std::string& folder, Past* past) {
  std::string text;
  if (!zr::sys::ReadSmallRegularFile(ListingPath(folder), text, kFactsFileLimit)) return false;
  size_t eol = text.find('\n');
  long long seconds = 0, nanoseconds = 0, next = 0, highest = 0;
  unsigned long long messages = 0, recent = 0, unseen = 0, firstUnseen = 0, size = 0, sum = 0;
  int deleted = 0;
  if (eol == std::string::npos ||
      sscanf(text.c_str(), "ZRLISTING 3 %lld %lld %llu %llu %llu %llu %d %lld %lld %llu %llu", &seconds, &nanoseconds,
             &messages, &recent, &unseen, &firstUnseen, &deleted, &next, &highest, &size, &sum) != 11 ||
      size != text.size() - eol - 1 || Checksum(text.data() + eol + 1, size_t(size)) != sum || next <= 0)
    return false;
  std::string_view names(text.data() + eol + 1, size_t(size));
  past->listed.reserve(size_t(messages));
  ZRMailStore::Item item;
  for (size_t at = 0; at < names.size();) {
    size_t end = names.find('\n', at);
    if (end == std::string_view::npos) break;
    if (ZRMailStore::Item::FromName(names.substr(at, end - at), &item)) past->listed.push_back(item);
    at = end + 1;
  }
  past->next = next;
  return true;
}

bool ReadListing(const std::string& folder, const zr::sys::ChangeStamp& now, Listed* out) {
  return ReadListingHead(folder, now, out) && ReadListingNames(out);
}

// The view of a listing read (the names parsed over the cores); null when
// a name is no message name.
std::shared_ptr<ZRFolderState::View> ViewOf(const Listed& listed) {
  auto view = std::make_shared<ZRFolderState::View>();
  view->messages.resize(listed.names.size());
  std::atomic<bool> bad{false};
  ZRParallelFor(listed.names.size(), 4096, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      if (!ZRMailStore::Item::FromName(listed.names[i], &view->messages[i])) bad = true;
  });
  if (bad) return nullptr;
  view->counts = listed.counts;
  view->anyDeleted = listed.anyDeleted;
  view->validity = listed.validity;
  view->nextUid = listed.nextUid;
  return view;
}

// Keeps a view made from the listing file as the entry's, unless the
// entry has one already. Under the entry's kept lock.
void KeepListed(Entry& e, const ZRFolderState::ViewPtr& view, const Listed& listed) {
  if (e.view) return;
  e.view = view;
  e.saved = view;
  e.count = listed.count;
  e.expect = listed.stamp;
  e.expectSet = true;
  e.stamp = listed.stamp;
  e.deltas.clear();
  e.applied.reset();
  e.pending = 0;
  e.mustRead = false;
  e.byCount = false;
}

// Writes the entry's view to the listing file when it is one read from
// the folder at a settled change time. Under no lock of the entry.
void SaveListing(const std::string& folder, Entry& e) {
  ZRFolderState::ViewPtr view;
  zr::sys::ChangeStamp stamp;
  {
    std::lock_guard<std::mutex> kept(e.kept);
    if (!e.view || e.byCount || !e.deltas.empty() || e.mustRead || e.saved == e.view) return;
    view = e.view;
    stamp = e.stamp;
    e.saved = view;
  }
  // A view whose change time was not settled is no current listing for a
  // later first look, but still what the folder held (for Strays): its
  // time is written as one no folder has.
  if (!stamp.settled || !stamp.precise) {
    stamp.seconds = -1;
    stamp.nanoseconds = 0;
  }
  if (WriteListing(folder, *view, stamp)) ForgetLeftBefore(folder, *view);
}

}  // namespace

ZRFolderState::ViewPtr ZRFolderState::Current(const std::string& folder, Wait wait) {
  std::shared_ptr<Entry> entry = EntryOf(folder, true);
  if (!entry) return nullptr;
  uint64_t count = ZRMailStore::ChangeCount(folder);
  zr::sys::ChangeStamp stamp;
  // The common case, an unchanged folder, waits for no other session's
  // look at it: the count and the time are taken first (after the caller
  // asked, so the view given is true at a moment since), then compared.
  if (zr::sys::FolderChangeStamp(folder, &stamp)) {
    std::lock_guard<std::mutex> kept(entry->kept);
    if (entry->deltas.empty() && Unchanged(*entry, count, stamp)) return entry->view;
  }
  std::unique_lock<std::recursive_mutex> lock(entry->refresh, std::defer_lock);
  zr::sys::SuiteLockScope refreshing(kFolderLock);  // held from here on, once taken below
  if (wait != Wait::kYes && !lock.try_lock()) {
    // Another thread reads the folder or changes it: what is known so
    // far, the own changes of a batch under way included (every change a
    // session has told its client of is noted before it tells).
    {
      std::lock_guard<std::mutex> kept(entry->kept);
      if (entry->view && entry->deltas.empty()) return entry->view;
      if (entry->view && wait == Wait::kLater) return nullptr;
      if (entry->view && entry->applied && entry->appliedDeltas == entry->deltas.size() &&
          entry->appliedBase.lock() == entry->view)
        return entry->applied;
      if (entry->view) {
        if (std::shared_ptr<View> applied = Applied(*entry->view, entry->deltas)) {
          entry->applied = applied;
          entry->appliedBase = entry->view;
          entry->appliedDeltas = entry->deltas.size();
          return applied;
        }
      }
    }
    lock.lock();  // nothing kept yet to give
  } else if (!lock.owns_lock()) {
    lock.lock();
  }
  // Taken again: another session may have read the folder meanwhile.
  count = ZRMailStore::ChangeCount(folder);
  if (!zr::sys::FolderChangeStamp(folder, &stamp)) {
    std::lock_guard<std::mutex> kept(entry->kept);
    entry->view.reset();
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> kept(entry->kept);
    if (entry->deltas.empty() && Unchanged(*entry, count, stamp)) return entry->view;
    if (OwnChangesOnly(*entry, count, stamp)) {
      if (std::shared_ptr<View> applied = Applied(*entry->view, entry->deltas)) {
        entry->view = std::move(applied);
        entry->count = count;
        entry->stamp = stamp;
        if (!entry->byCount) entry->byCountSince = zr::sys::MonotonicMs();
        entry->byCount = true;
        entry->deltas.clear();
        entry->applied.reset();
        entry->pending = 0;
        return entry->view;
      }
    }
  }
  if (Prepare(folder)) {
    count = ZRMailStore::ChangeCount(folder);
    if (!zr::sys::FolderChangeStamp(folder, &stamp)) {
      std::lock_guard<std::mutex> kept(entry->kept);
      entry->view.reset();
      return nullptr;
    }
  }
  // The first look of this process may take the listing file instead of
  // a read, while the folder's change time is the one it was written at.
  bool first = false;
  {
    std::lock_guard<std::mutex> kept(entry->kept);
    first = !entry->view && !entry->saved;
  }
  Listed listed;
  listed.count = count;
  if (first && ReadListing(folder, stamp, &listed)) {
    if (std::shared_ptr<View> view = ViewOf(listed)) {
      std::lock_guard<std::mutex> kept(entry->kept);
      KeepListed(*entry, view, listed);
      return entry->view;
    }
  }
  // The count and the time are taken before the read, so a change during
  // it shows at the next use. A time that changed during the read (the
  // validity's first state file, or another writer) is not settled.
  ViewPtr known;
  {
    std::lock_guard<std::mutex> kept(entry->kept);
    known = entry->view ? entry->view : entry->saved;
  }
  bool entered = false;
  std::shared_ptr<View> view = Read(folder, entry.get(), known, &entered);
  if (entered) {
    // Read again after its own renames, the count and time taken first.
    count = ZRMailStore::ChangeCount(folder);
    if (zr::sys::FolderChangeStamp(folder, &stamp)) view = Read(folder);
  }
  if (!view) {
    std::lock_guard<std::mutex> kept(entry->kept);
    entry->view.reset();
    return nullptr;
  }
  zr::sys::ChangeStamp after;
  if (!zr::sys::FolderChangeStamp(folder, &after) || !after.SameTime(stamp)) stamp.settled = false;
  {
    std::lock_guard<std::mutex> kept(entry->kept);
    entry->view = std::move(view);
    entry->count = count;
    entry->expect = stamp;
    entry->expectSet = true;
    entry->stamp = stamp;
    // What was noted is in the read (batches take turns with reads).
    entry->deltas.clear();
    entry->applied.reset();
    entry->pending = 0;
    entry->mustRead = false;
    entry->byCount = false;
  }
  {
    // Facts of messages gone are dropped once they outnumber the listing.
    std::lock_guard<std::mutex> facts(entry->factsLock);
    if (entry->facts && entry->facts->Size() > 2 * entry->view->messages.size() + 64) {
      std::vector<StemKey> listed;
      listed.reserve(entry->view->messages.size());
      for (const ZRMailStore::Item& m : entry->view->messages) listed.push_back(KeyOf(m));
      std::sort(listed.begin(), listed.end(), [](const StemKey& a, const StemKey& b) {
        return a.date != b.date ? a.date < b.date : a.counter < b.counter;
      });
      entry->facts = entry->facts->Compacted([&listed](const StemKey& key) {
        return std::binary_search(listed.begin(), listed.end(), key, [](const StemKey& a, const StemKey& b) {
          return a.date != b.date ? a.date < b.date : a.counter < b.counter;
        });
      });
    }
  }
  ViewPtr read;
  {
    std::lock_guard<std::mutex> kept(entry->kept);
    read = entry->view;
  }
  lock.unlock();
  // A folder no session holds (a STATUS) keeps its view only within the
  // bound of such views.
  std::vector<std::pair<std::string, std::shared_ptr<Entry>>> gone;
  {
    std::lock_guard<std::mutex> all(g_lock);
    if (entry->holders == 0) Trim(&gone);
  }
  LetGo(gone);
  return read;
}

std::unique_ptr<ZRFolderState::Preview> ZRFolderState::Look(const std::string& folder) {
  std::shared_ptr<Entry> entry = EntryOf(folder, true);
  if (!entry) return nullptr;
  {
    std::lock_guard<std::mutex> kept(entry->kept);
    if (entry->view || entry->saved) return nullptr;
  }
  std::lock_guard<std::recursive_mutex> lock(entry->refresh);
  zr::sys::SuiteLockScope refreshing(kFolderLock);
  auto data = std::make_shared<Listed>();
  data->count = ZRMailStore::ChangeCount(folder);
  zr::sys::ChangeStamp stamp;
  if (!zr::sys::FolderChangeStamp(folder, &stamp) || !ReadListingHead(folder, stamp, data.get())) return nullptr;
  // The names are read (not yet parsed) before the caller answers from
  // the header: the file's shared lock, which keeps a writer from changing
  // it between the two reads, ends here, never held while a client is
  // answered. A file whose names do not match its header gives no preview.
  if (!ReadListingNames(data.get())) return nullptr;
  data->entry = std::move(entry);
  return std::make_unique<Preview>(std::move(data));
}

const ZRMailStore::Counts& ZRFolderState::Preview::Counts() const { return m_pData->counts; }
int64_t ZRFolderState::Preview::Validity() const { return m_pData->validity; }
int64_t ZRFolderState::Preview::NextUid() const { return m_pData->nextUid; }

int64_t ZRFolderState::Preview::Highest() const { return m_pData->highest; }

size_t ZRFolderState::Preview::Above(int64_t uid) const {
  if (uid >= m_pData->highest) return 0;  // the common case: no file read
  if (!ReadListingNames(m_pData.get())) return 0;
  const std::vector<std::string_view>& names = m_pData->names;
  auto first = std::partition_point(names.begin(), names.end(), [uid](std::string_view name) {
    return ZRMessageUid(std::string(name).c_str()) <= uid;
  });
  return size_t(names.end() - first);
}

ZRFolderState::ViewPtr ZRFolderState::Preview::MakeView() const {
  if (!ReadListingNames(m_pData.get())) return nullptr;
  std::shared_ptr<View> view = ViewOf(*m_pData);
  if (!view) return nullptr;
  Entry& e = *std::static_pointer_cast<Entry>(m_pData->entry);
  std::lock_guard<std::recursive_mutex> lock(e.refresh);
  zr::sys::SuiteLockScope refreshing(kFolderLock);
  std::lock_guard<std::mutex> kept(e.kept);
  KeepListed(e, view, *m_pData);
  return view;
}

void ZRFolderState::Forget(const std::string& folder) {
  std::shared_ptr<Entry> entry = EntryOf(folder, false);
  if (!entry) return;
  std::lock_guard<std::recursive_mutex> lock(entry->refresh);
  zr::sys::SuiteLockScope refreshing(kFolderLock);
  std::lock_guard<std::mutex> kept(entry->kept);
  entry->view.reset();
}

struct ZRFolderState::Batch::State {
  std::string folder;
  std::shared_ptr<Entry> entry;
  std::unique_lock<std::recursive_mutex> lock;
  bool changed = false;
  bool noted = false;  // the hold is noted as a suite lock
  bool started = false;  // start holds the folder's change time before the batch
  zr::sys::ChangeStamp start;
};

ZRFolderState::Batch::Batch(const std::string& folder, bool hold) : m_pState(std::make_unique<State>()) {
  m_pState->folder = folder;
  m_pState->entry = EntryOf(folder, true);
  if (!m_pState->entry) return;
  if (hold) {
    m_pState->lock = std::unique_lock<std::recursive_mutex>(m_pState->entry->refresh);
    zr::sys::NoteSuiteLock(1, kFolderLock);
    m_pState->noted = true;
  }
  // A change since the last batch or read that nobody noted (another
  // process, a writer beside the store) makes the next look read.
  zr::sys::ChangeStamp now;
  bool looked = zr::sys::FolderChangeStamp(folder, &now);
  m_pState->started = looked && now.precise;
  m_pState->start = now;
  std::lock_guard<std::mutex> kept(m_pState->entry->kept);
  if (!looked || !m_pState->entry->expectSet || !now.SameTime(m_pState->entry->expect))
    m_pState->entry->mustRead = true;
}

ZRFolderState::Batch::~Batch() {
  // The hold ends with the state, once this body is done (it waits on
  // nothing outside).
  if (m_pState->noted) zr::sys::NoteSuiteLock(-1, kFolderLock);
  Entry* e = m_pState->entry.get();
  if (!e || !m_pState->changed) return;
  zr::sys::ChangeStamp now;
  bool looked = zr::sys::FolderChangeStamp(m_pState->folder, &now);
  {
    // Facts true before the batch stay true after it (its renames and
    // removals rewrite no file): they are known true at the new time, so
    // this process's own changes send no fact to its file again. (A file
    // replaced beside the store in the very moments the batch ran is taken
    // for one of its own changes: the window a view made from own changes
    // has too.)
    std::lock_guard<std::mutex> facts(e->factsLock);
    if (m_pState->started && looked && now.precise && e->factsStampSet && e->factsStamp.SameTime(m_pState->start))
      e->factsStamp = now;
  }
  std::lock_guard<std::mutex> kept(e->kept);
  e->expect = now;
  e->expectSet = looked;
  if (!looked) e->mustRead = true;
}

bool ZRFolderState::Batch::ChangeFlags(const ZRMailStore::Item& message, unsigned add, unsigned remove,
                                       ZRMailStore::Item* result) {
  ZRMailStore::Message after;
  bool renamed = false;
  ZRMailStore::Item::Text stem = message.Stem(), name = message.Name();
  if (!ZRMailStore::ChangeFlags(m_pState->folder, stem, add, remove, &after, name, &renamed)) return false;
  ZRMailStore::Item now;
  if (!ZRMailStore::Item::FromName(after.name, &now)) {
    errno = EINVAL;
    return false;
  }
  if (result) *result = now;
  if (renamed && m_pState->entry) {
    m_pState->changed = true;
    std::lock_guard<std::mutex> kept(m_pState->entry->kept);
    Delta d;
    d.after = now;
    m_pState->entry->deltas.push_back(std::move(d));
    m_pState->entry->pending += 1;
  }
  return true;
}

void ZRFolderState::Batch::Entered(const std::string& path, const std::string& fromFolder) {
  if (!m_pState->entry) return;
  m_pState->changed = true;
  Delta d;
  d.added = true;
  size_t slash = path.find_last_of('/');
  bool parsed = ZRMailStore::Item::FromName(slash == std::string::npos ? path : path.substr(slash + 1), &d.after);
  std::lock_guard<std::mutex> kept(m_pState->entry->kept);
  // A source folder whose changes move this folder's count too: how often
  // the entry moved it is the store's own business, so the folder is read.
  if (!parsed || ZRMailStore::SharesChangeCount(m_pState->folder, fromFolder)) {
    m_pState->entry->mustRead = true;
    return;
  }
  m_pState->entry->deltas.push_back(std::move(d));
  m_pState->entry->pending += 1;
}

bool ZRFolderState::Batch::RemoveToDone(const std::string& name, const std::string& doneFolder,
                                        const std::string& doneName) {
  if (!ZRMailStore::RemoveToDone(m_pState->folder + "/" + name, doneFolder, nullptr, doneName)) return false;
  if (!m_pState->entry) return true;
  m_pState->changed = true;
  Delta d;
  d.removed = true;
  bool parsed = ZRMailStore::Item::FromName(name, &d.after);
  std::lock_guard<std::mutex> kept(m_pState->entry->kept);
  if (!parsed || ZRMailStore::SharesChangeCount(m_pState->folder, doneFolder)) {
    m_pState->entry->mustRead = true;
    return true;
  }
  m_pState->entry->deltas.push_back(std::move(d));
  m_pState->entry->pending += 1;
  return true;
}

void ZRFolderState::Batch::DropMany(const std::vector<std::string>& names, std::vector<int>* errors) {
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) paths.push_back(m_pState->folder + "/" + name);
  ZRMailStore::DropMessages(paths, errors);
  if (!m_pState->entry) return;
  std::vector<Delta> dropped;
  bool unparsed = false;
  for (size_t i = 0; i < names.size(); ++i) {
    if ((*errors)[i]) continue;
    Delta d;
    d.removed = true;
    if (ZRMailStore::Item::FromName(names[i], &d.after)) dropped.push_back(std::move(d));
    else unparsed = true;
  }
  if (dropped.empty() && !unparsed) return;
  m_pState->changed = true;
  std::lock_guard<std::mutex> kept(m_pState->entry->kept);
  if (unparsed) m_pState->entry->mustRead = true;
  m_pState->entry->pending += dropped.size();
  for (Delta& d : dropped) m_pState->entry->deltas.push_back(std::move(d));
}

bool ZRFolderState::Batch::Drop(const std::string& name) {
  if (!ZRMailStore::DropMessage(m_pState->folder + "/" + name)) return false;
  if (!m_pState->entry) return true;
  m_pState->changed = true;
  Delta d;
  d.removed = true;
  bool parsed = ZRMailStore::Item::FromName(name, &d.after);
  std::lock_guard<std::mutex> kept(m_pState->entry->kept);
  if (!parsed) {
    m_pState->entry->mustRead = true;
    return true;
  }
  m_pState->entry->deltas.push_back(std::move(d));
  m_pState->entry->pending += 1;
  return true;
}

ZRFolderState::FactsView ZRFolderState::FactsView::Of(const Facts& facts) {
  FactsView v;
  v.known = facts.known;
  v.size = facts.size;
  v.mtime = facts.mtime;
  v.wire = facts.wire;
  v.envelope = facts.envelope;
  v.bodyStructure = facts.bodyStructure;
  v.fields = facts.fields;
  return v;
}

ZRFolderState::Facts ZRFolderState::FactsView::Copy() const {
  Facts f;
  f.known = known;
  f.size = size;
  f.mtime = mtime;
  f.wire = wire;
  f.envelope = envelope;
  f.bodyStructure = bodyStructure;
  f.fields = fields;
  return f;
}

bool ZRFolderState::GetFacts(const std::string& folder, const ZRMailStore::Item& message, Facts* facts) {
  std::shared_ptr<Entry> entry = EntryOf(folder, true);
  if (!entry) return false;
  std::lock_guard<std::mutex> lock(entry->factsLock);
  ZRFactsStore& store = FactsOf(folder, *entry);
  const ZRFactsStore::Record* r = store.Find(KeyOf(message));
  if (!r || !Checked(folder, message, store, *r)) return false;
  *facts = ViewOf(store, *store.Find(KeyOf(message))).Copy();
  return true;
}

void ZRFolderState::GetFacts(const std::string& folder, const std::vector<ZRMailStore::Item>& messages,
                             FactsList* list, bool check) {
  list->items.assign(messages.size(), FactsView());
  std::shared_ptr<Entry> entry = EntryOf(folder, true);
  if (!entry) return;
  std::lock_guard<std::mutex> lock(entry->factsLock);
  ZRFactsStore& store = FactsOf(folder, *entry);
  list->keep.push_back(entry->facts);
  for (size_t i = 0; i < messages.size(); ++i) {
    StemKey key = KeyOf(messages[i]);
    const ZRFactsStore::Record* r = store.Find(key);
    if (!r) continue;
    if (check && !Checked(folder, messages[i], store, *r)) continue;
    if (check) r = store.Find(key);
    list->items[i] = ViewOf(store, *r);
  }
}

namespace {

// What facts knows added to what the store keeps for key (facts not
// checked against their file yet are no base to add to).
void Merge(ZRFactsStore& store, const StemKey& key, const Facts& facts) {
  if (!facts.known) return;
  ZRFactsStore::Record r;
  ZRFactsStore::Texts t;
  const ZRFactsStore::Record* kept = store.Find(key);
  if (kept && !(kept->known & kUnchecked)) {
    r = *kept;
    t = store.TextsOf(*kept);
  }
  r.key = key;
  if (facts.known & Facts::kSize) r.size = facts.size;
  if (facts.known & Facts::kTime) r.mtime = facts.mtime;
  if (facts.known & Facts::kWire) r.wire = facts.wire;
  if (facts.known & Facts::kEnvelope) t.envelope = facts.envelope;
  if (facts.known & Facts::kBodyStructure) t.structure = facts.bodyStructure;
  if (facts.known & Facts::kFields) {
    t.fields = facts.fields;
    r.known = (r.known & ~unsigned(Facts::kFieldsInFile)) | (facts.known & Facts::kFieldsInFile);
  }
  r.known = (r.known | facts.known) & ~kUnchecked;
  store.Put(r, t);
}

// After facts were put: the file is written at most every
// kSaveEverySeconds while the folder is held (and when its last holder
// leaves). Takes the facts lock (held by the caller) and releases it.
void SaveNowAndThen(const std::string& folder, Entry& e, std::unique_lock<std::mutex>& facts) {
  e.dirty = true;
  if (zr::sys::Now() - e.savedAt < ZRFolderState::kSaveEverySeconds) return;
  // The copy is taken under the lock, written after it: the sessions
  // looking up facts meanwhile do not wait for the disk.
  FactsCopy copy = TakeFacts(folder, e);
  facts.unlock();
  std::lock_guard<std::mutex> write(e.writeLock);
  WriteFacts(folder, e, copy);
}

}  // namespace

void ZRFolderState::PutFacts(const std::string& folder, const ZRMailStore::Item& message, const Facts& facts) {
  if (!facts.known) return;
  std::shared_ptr<Entry> entry = EntryOf(folder, true);
  if (!entry) return;
  std::unique_lock<std::mutex> lock(entry->factsLock);
  Merge(FactsOf(folder, *entry), KeyOf(message), facts);
  SaveNowAndThen(folder, *entry, lock);
}

void ZRFolderState::PutFacts(const std::string& folder, const std::vector<ZRMailStore::Item>& messages,
                             const std::vector<const Facts*>& facts) {
  if (messages.empty()) return;
  std::shared_ptr<Entry> entry = EntryOf(folder, true);
  if (!entry) return;
  std::unique_lock<std::mutex> lock(entry->factsLock);
  ZRFactsStore& store = FactsOf(folder, *entry);
  for (size_t i = 0; i < messages.size() && i < facts.size(); ++i)
    if (facts[i]) Merge(store, KeyOf(messages[i]), *facts[i]);
  SaveNowAndThen(folder, *entry, lock);
}

void ZRFolderState::Confirm(const std::string& folder, const std::vector<ZRMailStore::Item>& messages) {
  if (messages.empty()) return;
  std::shared_ptr<Entry> entry = EntryOf(folder, true);
  if (!entry) return;
  std::unique_lock<std::mutex> lock(entry->factsLock);
  ZRFactsStore& store = FactsOf(folder, *entry);
  for (const ZRMailStore::Item& m : messages)
    if (const ZRFactsStore::Record* r = store.Find(KeyOf(m)); r && (r->known & kUnchecked))
      store.SetKnown(r->key, r->known & ~kUnchecked);
  // The file then names the folder's present time: the next load takes
  // them as they are.
  SaveNowAndThen(folder, *entry, lock);
}

void ZRFolderState::SaveFacts() {
  std::vector<std::pair<std::string, std::shared_ptr<Entry>>> all;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& [folder, entry] : Entries()) all.emplace_back(folder, entry);
  }
  for (auto& [folder, entry] : all) {
    SaveListing(folder, *entry);
    std::unique_lock<std::mutex> lock(entry->factsLock);
    if (!entry->dirty) continue;
    FactsCopy copy = TakeFacts(folder, *entry);
    lock.unlock();
    std::lock_guard<std::mutex> write(entry->writeLock);
    WriteFacts(folder, *entry, copy);
  }
}

ZRFolderState::Hold::Hold(const std::string& folder)
    : m_Folder(folder), m_pEntry(EntryOf(folder, true, /*hold=*/true)) {}

ZRFolderState::Hold::~Hold() { Release(); }

ZRFolderState::Hold::Hold(Hold&& other) noexcept
    : m_Folder(std::move(other.m_Folder)), m_pEntry(std::move(other.m_pEntry)) {
  other.m_pEntry.reset();
}

ZRFolderState::Hold& ZRFolderState::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    Release();
    m_Folder = std::move(other.m_Folder);
    m_pEntry = std::move(other.m_pEntry);
    other.m_pEntry.reset();
  }
  return *this;
}

void ZRFolderState::Hold::Release() {
  if (!m_pEntry) return;
  auto entry = std::static_pointer_cast<Entry>(std::move(m_pEntry));
  m_pEntry.reset();
  std::vector<std::pair<std::string, std::shared_ptr<Entry>>> gone;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    last = --entry->holders == 0;
    if (last) entry->lastUse = ++g_clock;
  }
  // The last session of the folder is gone: its listing and facts are
  // written and the facts let go (the kept view stays within the bound
  // Trim keeps).
  if (last) {
    // A view made from own changes, or read while the folder's time was
    // not settled yet, is brought up to date first: the listing file
    // then spares the next first look of the folder a read.
    // The folder is read (not taken from own changes) once its change
    // time has settled, a clock tick after the last change, so the listing
    // file serves the first look after a restart.
    for (int round = 0; round < 4; ++round) {
      bool stale = false;
      {
        std::lock_guard<std::mutex> kept(entry->kept);
        stale = entry->view && (entry->byCount || !entry->stamp.settled || !entry->deltas.empty());
        if (!stale || (round > 0 && !entry->stamp.precise)) break;
        entry->mustRead = true;
      }
      if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Current(m_Folder);
    }
    SaveListing(m_Folder, *entry);
    LetFactsGo(m_Folder, *entry);
  }
  {
    std::lock_guard<std::mutex> lock(g_lock);
    Trim(&gone);
  }
  LetGo(gone);
}

void ZRFolderState::SetCounter(std::function<std::string()> counterPath) {
  std::lock_guard<std::mutex> lock(g_counterLock);
  g_counter = std::move(counterPath);
}

uint64_t ZRFolderState::Reads() { return g_reads.load(); }

size_t ZRFolderState::FoldersWithFacts() {
  std::vector<std::shared_ptr<Entry>> all;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& [folder, entry] : Entries()) all.push_back(entry);
  }
  size_t count = 0;
  for (auto& entry : all) {
    std::lock_guard<std::mutex> lock(entry->factsLock);
    if (entry->factsLoaded && entry->facts && entry->facts->Size()) ++count;
  }
  return count;
}

namespace {
// What was learnt since the last write reaches the files when the process
// ends normally.
struct SaveAtExit {
  ~SaveAtExit() { ZRFolderState::SaveFacts(); }
} g_saveAtExit;
}  // namespace
