// The news groups' files (see ZRNewsStore.h).
#include "ZRNewsStore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "ZRAppendFile.h"
#include "ZRCounterLock.h"
#include "ZRDirList.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRLocalSocket.h"
#include "ZRLockWaitCheck.h"
#include "ZRMessageUid.h"
#include "ZRServiceManager.h"
#include "ZRRtlCounter.h"
#include "ZRSys.h"
#include "ZRTextFile.h"
#include "ZRWholeFile.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The highest number the state file records; -1 when it has none (no file,
// or one a crash left unreadable).
int64_t ReadStateHighest(const std::string& folder) {
  std::string text;
  if (!zr::sys::ReadSmallFile(folder + "/" + ZRNewsStore::kStateFile, text, 256)) return -1;
  long long highest = 0;
  if (sscanf(text.c_str(), "HIGHEST %lld", &highest) != 1 || highest < 0) return -1;
  return highest;
}

// Written in place, under the store's lock, before the article that takes
// the number appears; never synced (a rename over it would flush it while
// the lock is held). What a crash may leave stale is made good by the
// first new number of a process in the folder (NumberFloor). The number
// only grows, so a write covers the whole of the one before it.
bool WriteStateHighest(const std::string& folder, int64_t highest) {
  char text[64];
  int n = snprintf(text, sizeof text, "HIGHEST %lld\r\n", static_cast<long long>(highest));
  int fd = open((folder + "/" + ZRNewsStore::kStateFile).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) return false;
  bool written = pwrite(fd, text, size_t(n), 0) == n;
  close(fd);
  return written;
}

// --- kept counts ------------------------------------------------------------------------------
// One fixed-width line, so that every write covers the whole of the one
// before it: "COUNTS <count> <lowest> <highest> <seconds> <nanoseconds>",
// the last two the folder's change time the counts hold for.

bool ReadCounts(const std::string& folder, ZRNewsStore::Counts* counts, zr::sys::ChangeStamp* stamp) {
  std::string text;
  if (!zr::sys::ReadSmallFile(folder + "/" + ZRNewsStore::kCountsFile, text, 256)) return false;
  long count = 0, lowest = 0, highest = 0;
  long long seconds = 0, nanoseconds = 0;
  if (sscanf(text.c_str(), "COUNTS %ld %ld %ld %lld %lld", &count, &lowest, &highest, &seconds, &nanoseconds) != 5 ||
      count < 0 || count > INT32_MAX || lowest < 0 || lowest > INT32_MAX || highest < 0 || highest > INT32_MAX)
    return false;
  *counts = {int32_t(count), int32_t(lowest), int32_t(highest)};
  stamp->seconds = seconds;
  stamp->nanoseconds = nanoseconds;
  return true;
}

// The kept counts when they hold for the folder's change time now.
bool KeptCounts(const std::string& folder, const zr::sys::ChangeStamp& now, ZRNewsStore::Counts* counts) {
  zr::sys::ChangeStamp kept;
  return now.precise && ReadCounts(folder, counts, &kept) && kept.SameTime(now);
}

// Writes the counts for the folder's change time after the file is there
// (making it changes the folder's time); false when they were not kept.
bool KeepCounts(const std::string& folder, const ZRNewsStore::Counts& counts) {
  int fd = open((folder + "/" + ZRNewsStore::kCountsFile).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) return false;
  zr::sys::ChangeStamp stamp;
  bool ok = zr::sys::FolderChangeStamp(folder, &stamp) && stamp.precise;
  if (ok) {
    char text[128];
    int n = snprintf(text, sizeof text, "COUNTS %010d %010d %010d %020lld %09lld\r\n", counts.count, counts.lowest,
                     counts.highest, static_cast<long long>(stamp.seconds), static_cast<long long>(stamp.nanoseconds));
    ok = n > 0 && pwrite(fd, text, size_t(n), 0) == n;
  }
  close(fd);
  return ok;
}

// The counts of a listing (ascending by number).
ZRNewsStore::Counts CountsOf(const std::vector<ZRNewsStore::Article>& articles) {
  ZRNewsStore::Counts counts;
  if (articles.empty()) return counts;
  counts.count = int32_t(std::min<size_t>(articles.size(), INT32_MAX));
  counts.lowest = articles.front().number;
  counts.highest = articles.back().number;
  return counts;
}

// A writer's change to a group folder under the store's lock: the counts
// that held before it are moved on by the change and kept for the
// folder's time after it; counts that did not hold are left to the next
// asker.
class CountsKeeper {
 public:
  explicit CountsKeeper(std::string folder) : m_Folder(std::move(folder)) {
    zr::sys::ChangeStamp now;
    m_Held = zr::sys::FolderChangeStamp(m_Folder, &now) && KeptCounts(m_Folder, now, &m_Counts);
  }
  // After an article numbered n (above every other) came into the folder.
  void Added(int32_t n) {
    if (m_Counts.count == 0) m_Counts.lowest = n;
    if (m_Counts.count < INT32_MAX) ++m_Counts.count;
    m_Counts.highest = n;
  }
  void Keep() {
    if (m_Held) (void)KeepCounts(m_Folder, m_Counts);  // else counted by the next asker
  }

 private:
  std::string m_Folder;
  bool m_Held = false;
  ZRNewsStore::Counts m_Counts;
};

// The folders whose state this process checked against their listing.
std::mutex g_CheckedMutex;
std::unordered_set<std::string>* g_pCheckedFolders = new std::unordered_set<std::string>;  // never destroyed

// Blanks for tabs, leading blanks gone, at most max bytes.
std::string CleanValue(std::string_view value, size_t max) {
  size_t start = 0;
  while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
  std::string out(value.substr(start, max));
  std::replace(out.begin(), out.end(), '\t', ' ');
  return out;
}

