// The posts waiting for their upstream (see ZRNewsOutgoing.h).
#include "ZRNewsOutgoing.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <unordered_map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "ZRAppendFile.h"
#include "ZRDirList.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRNewsStore.h"
#include "ZRRtlCounter.h"
#include "ZRSys.h"
#include "ZRTextFile.h"
#include "ZRWholeFile.h"

namespace {

// The largest entry read: an article of the largest size a setting allows,
// stuffed, and its few header lines.
constexpr size_t kMaxEntry = (size_t(1) << 31) - 1;
// What Holds reads of an entry: its fields and its article's header.
constexpr size_t kHeadBytes = 256 * 1024;
constexpr int kMaxDraws = 64;

bool Word(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  return true;
}

// The value of "<name>: <value>\r\n" at the front of text, which moves on.
bool Field(std::string_view* text, std::string_view name, std::string_view* value) {
  size_t end = text->find("\r\n");
  if (end == std::string_view::npos) return false;
  std::string_view line = text->substr(0, end);
  if (line.size() < name.size() + 2 || line.substr(0, name.size()) != name || line.substr(name.size(), 2) != ": ")
    return false;
  *value = line.substr(name.size() + 2);
  text->remove_prefix(end + 2);
  return true;
}

}  // namespace

ZRNewsOutgoing::ZRNewsOutgoing(std::string root, std::string counterPath)
    : m_Root(std::move(root)), m_CounterPath(std::move(counterPath)) {}

std::string ZRNewsOutgoing::Folder() const { return m_Root + "/" + kFolder; }

std::string ZRNewsOutgoing::Format(const Entry& entry) {
  std::string id = entry.messageId.empty() ? "" : "Id: " + entry.messageId + "\r\n";
  return "Host: " + entry.host + "\r\nPort: " + std::to_string(entry.port) + "\r\nGroup: " + entry.group + "\r\n" +
         id + "\r\n" + entry.wire;
}

bool ZRNewsOutgoing::Parse(std::string_view text, Entry* entry) {
  std::string_view host, port, group, id;
  if (!Field(&text, "Host", &host) || !Field(&text, "Port", &port) || !Field(&text, "Group", &group)) return false;
  if (Field(&text, "Id", &id) && !Word(id)) return false;
  if (!text.starts_with("\r\n")) return false;
  text.remove_prefix(2);
  if (!Word(host) || !Word(group) || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  int number = atoi(std::string(port).c_str());
  if (number < 1 || number > 65535) return false;
  if (text != ".\r\n" && !text.ends_with("\r\n.\r\n")) return false;
  entry->host.assign(host);
  entry->port = number;
  entry->group.assign(group);
  entry->wire.assign(text);
  entry->messageId.assign(id);
  return true;
}

bool ZRNewsOutgoing::Prepare(const Entry& entry, std::string* temporary) const {
  temporary->clear();
  std::string folder = Folder();
  if (m_Root.empty() || !zr::sys::MakeSharedFolder(m_Root) || !zr::sys::MakeSharedFolder(folder)) return false;
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    char stem[64] = {};
    ZRGetUniqueNumber(stem, sizeof stem, m_CounterPath.empty() ? nullptr : m_CounterPath.c_str());
    std::string candidate = folder + "/." + stem + kType;
    bool textMode = false;
    FILE* file = zr::sys::OpenStream(candidate.c_str(), "wbx", &textMode);
    if (!file) {
      if (errno == EEXIST) continue;
      return false;
    }
    std::string text = Format(entry);
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    written = zr::sys::SyncStream(file) && written;
    written = fclose(file) == 0 && written;
    if (!written) {
      unlink(candidate.c_str());
      return false;
    }
    *temporary = candidate;
    return true;
  }
  return false;
}

namespace {

// The Message-ID an entry or a sent record names: its "Id" field, else
// (an entry written before the field was kept) the article's header, which
// follows the entry's fields and their empty line.
std::string IdOf(std::string_view text) {
  bool article = false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(at, end - at);
    at = end + 2;
    if (line.empty()) {
      if (article) break;  // the end of the article's header
      article = true;
      continue;
    }
    size_t skip = 0;
    if (!article && line.starts_with("Id: ")) skip = 4;
    if (article && line.size() > 11 && strncasecmp(line.data(), "message-id:", 11) == 0) skip = 11;
    if (skip == 0) continue;
    line.remove_prefix(skip);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return std::string(line);
  }
  return {};
}

