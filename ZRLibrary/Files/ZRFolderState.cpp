// A mailbox folder's state kept in memory (see ZRFolderState.h).
#include "ZRFolderState.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "ZRDirList.h"
#include "ZRSys.h"
#include "ZRTextFile.h"

namespace {

using Facts = ZRFolderState::Facts;
using FactsPtr = ZRFolderState::FactsPtr;

// A stem by its two numbers: the 14-digit date and the 9-digit counter.
// Stems share their leading digits (a day's mail shares ten of them), so
// the key uses both numbers whole rather than hashing the text. Both grow
// with each message entered, so their sum does too: a bulk FETCH (in
// message order) meets the buckets in rising order rather than anywhere,
// which the memory's read-ahead follows. Two stems share a sum only where
// a later counter comes with an earlier date, which is rare.
struct StemKey {
  uint64_t date = 0;
  uint64_t counter = 0;
  bool operator==(const StemKey&) const = default;
};
struct StemHash {
  size_t operator()(const StemKey& k) const { return size_t(k.counter + k.date); }
};
using FactsMap = std::unordered_map<StemKey, FactsPtr, StemHash>;

// False for a stem that is not 23 digits (no facts are kept for it).
bool KeyOf(std::string_view stem, StemKey* key) {
  if (stem.size() != ZRMailStore::kStemLength) return false;
  uint64_t date = 0, counter = 0;
  for (size_t i = 0; i < stem.size(); ++i) {
    unsigned d = unsigned(static_cast<unsigned char>(stem[i])) - '0';
    if (d > 9) return false;
    if (i < 14) date = date * 10 + d;
    else counter = counter * 10 + d;
  }
  key->date = date;
  key->counter = counter;
  return true;
}

std::string StemOf(const StemKey& key) {
  char text[40];
  snprintf(text, sizeof text, "%014llu%09llu", static_cast<unsigned long long>(key.date),
           static_cast<unsigned long long>(key.counter));
  return text;
}

// Facts read from the facts file wait for a look at their file.
constexpr unsigned kUnchecked = 1u << 31;
constexpr size_t kFactsFileLimit = 64u << 20;
constexpr int64_t kSaveEverySeconds = 5;

// A change this process made to a folder through a batch.
struct Delta {
  bool removed = false;
  bool added = false;
  ZRMailStore::Message after;  // the message's present name (its stem and UID when removed)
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
  std::mutex factsLock;
  FactsMap facts;
  std::mutex writeLock;   // one write of the facts file at a time
  bool dirty = false;     // facts learnt since the file was written
  int64_t savedAt = 0;    // when the file was last written
  uint64_t lastUse = 0;
};

uint64_t Checksum(const char* data, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
  return h;
}

// The facts file: a line "ZRFACTS 5 <payload bytes> <checksum>" (5: the
// ENVELOPE and BODYSTRUCTURE forms of the present code and the kept header
// fields; a file of an older form is read as none), then per message
// "<stem> <size> <mtime> <known> <envelope bytes> <structure bytes>
// <fields bytes>" LF, the three texts and LF. Written in place under an
// exclusive flock (no new name in the folder, so the folder's change time
// stays); a torn or foreign file fails its checksum and is ignored.
constexpr unsigned kKnownInFile =
    Facts::kSize | Facts::kTime | Facts::kEnvelope | Facts::kBodyStructure | Facts::kFields | Facts::kFieldsInFile;

void LoadFacts(const std::string& folder, FactsMap* out) {
  std::string path = folder + "/" + ZRFolderState::kFactsFile;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  struct stat st;
  if (flock(fd, LOCK_SH) == 0 && fstat(fd, &st) == 0 && size_t(st.st_size) <= kFactsFileLimit) {
    text.resize(size_t(st.st_size));
    ssize_t got = pread(fd, text.data(), text.size(), 0);
    text.resize(got > 0 ? size_t(got) : 0);
  }
  close(fd);
  size_t eol = text.find('\n');
  unsigned long long payload = 0, sum = 0;
  if (eol == std::string::npos || sscanf(text.c_str(), "ZRFACTS 5 %llu %llu", &payload, &sum) != 2 ||
      payload != text.size() - eol - 1 || Checksum(text.data() + eol + 1, size_t(payload)) != sum)
    return;
  for (size_t at = eol + 1; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return;
    char stem[40] = {};
    long long size = 0, mtime = 0;
    unsigned known = 0;
    unsigned long long envelope = 0, structure = 0, fields = 0;
    if (sscanf(text.c_str() + at, "%39s %lld %lld %u %llu %llu %llu", stem, &size, &mtime, &known, &envelope,
               &structure, &fields) != 7 ||
        envelope > text.size() || structure > text.size() || fields > text.size() ||
        end + 1 + envelope + structure + fields + 1 > text.size())
      return;
    StemKey key;
    if (KeyOf(stem, &key)) {
      auto f = std::make_shared<Facts>();
      f->known = (known & kKnownInFile) | kUnchecked;
      f->size = size;
      f->mtime = mtime;
      f->envelope.assign(text, end + 1, size_t(envelope));
      f->bodyStructure.assign(text, end + 1 + size_t(envelope), size_t(structure));
      f->fields.assign(text, end + 1 + size_t(envelope + structure), size_t(fields));
      (*out)[key] = std::move(f);
    }
    at = end + 1 + size_t(envelope + structure + fields) + 1;
  }
}

// The facts file's payload of a folder's facts (size and time known).
// Under the entry's facts lock.
std::string FactsText(const FactsMap& facts) {
  std::string payload;
  char line[192];
  for (const auto& [key, p] : facts) {
    const Facts& f = *p;
    // Only facts that can be checked against their file again.
    if ((f.known & kUnchecked) || (f.known & (Facts::kSize | Facts::kTime)) != (Facts::kSize | Facts::kTime))
      continue;
    snprintf(line, sizeof line, "%s %lld %lld %u %zu %zu %zu\n", StemOf(key).c_str(), static_cast<long long>(f.size),
             static_cast<long long>(f.mtime), f.known, f.envelope.size(), f.bodyStructure.size(), f.fields.size());
    payload += line;
    payload += f.envelope;
    payload += f.bodyStructure;
    payload += f.fields;
    payload += '\n';
  }
  return payload;
}

// Writes a facts file's text (FactsText). Under no lock of the entry: the
// text was taken under it.
void WriteFacts(const std::string& folder, const std::string& payload) {
  char line[96];
  snprintf(line, sizeof line, "ZRFACTS 5 %zu %llu\n", payload.size(),
           static_cast<unsigned long long>(Checksum(payload.data(), payload.size())));
  std::string text = line + payload;
  std::string path = folder + "/" + ZRFolderState::kFactsFile;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX) == 0) {
    // Torn by a crash at worst: the checksum tells.
    if (pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size())) {
      if (ftruncate(fd, off_t(text.size())) != 0) {
        // A longer old tail fails the checksum: recomputed facts only.
      }
    }
  }
  close(fd);
}