// The leading decimal number of a line (0 when none or too large).
int32_t LeadingNumber(std::string_view line) {
  int64_t value = 0;
  size_t i = 0;
  for (; i < line.size() && IsDigit(line[i]) && value <= INT32_MAX; ++i) value = value * 10 + (line[i] - '0');
  return i == 0 || value > INT32_MAX ? 0 : int32_t(value);
}

// Calls each with every whole line of text (without its CR LF); returns the
// bytes of the whole lines (what follows the last LF is left).
template <typename Each>
size_t ForEachLine(std::string_view text, Each each) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    each(line);
    at = end + 1;
  }
  return at;
}

// Appends text to a store file (created 0660); false when it cannot.
bool AppendText(const std::string& path, const std::string& text) {
  if (text.empty()) return true;
  zr::sys::AppendFile file;
  return file.Open(path, 0660) && file.Write(text.data(), text.size());
}

bool ReplaceText(const std::string& path, const std::string& text) {
  zr::sys::ReplaceOptions options;
  options.tempSuffix = ".new";
  return zr::sys::ReplaceFile(path, options, [&](int fd) { return zr::sys::WriteAll(fd, text.data(), text.size()); });
}

// Rewrites the Xref field of article number's line in a group's overview
// file (a cross-post the article later joined names every place); false
// when the file could not be read or written.
bool RewriteOverviewXref(const std::string& path, int32_t number, const std::string& xref) {
  std::string text;
  if (!zr::sys::ReadWholeFile(path, text)) return false;
  std::string out;
  out.reserve(text.size() + xref.size());
  bool changed = false;
  size_t whole = ForEachLine(text, [&](std::string_view line) {
    size_t field = line.rfind("\tXref: ");
    if (LeadingNumber(line) == number && field != std::string_view::npos) {
      out.append(line.substr(0, field)).append("\tXref: ").append(xref);
      changed = true;
    } else {
      out.append(line);
    }
    out.append("\r\n");
  });
  out.append(text, whole, std::string::npos);
  return !changed || ReplaceText(path, out);
}

std::string HistoryLine(const std::string& id, const std::string& group, int32_t number) {
  return id + "\t" + group + "\t" + std::to_string(number) + "\r\n";
}

// The index lines of one process: what was read of the file so far.
struct HistoryCopy {
  zr::sys::FileId id;
  uint64_t offset = 0;
  // By the id's octets (RFC 3977 3.6): "<A@h>" and "<a@h>" are two
  // articles. The file holds each id as its article spells it, so
  // articles stored while ids were compared without case are found by
  // their own spelling.
  std::unordered_map<std::string, std::vector<ZRNewsStore::Location>> ids;
};
std::mutex g_HistoryMutex;
std::map<std::string, HistoryCopy>* g_pHistories = new std::map<std::string, HistoryCopy>;  // never destroyed

// The store's lock. The file lock alone would make the threads of one
// process that wait for it poll; they queue on a mutex instead, woken as
// soon as it is free, and the one holding it takes the file lock that
// other processes share.
std::timed_mutex g_StoreMutex;
thread_local bool t_HoldsStoreMutex = false;

class StoreLock {
 public:
  StoreLock() = default;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock() { Release(); }

  bool Take(const std::string& root, int waitMs = ZRNewsStore::kLockWaitMs) {
    Release();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // A thread that holds it already goes on to the file lock, which it
    // cannot get either: no second lock on the mutex it owns.
    if (!t_HoldsStoreMutex) {
      if (!g_StoreMutex.try_lock_until(deadline)) return false;
      m_Held = t_HoldsStoreMutex = true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (m_File.Take(root + "/" + ZRNewsStore::kLockFile, int(std::max<int64_t>(0, left.count())),
                    zr::sys::SuiteGroup())) {
      zr::sys::NoteSuiteLock(1, kLockName);
      m_Noted = true;
      return true;
    }
    Release();
    return false;
  }

 private:
  static constexpr const char* kLockName = "news store lock";

  void Release() {
    if (m_Noted) zr::sys::NoteSuiteLock(-1, kLockName);
    m_Noted = false;
    m_File.Release();
    if (m_Held) {
      t_HoldsStoreMutex = false;
      g_StoreMutex.unlock();
    }
    m_Held = false;
  }

  zr::sys::FileLock m_File;
  bool m_Held = false;
  bool m_Noted = false;
};

// The Newsgroups names of an article's header, as written (blanks gone).
std::vector<std::string> NewsgroupsOf(std::string_view header) {
  std::vector<std::string> names;
  std::string value;
  if (!ZRNewsStore::UnfoldedValue(header, "newsgroups:", 65536, &value)) return names;
  std::string name;
  for (char c : value + ",") {
    if (c == ',') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else if (c != ' ' && c != '\t') {
      name += c;
    }
  }
  return names;
}

// RFC 5322's atext, the letters of a dot-atom-text.
bool IsAtext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c)) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// 1*atext *("." 1*atext): no leading, trailing or doubled dot.
bool IsDotAtomText(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (text[i + 1] == '.') return false;
    } else if (!IsAtext(text[i])) {
      return false;
    }
  }
  return true;
}

// DQUOTE *(mqtext / "\\" / "\"") DQUOTE, mqtext being the visible
// characters but DQUOTE, ">" and backslash (RFC 5536 3.1.3).
bool IsNoFoldQuote(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      if (i + 2 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) return false;
      ++i;
      continue;
    }
    if (c < 33 || c > 126 || c == '"' || c == '>') return false;
  }
  return true;
}

// "[" *(mdtext / "\[" / "\]" / "\\") "]", mdtext being the visible
// characters but "[", "]", ">" and backslash.
bool IsNoFoldLiteral(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      if (i + 2 >= text.size() || std::string_view("[]\\").find(text[i + 1]) == std::string_view::npos) return false;
      ++i;
      continue;
    }
    if (c < 33 || c > 126 || c == '[' || c == ']' || c == '>') return false;
  }
  return true;
}

}  // namespace