// The stem of an entry's or a record's path ("<folder>/<stem>.post").
std::string StemOf(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  if (!name.empty() && name.front() == '.') name.erase(0, 1);
  size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string IndexLine(const std::string& messageId, const std::string& stem) {
  return messageId + "\t" + stem + "\r\n";
}

// The index lines one process has read: by id, the stems named.
struct IndexCopy {
  zr::sys::FileId id;
  uint64_t offset = 0;
  size_t names = 0;
  std::unordered_map<std::string, std::vector<std::string>> stems;
};
std::mutex g_IndexMutex;
std::map<std::string, IndexCopy>* g_pIndexes = new std::map<std::string, IndexCopy>;  // never destroyed

}  // namespace

bool ZRNewsOutgoing::RecordSent(const std::string& messageId) const {
  if (messageId.empty() || !Word(messageId)) return false;
  std::string folder = Folder();
  if (m_Root.empty() || !zr::sys::MakeSharedFolder(m_Root) || !zr::sys::MakeSharedFolder(folder)) return false;
  std::string text = "Id: " + messageId + "\r\n";
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    char stem[64] = {};
    ZRGetUniqueNumber(stem, sizeof stem, m_CounterPath.empty() ? nullptr : m_CounterPath.c_str());
    std::string hidden = folder + "/." + stem + kSentType;
    bool textMode = false;
    FILE* file = zr::sys::OpenStream(hidden.c_str(), "wbx", &textMode);
    if (!file) {
      if (errno == EEXIST) continue;
      return false;
    }
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    written = zr::sys::SyncStream(file) && written;
    written = fclose(file) == 0 && written;
    bool renamed = false;
    if (written) {
      ZRNewsStore::Lock lock(m_Root);
      renamed = lock.Held() && AddToIndex(IndexLine(messageId, stem)) &&
                zr::sys::RenameNoReplace(hidden, folder + "/" + stem + kSentType);
    }
    if (!renamed) {
      int error = errno;
      unlink(hidden.c_str());
      if (written && error == EEXIST) continue;
      return false;
    }
    return zr::sys::SyncFolder(folder);
  }
  return false;
}

bool ZRNewsOutgoing::InView(const std::string& stem) const {
  std::string base = Folder() + "/" + stem;
  return zr::sys::FileExists(base + kType) || zr::sys::FileExists(base + kSentType);
}

std::vector<std::string> ZRNewsOutgoing::IndexedStems(const std::string& messageId, size_t* names) const {
  std::string path = Folder() + "/" + kIndexFile;
  std::lock_guard<std::mutex> guard(g_IndexMutex);
  IndexCopy& copy = (*g_pIndexes)[path];
  std::string text;
  bool restarted = false;
  if (zr::sys::ReadFileSince(path, &copy.id, copy.offset, &text, &restarted)) {
    if (restarted) copy = IndexCopy{copy.id, 0, 0, {}};
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string_view line(text.data() + at, end - at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      size_t tab = line.find('\t');
      if (tab == std::string_view::npos || tab == 0 || tab + 1 == line.size()) continue;
      copy.stems[std::string(line.substr(0, tab))].emplace_back(line.substr(tab + 1));
      ++copy.names;
    }
    copy.offset += at;  // a line not whole yet is read next time
  }
  if (names) *names = copy.names;
  auto found = copy.stems.find(messageId);
  return found == copy.stems.end() ? std::vector<std::string>{} : found->second;
}

bool ZRNewsOutgoing::AddToIndex(const std::string& lines) const {
  if (!EnsureIndex()) return false;
  zr::sys::AppendFile file;
  return file.Open(Folder() + "/" + kIndexFile, 0660) && file.Write(lines.data(), lines.size());
}

bool ZRNewsOutgoing::EnsureIndex() const {
  return zr::sys::FileExists(Folder() + "/" + kIndexFile) || RebuildHeld();
}

