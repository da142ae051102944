// Whole-file reads and replacements (see ZRWholeFile.h).
#include "ZRWholeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRFileSys.h"
#include "ZRGroupFile.h"
#include "ZRSys.h"

namespace zr::sys {

namespace {

// Keeps errno across cleanup calls.
struct SavedErrno {
  int value = errno;
  ~SavedErrno() { errno = value; }
};

// The real file behind a symlinked path, so a rewrite replaces the file
// and keeps the link.
std::string RealTarget(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string out = real;
  free(real);
  return out;
}

// Opens the temporary file and holds its writer lock. Another writer may
// have renamed the inode we waited on into place meanwhile: then the name
// is no longer ours and we start again on whatever it names now. The
// folder may be the group's: only a regular file serves under the name (a
// FIFO is refused without waiting), and the writers' lock is waited on for
// a bound, then the write fails naming its holder.
int OpenLockedTemp(const std::string& temp) {
  int64_t deadline = MonotonicMs() + kWritersLockWaitMs;
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = OpenRegularFileFor(temp, O_WRONLY | O_CREAT, 0600);
    if (fd < 0 && (errno == ELOOP || errno == EINVAL || errno == ENXIO) && unlink(temp.c_str()) == 0) {
      // A link, FIFO or device put under the name is no writer's: its
      // name goes, and a fresh file is made.
      continue;
    }
    if (fd < 0) return -1;
    struct stat held, named;
    int64_t left = std::max<int64_t>(deadline - MonotonicMs(), 0);
    if (!FlockWithinOrSay(fd, int(left), temp, "the file was not replaced") || fstat(fd, &held) != 0) {
      SavedErrno saved;
      close(fd);
      return -1;
    }
    if (stat(temp.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      if (ftruncate(fd, 0) == 0) return fd;
      SavedErrno saved;
      close(fd);
      return -1;
    }
    close(fd);
  }
  errno = EBUSY;
  return -1;
}

// Mode, owner and group of the file being replaced, or the new-file ones.
void TakeOver(int fd, bool existed, const struct stat& old, const ReplaceOptions& options) {
  if (existed) {
    fchmod(fd, old.st_mode & 07777);
    // An unprivileged writer may not give the file away; the group alone
    // may still be allowed.
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // The mode still holds.
    }
    return;
  }
  if (options.newGroup != static_cast<gid_t>(-1) &&
      fchown(fd, static_cast<uid_t>(-1), options.newGroup) != 0) {
    // Best effort: the folder's group stays.
  }
  fchmod(fd, options.newMode & 07777);
}

// "<file><keep>" becomes the previous file: a second name for it, or a copy.
void KeepPrevious(const std::string& target, const char* keepSuffix) {
  std::string kept = target + keepSuffix;
  if (unlink(kept.c_str()) != 0 && errno != ENOENT) return;
  if (link(target.c_str(), kept.c_str()) == 0) return;
  // The kernel refuses the link to another user's file that we may not
  // write (protected_hardlinks): the copy is ours, but keeps the file's
  // mode and group whatever our umask, so the suite's group still reads it.
  struct stat st;
  if (stat(target.c_str(), &st) != 0 || !CopyFileBytes(target, kept, true)) return;
  if (chown(kept.c_str(), static_cast<uid_t>(-1), st.st_gid) != 0) {
    // Best effort: the folder's group stays.
  }
  chmod(kept.c_str(), st.st_mode & 07777);
}

}  // namespace

bool ReplaceFile(const std::string& path, const ReplaceOptions& options, const ReplaceWriter& write) {
  PendingReplace pending;
  return pending.Prepare(path, options, write) && pending.Commit();
}

PendingReplace::PendingReplace(PendingReplace&& other) noexcept
    : m_Target(std::move(other.m_Target)),
      m_Temp(std::move(other.m_Temp)),
      m_KeepSuffix(other.m_KeepSuffix),
      m_bExisted(other.m_bExisted),
      m_Fd(other.m_Fd) {
  other.m_Fd = -1;
}

PendingReplace::~PendingReplace() { Abandon(); }