struct ZRNewsStore::Lock::Impl {
  StoreLock lock;
};

ZRNewsStore::Lock::Lock(const std::string& root, int waitMs) : m_pImpl(std::make_unique<Impl>()) {
  m_bHeld = !root.empty() && zr::sys::MakeSharedFolder(root) && m_pImpl->lock.Take(root, waitMs);
}

ZRNewsStore::Lock::~Lock() = default;

bool ZRNewsStore::Lock::HeldByThisThread() { return t_HoldsStoreMutex; }

ZRNewsStore::ZRNewsStore(std::string root, std::string counterPath, std::string serverName)
    : m_Root(std::move(root)), m_CounterPath(std::move(counterPath)), m_ServerName(std::move(serverName)) {
  if (m_ServerName.empty()) m_ServerName = "localhost";
}

std::string ZRNewsStore::XrefValue(const std::string& server, const std::vector<std::string>& groups, int32_t number) {
  std::string value = server;
  for (const std::string& g : groups) value += " " + g + ":" + std::to_string(number);
  return value;
}

std::string ZRNewsStore::XrefValue(const std::string& server, const std::vector<Location>& places) {
  std::string value = server;
  for (const Location& at : places) value += " " + at.group + ":" + std::to_string(at.number);
  return value;
}

bool ZRNewsStore::IsGroupName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

int32_t ZRNewsStore::ArticleNumber(std::string_view name) {
  std::string text(name);
  size_t dot = text.find('.');
  if (dot != std::string::npos) text.resize(dot);
  // The counter part: what follows the first 14 characters (the date).
  if (text.size() <= 14) return 0;
  const char* p = text.c_str() + 14;
  if (!IsDigit(*p)) return 0;
  long long value = 0;
  for (; IsDigit(*p) && value <= INT32_MAX; ++p) value = value * 10 + (*p - '0');
  return value > INT32_MAX ? 0 : int32_t(value);
}

bool ZRNewsStore::IsArticleName(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  return zr::sys::MatchFileName(kPattern, std::string(name).c_str());
}

std::string ZRNewsStore::GroupFolder(const std::string& group, bool create) const {
  if (m_Root.empty() || !IsGroupName(group)) return {};
  std::string folder = m_Root + "/" + group;
  if (create && !zr::sys::MakeSharedFolder(folder)) return {};
  return folder;
}

void ZRNewsStore::SetCaching(bool on) {
  m_bCaching = on;
  if (!on) m_Cache.clear();
}

bool ZRNewsStore::ReadListing(const std::string& folder, std::vector<Article>* out) const {
  out->clear();
  std::vector<zr::sys::ListedEntry> entries;
  if (!zr::sys::ListDirectoryNames(folder, kPattern, &entries)) return false;
  out->reserve(entries.size());
  for (zr::sys::ListedEntry& e : entries) {
    if (e.attributes & zr::sys::kAttributeDirectory) continue;
    if (!IsArticleName(e.name)) continue;
    int32_t number = ArticleNumber(e.name);
    if (number <= 0) continue;
    out->push_back(Article{number, std::move(e.name)});
  }
  std::stable_sort(out->begin(), out->end(),
                   [](const Article& a, const Article& b) { return uint32_t(a.number) < uint32_t(b.number); });
  return true;
}

const ZRNewsStore::Listing* ZRNewsStore::List(const std::string& group) const {
  std::string folder = GroupFolder(group);
  if (folder.empty()) return nullptr;
  if (!m_bCaching) {
    m_Scratch = Listing{};
    return ReadListing(folder, &m_Scratch.articles) ? &m_Scratch : nullptr;
  }
  // The folder's time is read before the listing: a change during the
  // listing leaves a newer time, which the next walk sees.
  zr::sys::FileDates dates;
  if (!zr::sys::GetFileDates(folder.c_str(), &dates)) return nullptr;
  auto found = m_Cache.find(folder);
  if (found != m_Cache.end()) {
    const Listing& cached = found->second;
    if (cached.settled && cached.writtenSeconds == dates.written.seconds &&
        cached.writtenNanoseconds == dates.written.nanoseconds)
      return &cached;
  }
  Listing fresh;
  fresh.writtenSeconds = dates.written.seconds;
  fresh.writtenNanoseconds = dates.written.nanoseconds;
  fresh.listedAt = zr::sys::Now();
  fresh.settled = fresh.writtenSeconds + kSettleSeconds <= fresh.listedAt;
  if (!ReadListing(folder, &fresh.articles)) {
    m_Cache.erase(folder);
    return nullptr;
  }
  if (found == m_Cache.end()) m_Cache.clear();  // one group at a time
  Listing& slot = m_Cache[folder];
  slot = std::move(fresh);
  return &slot;
}

bool ZRNewsStore::Articles(const std::string& group, std::vector<Article>* out) const {
  out->clear();
  const Listing* listing = List(group);
  if (!listing) return false;
  *out = listing->articles;
  return true;
}

ZRNewsStore::Counts ZRNewsStore::Count(const std::string& group) const {
  std::string folder = GroupFolder(group);
  if (folder.empty()) return {};
  // The folder's time before the listing: a change during it leaves a
  // newer time, and the counts are not kept for this one.
  zr::sys::ChangeStamp before;
  bool stamped = zr::sys::FolderChangeStamp(folder, &before);
  Counts counts;
  if (stamped && KeptCounts(folder, before, &counts)) return counts;
  const Listing* listing = List(group);
  if (!listing) return {};
  counts = CountsOf(listing->articles);
  // Kept for the next asker once the folder is at rest (a change within the
  // same tick of the clock would leave its time as it is).
  zr::sys::ChangeStamp after;
  if (stamped && before.settled && zr::sys::FolderChangeStamp(folder, &after) && after.SameTime(before)) {
    std::string path = folder + "/" + kCountsFile;
    if (zr::sys::FileExists(path)) {
      (void)KeepCounts(folder, counts);  // a count not kept is made again next time
    } else {
      // Made empty now (which changes the folder's time): the next asker
      // keeps the counts in it.
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
      if (fd >= 0) close(fd);
    }
  }
  return counts;
}