// Checks facts read from the file against the message file once.
bool Checked(const std::string& folder, const ZRMailStore::Message& message, FactsPtr* p) {
  const Facts& f = **p;
  if (!(f.known & kUnchecked)) return true;
  zr::sys::FileDates dates;
  std::string path = folder + "/" + message.name;
  int64_t size = zr::sys::FileSize(path);
  if (size != f.size || !zr::sys::GetFileDates(path.c_str(), &dates) || dates.written.seconds != f.mtime)
    return false;
  auto checked = std::make_shared<Facts>(f);
  checked->known &= ~kUnchecked;
  *p = std::move(checked);
  return true;
}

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
      Entry& e = *it->second;
      std::lock_guard<std::mutex> kept(e.kept);
      if (e.view && e.view.use_count() > 1) continue;
      if (oldest == entries.end() || e.lastUse < oldest->second->lastUse) oldest = it;
    }
    if (oldest == entries.end()) return;
    {
      Entry& e = *oldest->second;
      std::lock_guard<std::mutex> facts(e.factsLock);
      if (e.dirty) WriteFacts(oldest->first, FactsText(e.facts));
    }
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
    LoadFacts(folder, &it->second->facts);
    Trim();
    return entries.count(folder) ? entries[folder] : nullptr;
  }
  it->second->lastUse = ++g_clock;
  return it->second;
}

