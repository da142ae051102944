// The maildrop of a POP3 session (see ZRPop3Maildrop.h).
#include "ZRPop3Maildrop.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <unordered_map>

#include "ZRAppendFile.h"
#include "ZRStoredMessage.h"

namespace {

constexpr const char* kReadEnding = ".read";

}  // namespace

// Rebuilds the whole snapshot, so the object can be opened again without a Close. The new hold
// goes into m_Hold at the end, and that assignment lets go of the former one.
bool ZRPop3Maildrop::Open(const std::string& inbox, int32_t limit) {
  ZRFolderState::Hold hold(inbox);  // before the old one goes: the same folder keeps its facts
  m_Folder = inbox;
  m_bOpen = true;
  m_bSized = false;
  m_Entries.clear();
  std::vector<ZRMailStore::Message> list;
  bool listed = ZRMailStore::ListMessages(inbox, &list, /*sizes=*/false);
  // Cuts from the end, so the numbers that remain are unchanged: 80 messages with a limit of 50
  // leave 1 to 50. Zero or a negative limit keeps the whole list.
  if (limit > 0 && list.size() > size_t(limit)) list.resize(size_t(limit));
  m_Entries.reserve(list.size());
  for (ZRMailStore::Message& m : list) m_Entries.push_back({std::move(m), false});
  m_Hold = std::move(hold);
  return listed;
}

void ZRPop3Maildrop::Close() {
  // Swapping with an empty vector gives the memory back, which clear() would keep as capacity.
  std::vector<Entry>().swap(m_Entries);
  m_Folder.clear();
  m_bOpen = false;
  m_bSized = false;
  m_Hold = ZRFolderState::Hold();
}

// Learns the marked messages too, so that after a Reset their sizes are there for TotalSize
// without a second pass. An empty maildrop leaves the flag unset, which costs nothing.
void ZRPop3Maildrop::Sized() {
  if (m_bSized || m_Entries.empty()) return;
  m_bSized = true;
  Size(0, m_Entries.size());
}

// Ignores the deleted mark; Get is the test for that. Before Sized has run, message 3 is learnt
// alone as the range [2, 3), and a later call for it goes through Size again.
uint64_t ZRPop3Maildrop::SizeOf(int64_t n) {
  if (n < 1 || size_t(n) > m_Entries.size()) return 0;
  if (!m_bSized) Size(size_t(n - 1), size_t(n));
  return m_Entries[size_t(n - 1)].message.size;
}

void ZRPop3Maildrop::Size(size_t begin, size_t end) {
  // Items and the facts that come back are indexed from 0, the entries from begin, hence i - begin
  // below.
  std::vector<ZRMailStore::Item> items(end - begin);
  for (size_t i = begin; i < end; ++i) ZRMailStore::Item::FromName(m_Entries[i].message.name, &items[i - begin]);
  ZRFolderState::FactsList facts;
  ZRGatherFacts(m_Folder, items, ZRFolderState::Facts::kWire, &facts);
  for (size_t i = begin; i < end; ++i) {
    ZRMailStore::Message& m = m_Entries[i].message;
    if (const ZRFolderState::FactsView& f = facts.items[i - begin]; f.known) {
      m.size = uint64_t(f.wire);
      continue;
    }
    // Renamed since the snapshot (another session changed its flags): by
    // its present name; gone: no octets to send.
    m.size = 0;
    // Has to run before the item is built further down: it writes the present name into the entry,
    // m refers to that entry, and the facts are stored under the name found there.
    std::string path = FindAgain(i);
    ZRStoredMessage file;
    if (path.empty() || !file.Open(path)) continue;
    ZRFolderState::Facts learnt;
    ZRLearnFacts(file, ZRFolderState::Facts::kWire, &learnt);
    ZRMailStore::Item item;
    if (ZRMailStore::Item::FromName(m.name, &item)) ZRFolderState::PutFacts(m_Folder, item, learnt);
    m.size = uint64_t(learnt.wire);
  }
}

// Takes an index from 0 that must be in range and does not look at the mark, unlike PathOf, which
// takes a message number and refuses marked ones.
std::string ZRPop3Maildrop::FindAgain(size_t i) {
  ZRMailStore::Message& m = m_Entries[i].message;
  std::string name = ZRMailStore::FindMessage(m_Folder, m.stem);
  if (name.empty()) return {};
  m.name = name;
  return m_Folder + "/" + name;
}