int32_t ZRNewsStore::Next(const std::string& group, int32_t n) const {
  const Listing* listing = List(group);
  if (!listing) return 0;
  for (const Article& a : listing->articles)
    if (uint32_t(a.number) > uint32_t(n)) return a.number;
  return 0;
}

int32_t ZRNewsStore::Prev(const std::string& group, int32_t n) const {
  const Listing* listing = List(group);
  if (!listing) return 0;
  int32_t found = 0;
  for (const Article& a : listing->articles) {
    if (uint32_t(a.number) >= uint32_t(n)) break;
    found = a.number;
  }
  return found;
}

std::string ZRNewsStore::Find(const std::string& group, int32_t n) const {
  if (n <= 0) return {};
  std::string folder = GroupFolder(group);
  if (folder.empty()) return {};
  if (m_bCaching) {
    const Listing* listing = List(group);
    if (!listing) return {};
    auto at = std::lower_bound(listing->articles.begin(), listing->articles.end(), n,
                               [](const Article& a, int32_t v) { return uint32_t(a.number) < uint32_t(v); });
    if (at == listing->articles.end() || at->number != n) return {};
    return folder + "/" + at->name;
  }
  // The pattern narrows the search; the number must match exactly (a 7 in
  // the date part is not article 7).
  char pattern[48];
  snprintf(pattern, sizeof pattern, "*%ld*.in*", static_cast<long>(n));
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, pattern, &entries);
  for (const zr::sys::ListedEntry& e : entries) {
    if (e.attributes & zr::sys::kAttributeDirectory) continue;
    if (IsArticleName(e.name) && ArticleNumber(e.name) == n) return folder + "/" + e.name;
  }
  return {};
}

int32_t ZRNewsStore::FindMessageId(const std::string& group, const std::string& id) const {
  if (id.empty() || !IsGroupName(group)) return 0;
  auto lowest = [&]() {
    int32_t found = 0;
    for (const Location& at : Locate(id))
      if (at.group == group && (found == 0 || uint32_t(at.number) < uint32_t(found)) && Exists(at))
        found = at.number;
    return found;
  };
  int32_t found = lowest();
  if (found != 0) return found;
  // Articles put into the folder by other means join the index when the
  // group's overview is read.
  OverviewLines(group, 1, INT32_MAX, [](const Article&, std::string_view) { return true; });
  return lowest();
}

std::vector<ZRNewsStore::Location> ZRNewsStore::Locate(const std::string& id) const {
  std::vector<Location> out;
  if (m_Root.empty() || id.empty()) return out;
  std::string path = m_Root + "/" + kHistoryFile;
  if (!zr::sys::FileExists(path)) {
    // A writer that asks under its hold builds it in that hold.
    StoreLock lock;
    if (!zr::sys::MakeSharedFolder(m_Root) || (!t_HoldsStoreMutex && !lock.Take(m_Root)) || !EnsureHistory())
      return out;
  }
  std::lock_guard<std::mutex> guard(g_HistoryMutex);
  HistoryCopy& copy = (*g_pHistories)[m_Root];
  std::string text;
  bool restarted = false;
  if (zr::sys::ReadFileSince(path, &copy.id, copy.offset, &text, &restarted)) {
    if (restarted) {
      copy.ids.clear();
      copy.offset = 0;
    }
    copy.offset += ForEachLine(text, [&](std::string_view line) {
      size_t tab1 = line.find('\t');
      size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
      if (tab2 == std::string_view::npos) return;
      int32_t number = LeadingNumber(line.substr(tab2 + 1));
      if (number <= 0) return;
      std::vector<Location>& places = copy.ids[std::string(line.substr(0, tab1))];
      Location where{std::string(line.substr(tab1 + 1, tab2 - tab1 - 1)), number};
      for (const Location& p : places)
        if (p.number == where.number && p.group == where.group) return;
      places.push_back(std::move(where));
    });
  }
  auto found = copy.ids.find(id);
  if (found != copy.ids.end()) out = found->second;
  return out;
}

bool ZRNewsStore::Exists(const Location& where) const { return !Find(where.group, where.number).empty(); }

bool ZRNewsStore::Holds(const std::string& id) const {
  for (const Location& where : Locate(id))
    if (Exists(where)) return true;
  return false;
}

std::string ZRNewsStore::CrossPostXref(const std::string& group, int32_t number, const std::string& id) const {
  // One Message-ID is one article: the index names every place it is in,
  // in the order it came there (a cross-post's copies share their number;
  // a group it joined later gave it that group's next one).
  std::vector<Location> places;
  bool named = false;
  if (IsMessageId(id) && zr::sys::FileExists(m_Root + "/" + kHistoryFile)) {
    for (const Location& at : Locate(id)) {
      if (std::any_of(places.begin(), places.end(), [&](const Location& p) { return p.group == at.group; })) continue;
      named = named || at.group == group;
      places.push_back(at.group == group ? Location{group, number} : at);
    }
  }
  if (!named) places.insert(places.begin(), Location{group, number});
  return XrefValue(m_ServerName, places);
}

