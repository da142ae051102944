// A mailbox folder's state kept in memory (see ZRFolderState.h).
#include "ZRFolderState.h"

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

#include "ZRDirList.h"

namespace {

struct Entry {
  std::mutex refresh;  // one read of the folder at a time
  ZRFolderState::ViewPtr view;
  uint64_t count = 0;
  zr::sys::ChangeStamp stamp;
  std::mutex factsLock;
  std::unordered_map<std::string, ZRFolderState::Facts> facts;
  uint64_t lastUse = 0;
};

std::mutex g_lock;
std::atomic<uint64_t> g_reads{0};
uint64_t g_clock = 0;  // under g_lock

std::map<std::string, std::shared_ptr<Entry>>& Entries() {
  static auto* entries = new std::map<std::string, std::shared_ptr<Entry>>;  // lives to the end
  return *entries;
}

// Drops the least recently used entries no session holds a view of while
// there are too many. Under g_lock.
void Trim() {
  auto& entries = Entries();
  while (entries.size() > ZRFolderState::kKeptFolders) {
    auto oldest = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      const Entry& e = *it->second;
      if (e.view && e.view.use_count() > 1) continue;
      if (oldest == entries.end() || e.lastUse < oldest->second->lastUse) oldest = it;
    }
    if (oldest == entries.end()) return;
    entries.erase(oldest);
  }
}

std::shared_ptr<Entry> EntryOf(const std::string& folder, bool create) {
  std::lock_guard<std::mutex> lock(g_lock);
  auto& entries = Entries();
  auto it = entries.find(folder);
  if (it == entries.end()) {
    if (!create) return nullptr;
    it = entries.emplace(folder, std::make_shared<Entry>()).first;
    it->second->lastUse = ++g_clock;
    Trim();
    return entries.count(folder) ? entries[folder] : nullptr;
  }
  it->second->lastUse = ++g_clock;
  return it->second;
}

// Unchanged since the view was read: the same count and change time, the
// time settled then (or a file system whose times say nothing finer).
bool Unchanged(const Entry& e, uint64_t count, const zr::sys::ChangeStamp& now) {
  return e.view && count != 0 && count == e.count && now.SameTime(e.stamp) && e.stamp.settled;
}

std::shared_ptr<ZRFolderState::View> Read(const std::string& folder) {
  auto view = std::make_shared<ZRFolderState::View>();
  // UIDVALIDITY first: a folder without state gets its state file now,
  // before the change time is taken.
  view->validity = ZRMailStore::Validity(folder);
  if (!ZRMailStore::ListMessages(folder, &view->messages, /*sizes=*/false)) return nullptr;
  view->counts = ZRMailStore::CountOf(view->messages);
  view->nextUid = ZRMailStore::NextUid(folder, view->messages);
  for (const ZRMailStore::Message& m : view->messages)
    if (m.bits & ZRMailStore::kDeleted) view->anyDeleted = true;
  g_reads.fetch_add(1);
  return view;
}

}  // namespace

ZRFolderState::ViewPtr ZRFolderState::Current(const std::string& folder) {
  std::shared_ptr<Entry> entry = EntryOf(folder, true);
  if (!entry) return nullptr;
  std::lock_guard<std::mutex> lock(entry->refresh);
  uint64_t count = ZRMailStore::ChangeCount(folder);
  zr::sys::ChangeStamp stamp;
  if (!zr::sys::FolderChangeStamp(folder, &stamp)) {
    entry->view.reset();
    return nullptr;
  }
  if (Unchanged(*entry, count, stamp)) return entry->view;
  // The count and the time are taken before the read, so a change during
  // it shows at the next use. A time that changed during the read (the
  // validity's first state file, or another writer) is not settled.
  std::shared_ptr<View> view = Read(folder);
  if (!view) {
    entry->view.reset();
    return nullptr;
  }
  zr::sys::ChangeStamp after;
  if (!zr::sys::FolderChangeStamp(folder, &after) || !after.SameTime(stamp)) stamp.settled = false;
  entry->view = std::move(view);
  entry->count = count;
  entry->stamp = stamp;
  {
    // Facts of messages gone are dropped once they outnumber the listing.
    std::lock_guard<std::mutex> facts(entry->factsLock);
    if (entry->facts.size() > 2 * entry->view->messages.size() + 64) {
      std::unordered_map<std::string, Facts> kept;
      for (const ZRMailStore::Message& m : entry->view->messages) {
        auto it = entry->facts.find(m.stem);
        if (it != entry->facts.end()) kept.emplace(m.stem, std::move(it->second));
      }
      entry->facts.swap(kept);
    }
  }
  return entry->view;
}

void ZRFolderState::Forget(const std::string& folder) {
  std::shared_ptr<Entry> entry = EntryOf(folder, false);
  if (!entry) return;
  std::lock_guard<std::mutex> lock(entry->refresh);
  entry->view.reset();
}

bool ZRFolderState::GetFacts(const std::string& folder, const ZRMailStore::Message& message, Facts* facts) {
  std::shared_ptr<Entry> entry = EntryOf(folder, false);
  if (!entry) return false;
  std::lock_guard<std::mutex> lock(entry->factsLock);
  auto it = entry->facts.find(message.stem);
  if (it == entry->facts.end()) return false;
  *facts = it->second;
  return true;
}

void ZRFolderState::PutFacts(const std::string& folder, const std::string& stem, const Facts& facts) {
  if (!facts.known) return;
  std::shared_ptr<Entry> entry = EntryOf(folder, true);
  if (!entry) return;
  std::lock_guard<std::mutex> lock(entry->factsLock);
  Facts& kept = entry->facts[stem];
  if (facts.known & Facts::kSize) kept.size = facts.size;
  if (facts.known & Facts::kTime) kept.mtime = facts.mtime;
  if (facts.known & Facts::kEnvelope) kept.envelope = facts.envelope;
  if (facts.known & Facts::kBodyStructure) kept.bodyStructure = facts.bodyStructure;
  kept.known |= facts.known;
}

void ZRFolderState::SaveFacts() {}

uint64_t ZRFolderState::Reads() { return g_reads.load(); }