int ZRPop3Maildrop::Count() const {
  int count = 0;
  for (const Entry& e : m_Entries) count += e.deleted ? 0 : 1;
  return count;
}

bool ZRPop3Maildrop::HasDeleted() const {
  for (const Entry& e : m_Entries)
    if (e.deleted) return true;
  return false;
}

int64_t ZRPop3Maildrop::TotalSize() const {
  int64_t total = 0;
  for (const Entry& e : m_Entries)
    if (!e.deleted) total += int64_t(e.message.size);
  return total;
}

// The one gate for message numbers: Delete and PathOf ask it first, so a second DELE of the same
// message fails like one for a number out of range. The pointer refers to an element of m_Entries
// and ends with the next Open or Close.
const ZRMailStore::Message* ZRPop3Maildrop::Get(int64_t n) const {
  if (n < 1 || size_t(n) > m_Entries.size()) return nullptr;
  const Entry& e = m_Entries[size_t(n - 1)];
  return e.deleted ? nullptr : &e.message;
}

bool ZRPop3Maildrop::Delete(int64_t n) {
  if (!Get(n)) return false;
  m_Entries[size_t(n - 1)].deleted = true;
  return true;
}

void ZRPop3Maildrop::Reset() {
  for (Entry& e : m_Entries) e.deleted = false;
}

std::string ZRPop3Maildrop::PathOf(int64_t n, bool search) {
  if (!Get(n)) return {};
  ZRMailStore::Message& m = m_Entries[size_t(n - 1)].message;
  // The name of the snapshot first (one look-up); a listing only when the
  // message was renamed meanwhile.
  std::string path = m_Folder + "/" + m.name;
  if (!search && zr::sys::FileExists(path)) return path;
  std::string name = ZRMailStore::FindMessage(m_Folder, m.stem);
  if (name.empty()) return {};
  // Remembered so that the next call finds the file by its direct path again.
  m.name = name;
  return m_Folder + "/" + name;
}

// The marks themselves are left as they are. Messages that have already gone do not count as
// failures, so the result is true when nothing was left to move.
bool ZRPop3Maildrop::Commit(const std::string& doneFolder, bool archive, int* failed) {
  // The present names (renamed meanwhile, found by their stems) from one
  // listing of the folder, not one look through it per message.
  std::vector<ZRMailStore::Message> listed;
  bool haveListing = ZRMailStore::ListMessages(m_Folder, &listed, /*sizes=*/false);
  std::unordered_map<std::string, std::string> byStem;
  for (ZRMailStore::Message& m : listed) byStem[m.stem] = std::move(m.name);
  std::vector<std::string> paths, names;
  for (Entry& e : m_Entries) {
    if (!e.deleted) continue;
    std::string name;
    // Without a listing each marked message is looked up by itself: slower, but the QUIT can still
    // remove what it finds.
    if (!haveListing) {
      name = ZRMailStore::FindMessage(m_Folder, e.message.stem);
    } else if (auto it = byStem.find(e.message.stem); it != byStem.end()) {
      name = it->second;
    }
    if (name.empty()) continue;  // gone already: nothing to remove
    std::string done = name;
    size_t ending = strlen(kReadEnding);
    // The strict comparison keeps a name that is nothing but the ending from being cut down to an
    // empty one. With archive on, "a.read" becomes "a"; with it off, "a" becomes "a.read"; the
    // other two cases keep their name.
    bool marked = done.size() > ending && strcasecmp(done.c_str() + done.size() - ending, kReadEnding) == 0;
    if (archive && marked) done.resize(done.size() - ending);
    if (!archive && !marked) done += kReadEnding;
    // The two lists run in parallel: names[i] is the target name for paths[i], so both must grow
    // together.
    paths.push_back(m_Folder + "/" + name);
    names.push_back(done);
  }
  // Together: across file systems, one sync of Pop3Done for all copies.
  std::vector<int> errors;
  ZRMailStore::RemoveManyToDone(paths, doneFolder, names, &errors);
  int stayed = int(std::count_if(errors.begin(), errors.end(), [](int error) { return error != 0; }));
  if (failed) *failed = stayed;
  return stayed == 0;
}

bool ZRPop3Maildrop::IsOutsideMailboxName(std::string_view name, std::string_view newsFolder) {
  return ZRMailStore::IsAccountName(name, newsFolder);
}
