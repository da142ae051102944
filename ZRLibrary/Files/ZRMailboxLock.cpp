// Mailbox names held still across programs (see ZRMailboxLock.h).
#include "ZRMailboxLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "ZRFileSys.h"
#include "ZRSys.h"

namespace {

// The name's file: its last change's count, the unfinished mark, the
// journal of the unfinished change.
constexpr off_t kChangedAt = 0;
constexpr off_t kMarkAt = 8;
constexpr off_t kJournalAt = 16;
constexpr size_t kJournalLimit = 4096;
// The locked bytes, past anything the file holds: a change waiting for
// the name holds the first, the holders of the name the second.
constexpr off_t kWantByte = off_t(1) << 20;
constexpr off_t kHoldByte = kWantByte + 1;
constexpr int kPollMs = 20;
// The count's file is locked for a read or a write of eight bytes: a wait
// for it is short; past this, the count is read as it stands.
constexpr int kCountWaitMs = 2000;
constexpr size_t kLongName = 160;

constexpr const char* kGenerationFile = ".generation";

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs)); }

int OpenFile(const std::string& name) {
  std::string folder = ZRMailboxLock::Folder();
  if (!zr::sys::MakeSharedFolder(folder)) return -1;
  int fd = open((folder + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  return fd;
}

uint64_t ReadNumber(int fd, off_t at) {
  unsigned char bytes[8] = {};
  if (pread(fd, bytes, sizeof bytes, at) != ssize_t(sizeof bytes)) return 0;
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

bool WriteNumber(int fd, off_t at, uint64_t value) {
  unsigned char bytes[8];
  for (unsigned char& b : bytes) {
    b = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
  return pwrite(fd, bytes, sizeof bytes, at) == ssize_t(sizeof bytes);
}

// The journal of the unfinished change that marks the file, when it is
// still there ("" otherwise).
std::string UnfinishedOf(int fd) {
  char mark = 0;
  if (pread(fd, &mark, 1, kMarkAt) != 1 || mark != 1) return {};
  std::string journal(kJournalLimit, '\0');
  ssize_t got = pread(fd, journal.data(), journal.size(), kJournalAt);
  journal.resize(got > 0 ? size_t(got) : 0);
  journal.resize(strnlen(journal.c_str(), journal.size()));
  // A journal that is gone was finished or undone by its program, which
  // ended before it took the mark off.
  if (journal.empty() || access(journal.c_str(), F_OK) != 0) return {};
  return journal;
}

// Takes byte at of fd (shared or exclusive), waiting up to waitMs.
bool LockWaiting(int fd, off_t at, bool exclusive, int64_t deadlineMs) {
  for (;;) {
    if (zr::sys::LockByte(fd, at, exclusive)) return true;
    if (errno != EAGAIN || zr::sys::MonotonicMs() >= deadlineMs) return false;
    Pause();
  }
}

// The installation's count, under the count file's lock (shared to read,
// exclusive to move it on by one).
uint64_t Count(bool next) {
  int fd = OpenFile(kGenerationFile);
  if (fd < 0) return 0;
  bool locked = LockWaiting(fd, 0, next, zr::sys::MonotonicMs() + kCountWaitMs);
  uint64_t value = ReadNumber(fd, 0);
  if (next) {
    ++value;
    // A count that cannot move on is no count to stamp a change with.
    if (!locked || !WriteNumber(fd, 0, value)) value = 0;
  }
  close(fd);  // drops the lock
  return value;
}

}  // namespace

// Beside the journals of the changes, in the installation: a restart that
// empties the run folder must not take the unfinished marks with it.
std::string ZRMailboxLock::Folder() {
  return zr::sys::JoinPath(zr::sys::ProgramFolder(), "Config/MailboxNames");
}

uint64_t ZRMailboxLock::Generation() { return Count(false); }

std::string ZRMailboxLock::FileName(std::string_view mailbox) {
  std::string lower;
  for (char c : mailbox) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  std::string form = "m-";
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : lower) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '@' || c == '+' ||
                 c == '-';
    if (plain) {
      form += char(c);
    } else {
      form += '%';
      form += kHex[c >> 4];
      form += kHex[c & 15];
    }
  }
  if (form.size() <= kLongName) return form;
  // FNV-1a of the name in lower case, and its length.
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : lower) hash = (hash ^ c) * 1099511628211ull;
  std::string digest;
  for (int shift = 60; shift >= 0; shift -= 4) digest += kHex[(hash >> shift) & 15];
  return "h-" + digest + "-" + std::to_string(lower.size());
}