bool PendingReplace::Prepare(const std::string& path, const ReplaceOptions& options, const ReplaceWriter& write) {
  Abandon();
  m_Target = RealTarget(path);
  m_Temp = m_Target + (options.tempSuffix ? options.tempSuffix : ".new");
  m_KeepSuffix = options.keepSuffix;
  int fd = OpenLockedTemp(m_Temp);
  if (fd < 0) return false;
  struct stat old;
  m_bExisted = stat(m_Target.c_str(), &old) == 0;
  TakeOver(fd, m_bExisted, old, options);
  m_Fd = fd;
  if (write(fd) && (!options.sync || fsync(fd) == 0)) return true;
  Abandon();
  return false;
}

bool PendingReplace::Commit() {
  if (m_Fd < 0) {
    errno = EBADF;
    return false;
  }
  if (m_bExisted && m_KeepSuffix) KeepPrevious(m_Target, m_KeepSuffix);
  // The rename happens while the lock is held, so a waiting writer sees
  // the name change hands and starts again.
  if (rename(m_Temp.c_str(), m_Target.c_str()) != 0) {
    Abandon();
    return false;
  }
  close(m_Fd);  // the data was synced before the rename; a late close error changes nothing
  m_Fd = -1;
  return true;
}

void PendingReplace::Abandon() {
  if (m_Fd < 0) return;
  SavedErrno saved;
  unlink(m_Temp.c_str());
  close(m_Fd);
  m_Fd = -1;
}

namespace {

FileVersion StampOf(const struct stat& st) {
  FileVersion stamp;
  stamp.device = uint64_t(st.st_dev);
  stamp.inode = uint64_t(st.st_ino);
  stamp.size = int64_t(st.st_size);
  stamp.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

}  // namespace

bool RestoreKept(const std::string& path, const char* keepSuffix, bool existed, const FileVersion& previous) {
  std::string target = RealTarget(path);
  if (!existed) return unlink(target.c_str()) == 0;
  if (!keepSuffix) return false;
  std::string kept = target + keepSuffix;
  struct stat st;
  if (stat(kept.c_str(), &st) != 0) return false;
  FileVersion stamp = StampOf(st);
  bool same = stamp == previous || (stamp.size == previous.size && stamp.inode != previous.inode);
  if (!same) {
    errno = ESTALE;
    return false;
  }
  return rename(kept.c_str(), target.c_str()) == 0;
}

bool VersionOfFd(int fd, FileVersion& stamp) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  stamp = StampOf(st);
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& out) { return ReadWholeFile(path, out, nullptr); }

bool ReadWholeFile(const std::string& path, std::string& out, FileVersion* stamp) {
  out.clear();
  if (stamp) *stamp = FileVersion{};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(size_t(st.st_size) + 1);
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  // The stamp after the read: a writer that appended meanwhile moved it.
  if (stamp && (!ok || !VersionOfFd(fd, *stamp))) *stamp = FileVersion{};
  SavedErrno saved;
  close(fd);
  return ok;
}

bool ReadFileSince(const std::string& path, FileId* id, uint64_t offset, std::string* out, bool* restarted) {
  out->clear();
  *restarted = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SavedErrno saved;
    close(fd);
    return false;
  }
  bool same = id->device == uint64_t(st.st_dev) && id->inode == uint64_t(st.st_ino) &&
              uint64_t(st.st_size) >= offset;
  if (!same) {
    offset = 0;
    *restarted = true;
  }
  id->device = uint64_t(st.st_dev);
  id->inode = uint64_t(st.st_ino);
  if (uint64_t(st.st_size) > offset) out->reserve(size_t(uint64_t(st.st_size) - offset));
  char buf[1 << 16];
  bool ok = true;
  for (off_t at = off_t(offset);;) {
    ssize_t n = pread(fd, buf, sizeof(buf), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out->append(buf, size_t(n));
    at += n;
  }
  SavedErrno saved;
  close(fd);
  return ok;
}

bool CreateFileExclusive(const std::string& path, mode_t mode, gid_t group) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (group != static_cast<gid_t>(-1) && fchown(fd, static_cast<uid_t>(-1), group) != 0) {
    // Best effort: the folder's group stays.
  }
  fchmod(fd, mode & 07777);
  close(fd);
  return true;
}

bool AppendWhole(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat before {};
  if (fstat(fd, &before) != 0) {
    SavedErrno saved;
    close(fd);
    return false;
  }
  if (WriteAll(fd, text.data(), text.size()) && fdatasync(fd) == 0) return close(fd) == 0;
  SavedErrno saved;
  if (ftruncate(fd, before.st_size) == 0) fdatasync(fd);
  close(fd);
  return false;
}

}  // namespace zr::sys