bool ZRNewsStore::EnsureHistory() const {
  std::string path = m_Root + "/" + kHistoryFile;
  if (zr::sys::FileExists(path)) return true;
  std::string text;
  std::string header;
  for (const GroupFolderEntry& group : GroupFolders()) {
    std::vector<Article> articles;
    std::string folder = m_Root + "/" + group.name;
    if (!ReadListing(folder, &articles)) continue;
    for (const Article& a : articles) {
      if (!ReadHeader(folder + "/" + a.name, &header)) continue;
      std::string id = MessageId(header);
      if (IsMessageId(id)) text += HistoryLine(id, group.name, a.number);
    }
  }
  return ReplaceText(path, text);
}

void ZRNewsStore::LoadOverview(const std::string& group, const std::string& folder, Listing* listing) const {
  listing->overviewSpans.assign(listing->articles.size(), {0, 0});
  listing->overviewLoaded = true;
  std::string& text = listing->overviewText;
  text.clear();
  zr::sys::ReadWholeFile(folder + "/" + kOverviewFile, text);
  std::unordered_map<int32_t, std::pair<uint32_t, uint32_t>> known;
  known.reserve(listing->articles.size());
  ForEachLine(text, [&](std::string_view line) {
    int32_t number = LeadingNumber(line);
    if (number > 0 && line.size() > 1 && text.size() < UINT32_MAX)
      known.emplace(number, std::make_pair(uint32_t(line.data() - text.data()), uint32_t(line.size())));
  });
  std::string appendOverview;
  std::string appendHistory;
  for (size_t i = 0; i < listing->articles.size(); ++i) {
    const Article& a = listing->articles[i];
    auto found = known.find(a.number);
    if (found != known.end()) {
      listing->overviewSpans[i] = found->second;
      continue;
    }
    Summary summary;
    if (!Summarize(folder + "/" + a.name, &summary)) continue;  // gone meanwhile
    std::string line = Overview(CrossPostXref(group, a.number, MessageId(summary.header)), a.number, summary.header,
                                summary.size, summary.lines);
    if (text.size() + line.size() + 2 >= UINT32_MAX) break;
    listing->overviewSpans[i] = {uint32_t(text.size()), uint32_t(line.size())};
    text += line;
    text += "\r\n";
    appendOverview += line + "\r\n";
    std::string id = MessageId(summary.header);
    if (IsMessageId(id)) appendHistory += HistoryLine(id, group, a.number);
  }
  if (appendOverview.empty()) return;
  // Kept for the next reader; without the lock the lines are only not kept.
  StoreLock lock;
  if (!lock.Take(m_Root, 1000)) return;
  AppendText(folder + "/" + kOverviewFile, appendOverview);
  std::string history = m_Root + "/" + kHistoryFile;
  if (zr::sys::FileExists(history)) AppendText(history, appendHistory);
}

bool ZRNewsStore::OverviewLines(const std::string& group, int32_t lowest, int32_t highest,
                                const std::function<bool(const Article&, std::string_view)>& each) const {
  const Listing* found = List(group);
  if (!found) return false;
  Listing& listing = const_cast<Listing&>(*found);
  if (!listing.overviewLoaded) LoadOverview(group, GroupFolder(group), &listing);
  std::string_view text = listing.overviewText;
  auto first = std::lower_bound(listing.articles.begin(), listing.articles.end(), lowest,
                                [](const Article& a, int32_t v) { return uint32_t(a.number) < uint32_t(v); });
  for (auto at = first; at != listing.articles.end() && uint32_t(at->number) <= uint32_t(highest); ++at) {
    auto [offset, length] = listing.overviewSpans[size_t(at - listing.articles.begin())];
    if (length == 0) continue;
    if (!each(*at, text.substr(offset, length))) return false;
  }
  return true;
}

bool ZRNewsStore::Forget(const std::string& group) const {
  std::string folder = GroupFolder(group);
  if (folder.empty()) return false;
  StoreLock lock;
  if (!lock.Take(m_Root)) return false;
  std::vector<Article> articles;
  if (!ReadListing(folder, &articles)) return false;
  std::unordered_set<int32_t> present;
  for (const Article& a : articles) present.insert(a.number);
  bool ok = true;
  std::string text;
  std::string path = folder + "/" + kOverviewFile;
  if (zr::sys::ReadWholeFile(path, text)) {
    std::string kept;
    std::unordered_set<int32_t> seen;
    ForEachLine(text, [&](std::string_view line) {
      int32_t number = LeadingNumber(line);
      if (present.count(number) && seen.insert(number).second) kept.append(line).append("\r\n");
    });
    if (kept.size() != text.size()) ok = ReplaceText(path, kept);
  }
  path = m_Root + "/" + kHistoryFile;
  if (zr::sys::ReadWholeFile(path, text)) {
    std::string kept;
    ForEachLine(text, [&](std::string_view line) {
      size_t tab1 = line.find('\t');
      size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
      if (tab2 == std::string_view::npos) return;
      if (line.substr(tab1 + 1, tab2 - tab1 - 1) == group && !present.count(LeadingNumber(line.substr(tab2 + 1))))
        return;
      kept.append(line).append("\r\n");
    });
    if (kept.size() != text.size()) ok = ReplaceText(path, kept) && ok;
  }
  // The expiry lists the folder anyway: its counts are kept from here.
  (void)KeepCounts(folder, CountsOf(articles));  // else counted by the next asker
  return ok;
}

int64_t ZRNewsStore::Highest(const std::string& group) const {
  std::string folder = GroupFolder(group);
  if (folder.empty()) return 0;
  return HighestOfFolder(folder);
}

int64_t ZRNewsStore::HighestOfFolder(const std::string& folder) const {
  // The state records every number given out in the folder before the
  // article that took it appeared: one small read, whatever the group's size.
  int64_t state = ReadStateHighest(folder);
  if (state >= 0) return state;
  // No state (a store an older version kept, or one filled by hand): the
  // listing decides, until the next article records one.
  std::vector<Article> articles;
  ReadListing(folder, &articles);
  return articles.empty() ? 0 : int64_t(uint32_t(articles.back().number));
}