bool ZRNewsOutgoing::RebuildHeld() const {
  std::string folder = Folder();
  std::vector<std::string> names;
  zr::sys::ForEachName(folder, "*", [&](const char* name, uint32_t attributes) {
    std::string_view n = name;
    if (*name == '.' || (attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint))) return;
    if (n.ends_with(kType) || n.ends_with(kSentType)) names.emplace_back(name);
  });
  std::string lines;
  for (const std::string& name : names) {
    std::string text;
    // A record is one line; an entry's fields and its article's header
    // come first.
    if (!zr::sys::ReadSmallFile(folder + "/" + name, text, kHeadBytes)) continue;
    std::string id = IdOf(text);
    if (!id.empty()) lines += IndexLine(id, StemOf(name));
  }
  zr::sys::ReplaceOptions options;
  options.tempSuffix = ".new";
  return zr::sys::ReplaceFile(folder + "/" + kIndexFile, options,
                              [&](int fd) { return zr::sys::WriteAll(fd, lines.data(), lines.size()); });
}

bool ZRNewsOutgoing::Rebuild() const {
  if (m_Root.empty() || !zr::sys::FileExists(Folder())) return true;
  ZRNewsStore::Lock lock(m_Root);
  return lock.Held() && RebuildHeld();
}

bool ZRNewsOutgoing::Tidy() const {
  if (m_Root.empty() || !zr::sys::FileExists(Folder() + "/" + kIndexFile)) return true;
  size_t names = 0;
  IndexedStems("", &names);
  size_t live = 0;
  zr::sys::ForEachName(Folder(), "*", [&](const char* name, uint32_t) {
    std::string_view n = name;
    if (*name != '.' && (n.ends_with(kType) || n.ends_with(kSentType))) ++live;
  });
  if (names <= 2 * live + 64) return true;
  return Rebuild();
}

bool ZRNewsOutgoing::Scan(const std::string& messageId) const {
  std::string folder = Folder();
  bool found = false;
  zr::sys::ForEachName(folder, "*", [&](const char* name, uint32_t attributes) {
    if (found || *name == '.' || (attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)))
      return;
    std::string_view n = name;
    bool entry = n.ends_with(kType);
    if (!entry && !n.ends_with(kSentType)) return;
    std::string text;
    if (!zr::sys::ReadSmallFile(folder + "/" + name, text, entry ? kHeadBytes : 4096)) return;
    found = IdOf(text) == messageId;
  });
  return found;
}

bool ZRNewsOutgoing::Holds(const std::string& messageId) const {
  if (m_Root.empty() || messageId.empty() || !zr::sys::FileExists(Folder())) return false;
  if (!zr::sys::FileExists(Folder() + "/" + kIndexFile)) {
    // Built under the store's lock (or the hold the caller has); a queue
    // whose index cannot be made is read whole.
    bool built = false;
    if (ZRNewsStore::Lock::HeldByThisThread()) {
      built = EnsureIndex();
    } else {
      ZRNewsStore::Lock lock(m_Root);
      built = lock.Held() && EnsureIndex();
    }
    if (!built) return Scan(messageId);
  }
  for (const std::string& stem : IndexedStems(messageId))
    if (InView(stem)) return true;
  return false;
}

ZRNewsOutgoing::Committed ZRNewsOutgoing::Commit(const std::string& temporary, std::string* path) const {
  std::string text;
  zr::sys::ReadSmallFile(temporary, text, kHeadBytes);
  std::vector<std::string> paths;
  Committed committed = CommitPost({temporary}, IdOf(text), {}, &paths);
  if (path && !paths.empty()) *path = paths.front();
  return committed;
}