// --- uses ----------------------------------------------------------------------------------

ZRMailboxLock::Use::Use(std::string_view mailbox, uint64_t generation) {
  m_Fd = OpenFile(FileName(mailbox));
  if (m_Fd < 0) {
    // Without the names' folder nothing can change the name either.
    m_State = State::kHeld;
    return;
  }
  m_State = State::kBusy;
  // A change that waits goes first: no new use until it had its turn.
  if (zr::sys::ByteHeldExclusive(m_Fd, kWantByte) || !zr::sys::LockByte(m_Fd, kHoldByte, false)) {
    Release();
    m_State = State::kBusy;
    return;
  }
  if (!UnfinishedOf(m_Fd).empty()) {
    Release();
    m_State = State::kBusy;
    return;
  }
  if (ReadNumber(m_Fd, kChangedAt) > generation) {
    Release();
    m_State = State::kChanged;
    return;
  }
  m_State = State::kHeld;
}

ZRMailboxLock::Use::~Use() { Release(); }

ZRMailboxLock::Use::Use(Use&& other) noexcept : m_Fd(other.m_Fd), m_State(other.m_State) {
  other.m_Fd = -1;
  other.m_State = State::kBusy;
}

ZRMailboxLock::Use& ZRMailboxLock::Use::operator=(Use&& other) noexcept {
  if (this != &other) {
    Release();
    m_Fd = other.m_Fd;
    m_State = other.m_State;
    other.m_Fd = -1;
    other.m_State = State::kBusy;
  }
  return *this;
}

bool ZRMailboxLock::Use::Wanted() const { return m_Fd >= 0 && zr::sys::ByteHeldExclusive(m_Fd, kWantByte); }

void ZRMailboxLock::Use::Release() {
  if (m_Fd >= 0) close(m_Fd);  // drops the lock
  m_Fd = -1;
}

// --- changes -------------------------------------------------------------------------------

ZRMailboxLock::Change::~Change() { Release(); }

bool ZRMailboxLock::Change::Take(const std::vector<std::string>& names, int64_t deadlineMs, std::string* why) {
  Release();
  std::vector<std::pair<std::string, std::string>> files;  // file name, name as given
  for (const std::string& name : names) files.emplace_back(FileName(name), name);
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              files.end());
  for (const auto& [file, name] : files) {
    int fd = OpenFile(file);
    if (fd < 0) {
      if (why) *why = "the lock of mailbox '" + name + "' could not be opened in " + Folder() + ": " + strerror(errno);
      Release();
      return false;
    }
    m_Fds.push_back(fd);
    // First the wish (other changes of the name wait here), then the name
    // itself once its uses have ended.
    if (!LockWaiting(fd, kWantByte, true, deadlineMs) || !LockWaiting(fd, kHoldByte, true, deadlineMs)) {
      if (why) *why = "mailbox '" + name + "' is in use (a delivery, a collection or another change holds it)";
      Release();
      return false;
    }
  }
  return true;
}

std::string ZRMailboxLock::Change::Unfinished() const {
  for (int fd : m_Fds) {
    std::string journal = UnfinishedOf(fd);
    if (!journal.empty()) return journal;
  }
  return {};
}

bool ZRMailboxLock::Change::MarkUnfinished(const std::string& journal) {
  if (journal.size() >= kJournalLimit) return false;
  std::string text = journal;
  text.push_back('\0');
  const char mark = 1;
  for (int fd : m_Fds) {
    if (pwrite(fd, text.data(), text.size(), kJournalAt) != ssize_t(text.size())) return false;
    if (pwrite(fd, &mark, 1, kMarkAt) != 1) return false;
  }
  return true;
}

bool ZRMailboxLock::Change::Ended() {
  uint64_t count = Count(true);
  if (count == 0) return false;
  bool written = true;
  for (int fd : m_Fds) written = WriteNumber(fd, kChangedAt, count) && written;
  return written;
}

void ZRMailboxLock::Change::Clear() {
  const char none = 0;
  for (int fd : m_Fds) (void)!pwrite(fd, &none, 1, kMarkAt);
}

void ZRMailboxLock::Change::Release() {
  for (int fd : m_Fds) close(fd);  // drops the locks
  m_Fds.clear();
}