// Unchanged since the view was read: the same change time, settled then
// (a change since must have given another), and the same change count;
// on a file system with coarse times the count alone decides, without a
// shared table of counts the settled time alone.
bool Unchanged(const Entry& e, uint64_t count, const zr::sys::ChangeStamp& now) {
  if (!e.view || !now.SameTime(e.stamp) || count != e.count) return false;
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
  std::vector<ZRMailStore::Message>& all = applied->messages;
  bool removed = false;
  for (const Delta& d : deltas) {
    auto it = std::lower_bound(all.begin(), all.end(), d.after.uid,
                               [](const ZRMailStore::Message& m, int64_t uid) { return m.uid < uid; });
    while (it != all.end() && it->uid == d.after.uid && it->stem != d.after.stem) ++it;
    if (d.added) {
      if (it != all.end() && it->uid == d.after.uid) return nullptr;  // already there
      all.insert(it, d.after);
      applied->nextUid = std::max(applied->nextUid, d.after.uid + 1);
      continue;
    }
    if (it == all.end() || it->uid != d.after.uid || it->name.empty()) return nullptr;
    if (d.removed) {
      it->name.clear();
      removed = true;
      continue;
    }
    it->name = d.after.name;
    it->flags = d.after.flags;
    it->read = d.after.read;
    it->bits = d.after.bits;
  }
  if (removed)
    all.erase(std::remove_if(all.begin(), all.end(), [](const ZRMailStore::Message& m) { return m.name.empty(); }),
              all.end());
  applied->counts = ZRMailStore::CountOf(all);
  applied->anyDeleted = false;
  for (const ZRMailStore::Message& m : all)
    if (m.bits & ZRMailStore::kDeleted) applied->anyDeleted = true;
  return applied;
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
  uint64_t count = ZRMailStore::ChangeCount(folder);
  zr::sys::ChangeStamp stamp;
  // The common case, an unchanged folder, waits for no other session's
  // look at it: the count and the time are taken first (after the caller
  // asked, so the view given is true at a moment since), then compared.
  if (zr::sys::FolderChangeStamp(folder, &stamp)) {
    std::lock_guard<std::mutex> kept(entry->kept);
    if (entry->deltas.empty() && Unchanged(*entry, count, stamp)) return entry->view;
  }
  std::lock_guard<std::recursive_mutex> lock(entry->refresh);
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
        entry->pending = 0;
        return entry->view;
      }
    }
  }
  // The count and the time are taken before the read, so a change during
  // it shows at the next use. A time that changed during the read (the
  // validity's first state file, or another writer) is not settled.
  std::shared_ptr<View> view = Read(folder);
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
    entry->pending = 0;
    entry->mustRead = false;
    entry->byCount = false;
  }
  {
    // Facts of messages gone are dropped once they outnumber the listing.
    std::lock_guard<std::mutex> facts(entry->factsLock);
    if (entry->facts.size() > 2 * entry->view->messages.size() + 64) {
      FactsMap kept;
      StemKey key;
      for (const ZRMailStore::Message& m : entry->view->messages) {
        if (!KeyOf(m.stem, &key)) continue;
        auto it = entry->facts.find(key);
        if (it != entry->facts.end()) kept.emplace(key, std::move(it->second));
      }
      entry->facts.swap(kept);
    }
  }
  std::lock_guard<std::mutex> kept(entry->kept);
  return entry->view;
}

void ZRFolderState::Forget(const std::string& folder) {
  std::shared_ptr<Entry> entry = EntryOf(folder, false);
  if (!entry) return;
  std::lock_guard<std::recursive_mutex> lock(entry->refresh);
  std::lock_guard<std::mutex> kept(entry->kept);
  entry->view.reset();
}

struct ZRFolderState::Batch::State {
  std::string folder;
  std::shared_ptr<Entry> entry;
  std::unique_lock<std::recursive_mutex> lock;
  bool changed = false;
};

ZRFolderState::Batch::Batch(const std::string& folder, bool hold) : m_pState(std::make_unique<State>()) {
  m_pState->folder = folder;
  m_pState->entry = EntryOf(folder, true);
  if (!m_pState->entry) return;
  if (hold) m_pState->lock = std::unique_lock<std::recursive_mutex>(m_pState->entry->refresh);
  // A change since the last batch or read that nobody noted (another
  // process, a writer beside the store) makes the next look read.
  zr::sys::ChangeStamp now;
  bool looked = zr::sys::FolderChangeStamp(folder, &now);
  std::lock_guard<std::mutex> kept(m_pState->entry->kept);
  if (!looked || !m_pState->entry->expectSet || !now.SameTime(m_pState->entry->expect))
    m_pState->entry->mustRead = true;
}

ZRFolderState::Batch::~Batch() {
  Entry* e = m_pState->entry.get();
  if (!e || !m_pState->changed) return;
  zr::sys::ChangeStamp now;
  bool looked = zr::sys::FolderChangeStamp(m_pState->folder, &now);
  std::lock_guard<std::mutex> kept(e->kept);
  e->expect = now;
  e->expectSet = looked;
  if (!looked) e->mustRead = true;
}