int64_t ZRNewsStore::NumberFloor(const std::string& folder) const {
  int64_t state = ReadStateHighest(folder);
  {
    std::lock_guard<std::mutex> guard(g_CheckedMutex);
    if (state >= 0 && g_pCheckedFolders->count(folder)) return state;
  }
  // Once a process: the state was not synced, so after a crash it may lag
  // behind the articles the folder holds.
  std::vector<Article> articles;
  if (!ReadListing(folder, &articles)) return std::max<int64_t>(state, 0);
  int64_t listed = articles.empty() ? 0 : int64_t(uint32_t(articles.back().number));
  std::lock_guard<std::mutex> guard(g_CheckedMutex);
  g_pCheckedFolders->insert(folder);
  return std::max(state, listed);
}

std::vector<ZRNewsStore::GroupFolderEntry> ZRNewsStore::GroupFolders() const {
  std::vector<GroupFolderEntry> out;
  if (m_Root.empty()) return out;
  zr::sys::MakeSharedFolder(m_Root);
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(m_Root, "*.*", &entries);
  for (const zr::sys::ListedEntry& e : entries) {
    if (!(e.attributes & zr::sys::kAttributeDirectory) || (e.attributes & zr::sys::kAttributeReparsePoint)) continue;
    if (!IsGroupName(e.name)) continue;
    out.push_back(GroupFolderEntry{e.name, e.dates.created.seconds});
  }
  return out;
}

// --- writing ---------------------------------------------------------------------------------

FILE* ZRNewsStore::CreateIncoming(std::string* path) const {
  if (m_Root.empty() || !zr::sys::MakeSharedFolder(m_Root)) return nullptr;
  static std::atomic<uint64_t> sequence{0};
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    char name[96];
    snprintf(name, sizeof name, "/.incoming-%ld-%llu-%016llx.tmp", static_cast<long>(getpid()),
             static_cast<unsigned long long>(sequence.fetch_add(1)),
             static_cast<unsigned long long>(zr::sys::Random64()));
    std::string candidate = m_Root + name;
    bool text = false;
    FILE* file = zr::sys::OpenStream(candidate.c_str(), "wbx", &text);
    if (file) {
      *path = candidate;
      return file;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

void ZRNewsStore::Discard(const std::string& incoming) {
  if (!incoming.empty()) unlink(incoming.c_str());
}

int ZRNewsStore::RemoveAbandonedIncoming() const {
  if (m_Root.empty()) return 0;
  constexpr std::string_view kPrefix = ".incoming-";
  std::vector<std::string> gone;
  zr::sys::ForEachName(m_Root, ".incoming-*.tmp", [&](const char* name, uint32_t attributes) {
    if (attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)) return;
    std::string_view text = name;
    if (!text.starts_with(kPrefix)) return;
    text.remove_prefix(kPrefix.size());
    size_t dash = text.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9) return;
    long pid = 0;
    for (char c : text.substr(0, dash)) {
      if (!IsDigit(c)) return;
      pid = pid * 10 + (c - '0');
    }
    if (pid <= 0 || pid == long(getpid()) || zr::sys::ProcessRunning(pid_t(pid))) return;
    gone.push_back(m_Root + "/" + name);
  });
  int removed = 0;
  for (const std::string& path : gone)
    if (unlink(path.c_str()) == 0) ++removed;
  return removed;
}

ZRNewsStore::Publish ZRNewsStore::PublishArticle(const std::string& incoming, const std::vector<std::string>& groups,
                                                 const char* type, int32_t* number,
                                                 std::vector<std::string>* paths, const Admission& admission) const {
  *number = 0;
  if (paths) paths->clear();
  std::vector<std::string> folders;
  for (const std::string& g : groups) {
    std::string folder = GroupFolder(g);
    if (folder.empty()) {
      Discard(incoming);
      return Publish::kFailed;
    }
    folders.push_back(folder);
  }
  if (folders.empty() || !type) {
    Discard(incoming);
    return Publish::kFailed;
  }
  // The article's bytes are on disk before any name shows it; synced
  // before the lock, so posters sync side by side.
  {
    bool text = false;
    FILE* file = zr::sys::OpenStream(incoming.c_str(), "rb", &text);
    bool synced = file && zr::sys::SyncStream(file);
    if (file) fclose(file);
    if (!synced) {
      Discard(incoming);
      return Publish::kFailed;
    }
  }
  Summary summary;
  if (!Summarize(incoming, &summary)) {
    Discard(incoming);
    return Publish::kFailed;
  }
  std::vector<std::string> made;
  int32_t n = 0;
  Publish placed = Place(incoming, groups, folders, type, summary, admission, &n, &made);
  if (placed != Publish::kStored) return placed;
  // The folders' sync (the new names and the state files) after the lock:
  // the syncs of posters at once go to the disk together.
  bool synced = true;
  for (const std::string& folder : folders) synced = zr::sys::SyncFolder(folder) && synced;
  if (!synced) {
    // Not on stable storage: no success may be reported for it.
    for (const std::string& p : made) unlink(p.c_str());
    return Publish::kFailed;
  }
  *number = n;
  if (paths) *paths = made;
  return Publish::kStored;
}

ZRNewsStore::Publish ZRNewsStore::PublishArticle(const std::string& incoming, const std::vector<std::string>& groups,
                                                 const char* type, int32_t* number,
                                                 std::vector<std::string>* paths) const {
  return PublishArticle(incoming, groups, type, number, paths, Admission{});
}

