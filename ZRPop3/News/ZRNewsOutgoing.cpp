// The posts waiting for their upstream (see ZRNewsOutgoing.h).
#include "ZRNewsOutgoing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <unistd.h>

#include "ZRDirList.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRRtlCounter.h"
#include "ZRSys.h"
#include "ZRTextFile.h"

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

ZRNewsOutgoing::Committed ZRNewsOutgoing::Commit(const std::string& temporary, std::string* path) const {
  size_t slash = temporary.rfind('/');
  if (slash == std::string::npos || temporary.size() <= slash + 2 || temporary[slash + 1] != '.') {
    Discard(temporary);
    return Committed::kNotCommitted;
  }
  std::string target = temporary.substr(0, slash + 1) + temporary.substr(slash + 2);
  if (!zr::sys::RenameNoReplace(temporary, target)) {
    Discard(temporary);
    return Committed::kNotCommitted;
  }
  if (path) *path = target;
  return zr::sys::SyncFolder(Folder()) ? Committed::kCommitted : Committed::kNotSynced;
}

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
    if (!written || !zr::sys::RenameNoReplace(hidden, folder + "/" + stem + kSentType)) {
      unlink(hidden.c_str());
      if (written && errno == EEXIST) continue;
      return false;
    }
    return zr::sys::SyncFolder(folder);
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

}  // namespace

bool ZRNewsOutgoing::Holds(const std::string& messageId) const {
  if (m_Root.empty() || messageId.empty()) return false;
  std::string folder = Folder();
  bool found = false;
  zr::sys::ForEachName(folder, "*", [&](const char* name, uint32_t attributes) {
    if (found || *name == '.' || (attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)))
      return;
    std::string_view n = name;
    bool entry = n.ends_with(kType);
    if (!entry && !n.ends_with(kSentType)) return;
    std::string text;
    // A record is one line; an entry's fields and its article's header
    // come first.
    if (!zr::sys::ReadSmallFile(folder + "/" + name, text, entry ? kHeadBytes : 4096)) return;
    found = IdOf(text) == messageId;
  });
  return found;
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