ZRNewsOutgoing::Committed ZRNewsOutgoing::CommitPost(const std::vector<std::string>& temporaries,
                                                     const std::string& messageId,
                                                     const std::function<bool(const std::string&)>& held,
                                                     std::vector<std::string>* paths) const {
  paths->clear();
  auto discard = [&]() {
    for (const std::string& t : temporaries) Discard(t);
  };
  std::vector<std::string> targets;
  for (const std::string& temporary : temporaries) {
    size_t slash = temporary.rfind('/');
    if (slash == std::string::npos || temporary.size() <= slash + 2 || temporary[slash + 1] != '.') {
      discard();
      return Committed::kNotCommitted;
    }
    targets.push_back(temporary.substr(0, slash + 1) + temporary.substr(slash + 2));
  }
  {
    ZRNewsStore::Lock lock(m_Root);
    if (!lock.Held()) {
      discard();
      return Committed::kNotCommitted;
    }
    if (!messageId.empty() && ((held && held(messageId)) || Holds(messageId))) {
      discard();
      return Committed::kHeld;
    }
    // The index names them before they are in view.
    std::string lines;
    if (!messageId.empty())
      for (const std::string& target : targets) lines += IndexLine(messageId, StemOf(target));
    if (!lines.empty() && !AddToIndex(lines)) {
      discard();
      return Committed::kNotCommitted;
    }
    for (size_t i = 0; i < temporaries.size(); ++i) {
      if (zr::sys::RenameNoReplace(temporaries[i], targets[i])) {
        paths->push_back(targets[i]);
        continue;
      }
      for (const std::string& p : *paths) unlink(p.c_str());
      paths->clear();
      discard();
      return Committed::kNotCommitted;
    }
  }
  // Synced after the lock: posters at once share the folder's sync.
  return zr::sys::SyncFolder(Folder()) ? Committed::kCommitted : Committed::kNotSynced;
}

bool ZRNewsOutgoing::MarkSent(const std::string& path) const {
  if (!path.ends_with(kType)) return false;
  std::string sent = path.substr(0, path.size() - strlen(kType)) + kSentType;
  return zr::sys::RenameNoReplace(path, sent);
}

int ZRNewsOutgoing::ForgetSent(const std::function<bool(const std::string&)>& back) const {
  if (m_Root.empty()) return 0;
  std::string folder = Folder();
  std::vector<std::string> records;
  zr::sys::ForEachName(folder, std::string("*") + kSentType, [&](const char* name, uint32_t attributes) {
    if (*name != '.' && !(attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)))
      records.push_back(folder + "/" + name);
  });
  int64_t now = zr::sys::Now();
  int removed = 0;
  for (const std::string& path : records) {
    std::string text;
    zr::sys::FileDates dates;
    if (!zr::sys::ReadSmallFile(path, text, 4096) || !zr::sys::GetFileDates(path.c_str(), &dates)) continue;
    std::string id = IdOf(text);
    if (!id.empty() && now - dates.written.seconds < kSentSeconds && !back(id)) continue;
    if (unlink(path.c_str()) == 0) ++removed;
  }
  // A removal a crash takes back only comes up again at the next pass.
  if (removed > 0) (void)zr::sys::SyncFolder(folder);
  return removed;
}

void ZRNewsOutgoing::Discard(const std::string& temporary) {
  if (!temporary.empty()) unlink(temporary.c_str());
}

std::vector<std::string> ZRNewsOutgoing::Waiting() const {
  std::vector<std::string> names;
  if (m_Root.empty()) return names;
  std::string folder = Folder();
  zr::sys::ForEachName(folder, std::string("*") + kType, [&](const char* name, uint32_t attributes) {
    if (*name != '.' && !(attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)))
      names.emplace_back(name);
  });
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = folder + "/" + name;
  return names;
}

bool ZRNewsOutgoing::Read(const std::string& path, Entry* entry) {
  std::string text;
  return zr::sys::ReadSmallFile(path, text, kMaxEntry) && Parse(text, entry);
}

bool ZRNewsOutgoing::Remove(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  size_t slash = path.rfind('/');
  return zr::sys::SyncFolder(slash == std::string::npos ? std::string(".") : path.substr(0, slash));
}

int ZRNewsOutgoing::RemoveAbandoned() const {
  if (m_Root.empty()) return 0;
  std::string folder = Folder();
  std::vector<std::string> prepared;
  zr::sys::ForEachName(folder, std::string(".*") + kType, [&](const char* name, uint32_t attributes) {
    if (!(attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)))
      prepared.push_back(folder + "/" + name);
  });
  int64_t now = zr::sys::Now();
  int removed = 0;
  for (const std::string& path : prepared) {
    zr::sys::FileDates dates;
    if (!zr::sys::GetFileDates(path.c_str(), &dates) || now - dates.written.seconds < kAbandonedSeconds) continue;
    if (unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}