bool ZRNewsStore::Refused(const std::string& id, const std::vector<std::string>& groups, const Admission& admission,
                          std::vector<Location>* joins) const {
  joins->clear();
  if (admission.duplicates == Duplicates::kStore || !IsMessageId(id)) return false;
  for (const Location& where : Locate(id)) {
    std::string path = Find(where.group, where.number);
    if (path.empty()) continue;  // removed by hand since
    if (admission.duplicates == Duplicates::kRefuse) return true;
    // The feed: the held article itself, cross-posted to the upstream
    // group this copy came from, joins the target groups; anything else
    // under its id is another article.
    bool target = std::any_of(groups.begin(), groups.end(),
                              [&](const std::string& g) { return strcasecmp(g.c_str(), where.group.c_str()) == 0; });
    std::string header;
    if (target || admission.source.empty() || !ReadHeader(path, &header)) return true;
    std::vector<std::string> names = NewsgroupsOf(header);
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return strcasecmp(n.c_str(), admission.source.c_str()) == 0; }))
      return true;
    joins->push_back(where);
  }
  return admission.pending && admission.pending(id);
}

ZRNewsStore::Publish ZRNewsStore::Place(const std::string& incoming, const std::vector<std::string>& groups,
                                        const std::vector<std::string>& folders, const char* type,
                                        const Summary& summary, const Admission& admission, int32_t* number,
                                        std::vector<std::string>* made) const {
  std::string id = MessageId(summary.header);
  bool indexed = IsMessageId(id);
  // The store's lock first, then the counter's: every writer of the store
  // takes them in this order. The index is asked and written under one
  // hold, so two arrivals of one id never both pass.
  StoreLock storeLock;
  if (!storeLock.Take(m_Root) || !EnsureHistory()) {
    Discard(incoming);
    return Publish::kFailed;
  }
  std::vector<Location> joins;
  if (Refused(id, groups, admission, &joins)) {
    Discard(incoming);
    return Publish::kDuplicate;
  }
  ZRCounterLock lock;
  if (!lock) {
    Discard(incoming);
    return Publish::kFailed;
  }
  auto undo = [&]() {
    for (const std::string& p : *made) unlink(p.c_str());
    made->clear();
    Discard(incoming);
  };
  std::vector<CountsKeeper> keepers;
  keepers.reserve(folders.size());
  for (const std::string& folder : folders) keepers.emplace_back(folder);
  // A copy that joins an article held here becomes another name of that
  // article's file: one article, whatever groups it is in.
  std::string held;
  Summary heldSummary;
  if (!joins.empty()) {
    held = Find(joins.front().group, joins.front().number);
    if (held.empty() || !Summarize(held, &heldSummary)) {
      undo();
      return Publish::kFailed;
    }
  }
  const Summary& shown = held.empty() ? summary : heldSummary;
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    char unique[40];
    ZRGetUniqueNumber(unique, sizeof unique, m_CounterPath.empty() ? nullptr : m_CounterPath.c_str());
    int32_t n = ArticleNumber(unique);
    if (n <= 0) break;
    for (const std::string& folder : folders) {
      if (int64_t(n) <= NumberFloor(folder)) {
        undo();
        return Publish::kNumberNotAbove;
      }
    }
    // The number is recorded before an article shows it: after a crash
    // it is never given again, even when its article never appeared.
    for (const std::string& folder : folders) {
      if (!WriteStateHighest(folder, n)) {
        undo();
        return Publish::kFailed;
      }
    }
    std::string name = std::string("/") + unique + "." + type;
    bool clash = false;
    for (size_t i = 0; i < folders.size(); ++i) {
      std::string target = folders[i] + name;
      bool last = i + 1 == folders.size();
      // A second name of the synced file; a copy (synced) where links
      // are refused.
      const std::string& source = held.empty() ? incoming : held;
      bool ok = last && held.empty() ? zr::sys::RenameNoReplace(incoming, target)
                                     : zr::sys::LinkFile(source, target) ||
                                           (errno != EEXIST && zr::sys::CopyFileBytes(source, target, true));
      if (ok) {
        made->push_back(target);
        continue;
      }
      if (errno != EEXIST) {
        undo();
        return Publish::kFailed;
      }
      clash = true;
      break;
    }
    if (clash) {
      // That number is taken somewhere: remove this draw's names, draw again.
      for (const std::string& p : *made) unlink(p.c_str());
      made->clear();
      continue;
    }
    *number = n;
    if (!held.empty()) Discard(incoming);
    // The overview and index lines can be rebuilt from the files, so they
    // follow the files and are not synced.
    std::vector<Location> places = joins;
    for (const std::string& g : groups) places.push_back(Location{g, n});
    std::string xref = joins.empty() ? XrefValue(m_ServerName, groups, n) : XrefValue(m_ServerName, places);
    std::string history;
    for (size_t i = 0; i < folders.size(); ++i) {
      AppendText(folders[i] + "/" + kOverviewFile, Overview(xref, n, shown.header, shown.size, shown.lines) + "\r\n");
      if (indexed) history += HistoryLine(id, groups[i], n);
    }
    AppendText(m_Root + "/" + kHistoryFile, history);
    // The groups the article was in already name the new places too (a
    // reader marks a cross-post read by its overview's Xref). A line left
    // as it was only misses the new place; the article is whole.
    for (const Location& j : joins) {
      std::string folder = GroupFolder(j.group);
      if (folder.empty()) continue;
      CountsKeeper joined(folder);
      (void)RewriteOverviewXref(folder + "/" + kOverviewFile, j.number, xref);
      joined.Keep();
    }
    for (CountsKeeper& keeper : keepers) {
      keeper.Added(n);
      keeper.Keep();
    }
    return Publish::kStored;
  }
  undo();
  return Publish::kFailed;
}

// --- headers ---------------------------------------------------------------------------------

