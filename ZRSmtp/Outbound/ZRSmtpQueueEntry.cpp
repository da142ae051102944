// The queue entry of the outbound mailer (see ZRSmtpQueueEntry.h).
#include "ZRSmtpQueueEntry.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "ZRAppendFile.h"
#include "ZRDispatchingRules.h"
#include "ZRFile.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRReturnReceipt.h"
#include "ZRTextFile.h"
#include "ZRWholeFile.h"

namespace {

constexpr size_t kLargestEntry = 16 * 1024 * 1024;

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool IsRecipientLine(const std::string& line) { return line[0] == '>' || line[0] == '+'; }

}  // namespace

std::string ZRSmtpQueueEntry::PreparedPath(const std::string& recipientsPath) {
  size_t slash = recipientsPath.find_last_of('/');
  std::string folder = slash == std::string::npos ? "" : recipientsPath.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? recipientsPath : recipientsPath.substr(slash + 1);
  return folder + "." + name + ".settle";
}

void ZRSmtpQueueEntry::RemoveLeftOver(const std::string& recipientsPath) {
  std::string prepared = PreparedPath(recipientsPath);
  // A leftover a crash brings back is removed again.
  if (zr::sys::FileExists(prepared) && std::remove(prepared.c_str()) == 0)
    (void)zr::sys::SyncFolder(FolderOf(prepared));
}

bool ZRSmtpQueueEntry::Read(const std::string& recipientsPath) {
  m_Path = recipientsPath;
  m_Sender.clear();
  m_Receipt.clear();
  m_Lines.clear();
  m_Recipients.clear();
  m_bPrepared = m_bKeeps = false;
  std::string text;
  if (!zr::sys::ReadSmallFile(recipientsPath, text, kLargestEntry)) return false;
  bool senderSeen = false;
  std::set<std::string> seen;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '<' && !senderSeen) {
      m_Sender = line.substr(1);
      senderSeen = true;
    }
    if (line[0] == zrreceipt::kEnvelopeKind) m_Receipt = zrreceipt::AddressOfLine(line);
    if (IsRecipientLine(line) && line.size() > 1 && seen.insert(line.substr(1)).second)
      m_Recipients.push_back(line.substr(1));
    m_Lines.push_back(std::move(line));
  }
  return true;
}

bool ZRSmtpQueueEntry::Prepare(const std::set<std::string>& done) {
  Discard();
  m_Done = done;
  std::string text;
  m_bKeeps = false;
  for (const std::string& line : m_Lines) {
    if (IsRecipientLine(line)) {
      if (done.count(line.substr(1))) continue;
      m_bKeeps = true;
    }
    text += line + "\r\n";
  }
  m_bPrepared = true;
  if (!m_bKeeps) return true;  // the commit removes the entry
  std::string prepared = PreparedPath(m_Path);
  RemoveLeftOver(m_Path);
  ZRFile file;
  if (!zr::sys::CreateFileExclusive(prepared, 0660, gid_t(-1)) || !file.FileOpen(prepared.c_str(), "wb", false)) {
    int error = errno;
    std::remove(prepared.c_str());
    m_bPrepared = false;
    errno = error;
    return false;
  }
  bool ok = file.FileWrite(text.data(), text.size()) && zr::sys::SyncStream(file.GetStream());
  ok = file.FileClose() && ok;
  // The entry's age is the mtime of its recipients file: it stays.
  zr::sys::FileDates dates;
  if (ok && zr::sys::GetFileDates(m_Path.c_str(), &dates))
    ok = zr::sys::SetFileWriteTime(prepared.c_str(), dates.written.seconds);
  if (ok) ok = zr::sys::SyncFolder(FolderOf(prepared));
  if (!ok) {
    int error = errno ? errno : EIO;
    std::remove(prepared.c_str());
    m_bPrepared = false;
    errno = error;
  }
  return ok;
}

bool ZRSmtpQueueEntry::Commit() {
  if (!m_bPrepared) return false;
  // The dispatcher appends to the entry under the same lock: what it
  // appended since the entry was read stays, and nothing is appended to
  // the old form while the new one takes its place.
  ZRDispatchingRules::EntryLock lock(m_Path);
  ZRSmtpQueueEntry now;
  if (now.Read(m_Path) && now.m_Lines != m_Lines) {
    std::set<std::string> done = m_Done;
    m_Lines = now.m_Lines;
    m_Recipients = now.m_Recipients;
    if (!Prepare(done)) return false;
  }
  m_bPrepared = false;
  if (!m_bKeeps) {
    // A removal that a power failure undoes sends the message once more,
    // never loses it: no folder sync for it (the common case, kept fast).
    return std::remove(m_Path.c_str()) == 0 || errno == ENOENT;
  }
  // The one rename that replaces: the entry takes its new form at once.
  if (std::rename(PreparedPath(m_Path).c_str(), m_Path.c_str()) != 0) return false;
  // A crash that takes the new form back leaves the old one: the
  // recipients already served are sent once more, none is lost.
  (void)zr::sys::SyncFolder(FolderOf(m_Path));
  return true;
}

void ZRSmtpQueueEntry::Discard() {
  if (m_bPrepared && m_bKeeps) std::remove(PreparedPath(m_Path).c_str());
  m_bPrepared = false;
}

bool ZRSmtpQueueEntry::Rewrite(const std::set<std::string>& done) {
  if (!Prepare(done)) return false;
  if (Commit()) return true;
  Discard();
  return false;
}