bool ZRFolderState::Batch::ChangeFlags(std::string_view stem, unsigned add, unsigned remove,
                                       ZRMailStore::Message* result, std::string_view knownName) {
  ZRMailStore::Message after;
  bool renamed = false;
  if (!ZRMailStore::ChangeFlags(m_pState->folder, stem, add, remove, &after, knownName, &renamed)) return false;
  if (result) *result = after;
  if (renamed && m_pState->entry) {
    m_pState->changed = true;
    std::lock_guard<std::mutex> kept(m_pState->entry->kept);
    Delta d;
    d.after = std::move(after);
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
  bool parsed = ZRMailStore::ParseMessageName(slash == std::string::npos ? path : path.substr(slash + 1), &d.after);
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
  bool parsed = ZRMailStore::ParseMessageName(name, &d.after);
  std::lock_guard<std::mutex> kept(m_pState->entry->kept);
  if (!parsed || ZRMailStore::SharesChangeCount(m_pState->folder, doneFolder)) {
    m_pState->entry->mustRead = true;
    return true;
  }
  m_pState->entry->deltas.push_back(std::move(d));
  m_pState->entry->pending += 1;
  return true;
}

bool ZRFolderState::GetFacts(const std::string& folder, const ZRMailStore::Message& message, Facts* facts) {
  StemKey key;
  if (!KeyOf(message.stem, &key)) return false;
  std::shared_ptr<Entry> entry = EntryOf(folder, false);
  if (!entry) return false;
  std::lock_guard<std::mutex> lock(entry->factsLock);
  auto it = entry->facts.find(key);
  if (it == entry->facts.end()) return false;
  if (!Checked(folder, message, &it->second)) {
    entry->facts.erase(it);
    return false;
  }
  *facts = *it->second;
  return true;
}

void ZRFolderState::GetFacts(const std::string& folder, const std::vector<const ZRMailStore::Message*>& messages,
                             std::vector<FactsPtr>* facts) {
  facts->assign(messages.size(), nullptr);
  std::shared_ptr<Entry> entry = EntryOf(folder, false);
  if (!entry) return;
  std::lock_guard<std::mutex> lock(entry->factsLock);
  StemKey key;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (!KeyOf(messages[i]->stem, &key)) continue;
    auto it = entry->facts.find(key);
    if (it == entry->facts.end()) continue;
    if (!Checked(folder, *messages[i], &it->second)) {
      entry->facts.erase(it);
      continue;
    }
    (*facts)[i] = it->second;
  }
}

void ZRFolderState::PutFacts(const std::string& folder, const std::string& stem, const Facts& facts) {
  StemKey key;
  if (!facts.known || !KeyOf(stem, &key)) return;
  std::shared_ptr<Entry> entry = EntryOf(folder, true);
  if (!entry) return;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(entry->factsLock);
    FactsPtr& slot = entry->facts[key];
    auto kept = slot ? std::make_shared<Facts>(*slot) : std::make_shared<Facts>();
    if (facts.known & Facts::kSize) kept->size = facts.size;
    if (facts.known & Facts::kTime) kept->mtime = facts.mtime;
    if (facts.known & Facts::kEnvelope) kept->envelope = facts.envelope;
    if (facts.known & Facts::kBodyStructure) kept->bodyStructure = facts.bodyStructure;
    if (facts.known & Facts::kFields) {
      kept->fields = facts.fields;
      kept->known = (kept->known & ~unsigned(Facts::kFieldsInFile)) | (facts.known & Facts::kFieldsInFile);
    }
    kept->known = (kept->known | facts.known) & ~kUnchecked;
    slot = std::move(kept);
    entry->dirty = true;
    int64_t now = zr::sys::Now();
    if (now - entry->savedAt < kSaveEverySeconds) return;
    // The text is taken under the lock, written after it: the sessions
    // looking up facts meanwhile do not wait for the disk.
    text = FactsText(entry->facts);
    entry->savedAt = now;
    entry->dirty = false;
  }
  std::lock_guard<std::mutex> write(entry->writeLock);
  WriteFacts(folder, text);
}

void ZRFolderState::SaveFacts() {
  std::vector<std::pair<std::string, std::shared_ptr<Entry>>> dirty;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    for (const auto& [folder, entry] : Entries()) dirty.emplace_back(folder, entry);
  }
  for (auto& [folder, entry] : dirty) {
    std::string text;
    {
      std::lock_guard<std::mutex> lock(entry->factsLock);
      if (!entry->dirty) continue;
      text = FactsText(entry->facts);
      entry->savedAt = zr::sys::Now();
      entry->dirty = false;
    }
    std::lock_guard<std::mutex> write(entry->writeLock);
    WriteFacts(folder, text);
  }
}

uint64_t ZRFolderState::Reads() { return g_reads.load(); }

namespace {
// What was learnt since the last write reaches the files when the process
// ends normally.
struct SaveAtExit {
  ~SaveAtExit() { ZRFolderState::SaveFacts(); }
} g_saveAtExit;
}  // namespace