bool ZRNewsStore::ReadHeader(const std::string& path, std::string* header, size_t limit) {
  header->clear();
  bool text = false;
  FILE* file = zr::sys::OpenStream(path.c_str(), "rb", &text);
  if (!file) return false;
  char buffer[4096];
  bool lineStart = true;
  while (header->size() < limit && fgets(buffer, sizeof buffer, file)) {
    size_t n = strlen(buffer);
    bool blank = lineStart && (strcmp(buffer, "\r\n") == 0 || strcmp(buffer, "\n") == 0);
    if (blank) break;
    header->append(buffer, n);
    lineStart = n > 0 && buffer[n - 1] == '\n';
  }
  fclose(file);
  if (header->size() > limit) header->resize(limit);
  return true;
}

bool ZRNewsStore::HeaderValue(std::string_view header, std::string_view field, size_t max, std::string* value) {
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find('\n', at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!field.empty() && line.size() >= field.size() && strncasecmp(line.data(), field.data(), field.size()) == 0) {
      *value = CleanValue(line.substr(field.size()), max);
      return true;
    }
    at = end + 1;
  }
  return false;
}

bool ZRNewsStore::UnfoldedValue(std::string_view header, std::string_view field, size_t max, std::string* value) {
  size_t at = 0;
  bool found = false;
  std::string text;
  while (at < header.size()) {
    size_t end = header.find('\n', at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    if (found) {
      if (line.empty() || (line[0] != ' ' && line[0] != '\t')) break;
      text.append(line);  // a continuation: its CR LF goes, its blanks stay
      continue;
    }
    if (!field.empty() && line.size() >= field.size() && strncasecmp(line.data(), field.data(), field.size()) == 0) {
      found = true;
      text.assign(line.substr(field.size()));
    }
    if (text.size() > max * 2) break;
  }
  if (!found) return false;
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n' || c == '\0') c = ' ';
  *value = CleanValue(text, max);
  return true;
}

bool ZRNewsStore::IsMessageId(std::string_view id) {
  if (id.size() < 5 || id.size() > 250 || id.front() != '<' || id.back() != '>') return false;
  std::string_view core = id.substr(1, id.size() - 2);
  size_t at = core.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == core.size()) return false;
  if (core.find('@', at + 1) != std::string_view::npos) return false;
  for (char c : core) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '<' || c == '>') return false;
  }
  return true;
}

bool ZRNewsStore::IsNewMessageId(std::string_view id) {
  if (!IsMessageId(id)) return false;
  std::string_view core = id.substr(1, id.size() - 2);
  // The "@" that splits: after a quoted id-left, the one that follows its
  // closing quote (IsMessageId allows only one anyway).
  size_t at = core.rfind('@');
  std::string_view left = core.substr(0, at);
  std::string_view right = core.substr(at + 1);
  bool leftOk = left.front() == '"' ? left.size() > 2 && IsNoFoldQuote(left) : IsDotAtomText(left);
  bool rightOk = right.front() == '[' ? right.size() > 2 && IsNoFoldLiteral(right) : IsDotAtomText(right);
  return leftOk && rightOk;
}

bool ZRNewsStore::Summarize(const std::string& path, Summary* summary) {
  summary->header.clear();
  summary->size = 0;
  summary->lines = 0;
  bool text = false;
  FILE* file = zr::sys::OpenStream(path.c_str(), "rb", &text);
  if (!file) return false;
  char block[65536];
  size_t n = 0;
  bool inHeader = true;
  std::string line;       // the header line being read
  bool bodyOpen = false;  // the body's last line has no LF yet
  while ((n = fread(block, 1, sizeof block, file)) > 0) {
    summary->size += n;
    size_t i = 0;
    while (inHeader && i < n) {
      char c = block[i++];
      if (summary->header.size() < 65536) line += c;
      if (c != '\n') continue;
      if (line == "\r\n" || line == "\n") inHeader = false;
      else summary->header += line;
      line.clear();
    }
    for (; i < n; ++i) {
      if (block[i] == '\n') {
        ++summary->lines;
        bodyOpen = false;
      } else {
        bodyOpen = true;
      }
    }
  }
  bool ok = ferror(file) == 0;
  fclose(file);
  if (inHeader) summary->header += line;
  if (bodyOpen) ++summary->lines;
  return ok;
}

std::string ZRNewsStore::MessageId(std::string_view header) {
  std::string value;
  if (!HeaderValue(header, "message-id:", kMessageIdMax, &value)) return "<0>";
  return value;
}

std::string ZRNewsStore::Overview(std::string_view xref, int32_t number, std::string_view header, uint64_t size,
                                  uint64_t lines) {
  struct Field {
    const char* name;
    const char* missing;  // null: made up below
    size_t max;
  };
  static constexpr Field kFields[] = {
      {"subject:", "(no subject)", kOverviewValueMax}, {"from:", "(no from)", kOverviewValueMax},
      {"date:", "(no date)", kOverviewValueMax},       {"message-id:", nullptr, kOverviewValueMax},
      {"references:", "", kReferencesMax},
  };
  std::string line = std::to_string(number);
  for (const Field& f : kFields) {
    std::string value;
    if (!UnfoldedValue(header, f.name, f.max, &value)) {
      value = f.missing ? f.missing : "<" + std::to_string(number) + "@" + kMadeUpDomain + ">";
    }
    line += '\t';
    line += value;
  }
  line += '\t';
  line += std::to_string(size == 0 ? 1 : size);
  line += '\t';
  line += std::to_string(lines);
  // OVERVIEW.FMT declares "Xref:full": the field carries its name. The
  // value is this server's numbering; an Xref the article brought (from
  // an upstream) names another server's.
  line += "\tXref: ";
  line += xref;
  return line;
}

std::string_view ZRNewsStore::OverviewField(std::string_view line, int index) {
  size_t at = 0;
  for (int i = 0; i < index; ++i) {
    size_t tab = line.find('\t', at);
    if (tab == std::string_view::npos) return {};
    at = tab + 1;
  }
  size_t end = line.find('\t', at);
  return line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}
