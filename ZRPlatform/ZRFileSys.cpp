#include "ZRFileSys.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZRFileSync.h"
#include "ZRGroupFile.h"
#include "ZRServiceAccount.h"
#include "ZRSys.h"

namespace zr::sys {

namespace {

// Keeps errno across cleanup calls.
struct SavedErrno {
  int value = errno;
  ~SavedErrno() { errno = value; }
};


bool CopyDescriptor(int in, int out) {
  // In the kernel where it can (no buffer of ours to fill and clear for
  // each of many small files), else through a buffer of the thread's.
  bool copied = false;
  for (;;) {
    ssize_t n = sendfile(out, in, nullptr, size_t(1) << 30);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (copied || (errno != EINVAL && errno != ENOSYS)) return false;
      break;
    }
    if (n == 0) return true;
    copied = true;
  }
  thread_local std::unique_ptr<char[]> buf(new char[size_t(1) << 16]);
  for (;;) {
    ssize_t n = read(in, buf.get(), size_t(1) << 16);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(out, buf.get(), size_t(n))) return false;
  }
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

gid_t SuiteGroup() {
  // In root's own installation what root makes stays root's group's,
  // whatever groups the machine has (ZRServiceAccount.h).
  if (RootsOwnInstallation()) return getegid();
  static const gid_t gid = [] {
    struct group gr;
    struct group* found = nullptr;
    std::vector<char> buf(16384);
    if (getgrnam_r("quillmere", &gr, buf.data(), buf.size(), &found) == 0 && found) return found->gr_gid;
    return getegid();
  }();
  return gid;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: link fails on an existing target too.
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (link(from.c_str(), to.c_str()) != 0) return false;
  if (unlink(from.c_str()) != 0) {
    SavedErrno saved;
    unlink(to.c_str());
    return false;
  }
  return true;
}

bool LinkFile(const std::string& from, const std::string& to) { return link(from.c_str(), to.c_str()) == 0; }

namespace {

// The hidden name a publishing writer uses beside to (RemoveStaleCopies
// knows its writer by it).
std::string PartName(const std::string& to) {
  char suffix[64];
  snprintf(suffix, sizeof suffix, ".%d.%016llx.part", int(getpid()), static_cast<unsigned long long>(Random64()));
  return JoinPath(FolderOf(to), "." + BaseOf(to) + suffix);
}

bool CopyWithPrefix(const std::string& from, const std::string& to, bool publish, const std::string& prefix) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  mode_t mode = (fstat(in, &st) == 0) ? (st.st_mode & 0777) : 0660;
  std::string target = publish ? PartName(to) : to;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (publish ? O_EXCL | O_NOFOLLOW : O_TRUNC);
  int out = open(target.c_str(), flags, publish ? mode : 0666);
  if (out < 0) {
    SavedErrno saved;
    close(in);
    return false;
  }
  bool ok = WriteAll(out, prefix.data(), prefix.size()) && CopyDescriptor(in, out);
  if (publish) ok = ok && fsync(out) == 0;
  {
    SavedErrno saved;
    close(in);
  }
  ok = close(out) == 0 && ok;
  if (!publish) return ok;
  if (ok && RenameNoReplace(target, to)) return true;
  SavedErrno saved;
  unlink(target.c_str());
  return false;
}

}  // namespace

bool PublishText(const std::string& to, const std::string& text, mode_t mode) {
  std::string target = PartName(to);
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  if (out < 0) return false;
  fchmod(out, mode & 0777);
  bool ok = WriteAll(out, text.data(), text.size()) && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  if (ok && RenameNoReplace(target, to)) return true;
  SavedErrno saved;
  unlink(target.c_str());
  return false;
}

bool CopyFileBytes(const std::string& from, const std::string& to, bool publish) {
  return CopyWithPrefix(from, to, publish, std::string());
}

bool CopyFileWithPrefix(const std::string& from, const std::string& to, const std::string& prefix) {
  return CopyWithPrefix(from, to, true, prefix);
}

int RemoveStaleCopies(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    constexpr std::string_view kSuffix = ".part";
    if (name.size() < 2 + 16 + kSuffix.size() || name[0] != '.' || !name.ends_with(kSuffix)) continue;
    // ".<name>.<pid>.<16 hex digits>.part": the writer's number sits between the last dots but one.
    std::string_view rest = name.substr(0, name.size() - kSuffix.size());
    size_t hexDot = rest.rfind('.');
    if (hexDot == std::string_view::npos || rest.size() - hexDot - 1 != 16) continue;
    size_t pidDot = rest.rfind('.', hexDot - 1);
    if (pidDot == std::string_view::npos || pidDot == 0) continue;
    std::string_view digits = rest.substr(pidDot + 1, hexDot - pidDot - 1);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    pid_t writer = pid_t(std::stol(std::string(digits)));
    if (writer <= 0 || writer == getpid() || kill(writer, 0) == 0 || errno != ESRCH) continue;
    if (unlinkat(dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

bool CopyFileNoReplace(const std::string& from, const std::string& to) {
  struct stat source;
  if (stat(from.c_str(), &source) != 0) return false;
  if (!CopyFileBytes(from, to, true)) return false;
  const timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
  utimensat(AT_FDCWD, to.c_str(), times, 0);
  return true;
}

bool StageCopy(const std::string& from, const std::string& to, std::string* staged) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat source;
  if (fstat(in, &source) != 0) {
    SavedErrno saved;
    close(in);
    return false;
  }
  std::string target = PartName(to);
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, source.st_mode & 0777);
  if (out < 0) {
    SavedErrno saved;
    close(in);
    return false;
  }
  bool ok = CopyDescriptor(in, out);
  const timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
  ok = ok && futimens(out, times) == 0;
  {
    SavedErrno saved;
    close(in);
  }
  ok = close(out) == 0 && ok;
  if (ok) {
    *staged = target;
    return true;
  }
  SavedErrno saved;
  unlink(target.c_str());
  return false;
}

bool SameFileSystem(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
  if (RenameNoReplace(from, to)) return true;
  if (errno != EXDEV) return false;
  if (!CopyFileNoReplace(from, to)) return false;
  // The copy's name must be on disk before the source goes.
  if (!SyncFolder(FolderOf(to))) return false;
  if (unlink(from.c_str()) != 0) return false;
  // A removal a crash takes back leaves the file in both places, never in neither.
  (void)SyncFolder(FolderOf(from));
  return true;
}

bool MarkWriting(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool BeingWritten(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // Asking never takes the lock: a writer that comes a moment later still
  // gets its mark.
  bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  SavedErrno saved;
  close(fd);
  return held;
}

namespace {
bool ByteLock(int fd, off_t at, short type, int command) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  if (fcntl(fd, command, &lock) != 0) {
    if (errno == EACCES) errno = EAGAIN;
    return false;
  }
  return true;
}
}  // namespace

bool LockByte(int fd, off_t at, bool exclusive) { return ByteLock(fd, at, exclusive ? F_WRLCK : F_RDLCK, F_OFD_SETLK); }

bool UnlockByte(int fd, off_t at) { return ByteLock(fd, at, F_UNLCK, F_OFD_SETLK); }

bool ByteHeldExclusive(int fd, off_t at) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  // Only an exclusive lock conflicts with a shared one asked for.
  return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

bool FreeSpace(const std::string& path, unsigned long long* bytes) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return false;
  if (bytes) *bytes = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
  return true;
}

std::string ResolvePath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out = resolved;
  free(resolved);
  return out;
}

bool PathIsInside(const std::string& path, const std::string& folder) {
  std::string inner = ResolvePath(path);
  std::string outer = ResolvePath(folder);
  if (inner.empty() || outer.empty()) return false;
  if (inner == outer || outer == "/") return true;
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

bool HoldsNoFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink == 2;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool GetFileVersion(const std::string& path, FileVersion* version) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  version->modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  version->size = int64_t(st.st_size);
  version->device = uint64_t(st.st_dev);
  version->inode = uint64_t(st.st_ino);
  return true;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  bool owner = st.st_uid == geteuid() || st.st_uid == 0;
  if (!S_ISDIR(st.st_mode) || !owner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    errno = EPERM;
    return false;
  }
  return true;
}

bool EnsurePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno == ENOENT) {
    MakeDirs(FolderOf(path), 0755);
    mkdir(path.c_str(), 0700);
  }
  return IsPrivateFolder(path);
}

namespace {

bool FlockOfKindWithin(int fd, int waitMs, bool shared) {
  int64_t deadline = waitMs < 0 ? -1 : MonotonicMs() + waitMs;
  useconds_t pause = 1000;
  int kind = shared ? LOCK_SH : LOCK_EX;
  for (;;) {
    if (flock(fd, waitMs < 0 ? kind : kind | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || (deadline >= 0 && MonotonicMs() >= deadline)) return false;
    // Locks of this kind are held for moments: a short pause, growing
    // while the holder keeps it.
    usleep(pause);
    pause = std::min<useconds_t>(pause * 2, 20000);
  }
}

}  // namespace

bool FlockWithin(int fd, int waitMs) { return FlockOfKindWithin(fd, waitMs, false); }

bool FlockSharedWithin(int fd, int waitMs) { return FlockOfKindWithin(fd, waitMs, true); }

bool FlockWithinOrSay(int fd, int waitMs, const std::string& path, const std::string& undone, bool shared) {
  if (FlockOfKindWithin(fd, waitMs, shared)) return true;
  int error = errno;
  if (error == EWOULDBLOCK) {
    std::string holders = LockHolders(fd);
    fprintf(stderr, "%s: %s was held%s%s for %d s: %s\n", ProgramName().c_str(), path.c_str(),
            holders.empty() ? "" : " by ", holders.c_str(), waitMs / 1000, undone.c_str());
    fflush(stderr);
  }
  errno = error;
  return false;
}

std::string LockHolders(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "";
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line
  // starts with "->" after its number.
  char id[64];
  snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
           static_cast<unsigned long long>(st.st_ino));
  std::string table;
  if (!ReadSmallFile("/proc/locks", table, 1 << 20)) return "";
  std::vector<std::string> pids;
  size_t at = 0;
  while (at < table.size()) {
    size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    std::string line = table.substr(at, end - at);
    at = end + 1;
    if (line.find("->") != std::string::npos) continue;
    char kind[16], mode[16], access[16], where[64];
    long pid = 0;
    if (sscanf(line.c_str(), "%*[^:]: %15s %15s %15s %ld %63s", kind, mode, access, &pid, where) != 5) continue;
    if (strcmp(where, id) == 0 && pid > 0) pids.push_back(std::to_string(pid));
  }
  if (pids.empty()) return "";
  std::string text = pids.size() == 1 ? "pid " : "pids ";
  for (size_t i = 0; i < pids.size(); ++i) text += (i ? ", " : "") + pids[i];
  return text;
}

bool IsTrustedFile(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & 022) == 0;
}

bool MakeFolder(const std::string& path, mode_t mode, gid_t group) {
  if (mkdir(path.c_str(), mode & 0777) != 0) return false;
  if (group != gid_t(-1) && chown(path.c_str(), uid_t(-1), group) != 0) {
    // Not one of our groups: the folder keeps the inherited group.
  }
  chmod(path.c_str(), mode & 07777);  // after chown, which may clear setgid
  return true;
}

bool MakeSharedFolder(const std::string& given) {
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT) return false;
  std::string parent = FolderOf(path);
  if (parent != "." && parent != "/" && parent != path && !MakeSharedFolder(parent)) return false;
  if (MakeFolder(path, kSharedFolderMode, SuiteGroup())) return true;
  // Another process made it meanwhile: it set the mode.
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const void* data, size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool ReadSmallFile(const std::string& path, std::string& out, size_t limit) {
  out.clear();
  int fd = OpenRegularFile(path, true);
  if (fd < 0) return false;
  char buf[4096];
  while (out.size() < limit) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  close(fd);
  return true;
}

int OpenRegularFile(const std::string& path, bool followLink) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) error = errno;
  else if (S_ISDIR(st.st_mode)) error = EISDIR;
  else if (!S_ISREG(st.st_mode)) error = EINVAL;
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
  if (error == 0) return fd;
  close(fd);
  errno = error;
  return -1;
}

int OpenRegularFileFor(const std::string& path, int flags, mode_t mode) {
  int openFlags = (flags & ~O_TRUNC) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  int fd = open(path.c_str(), openFlags, mode);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) error = errno;
  else if (S_ISDIR(st.st_mode)) error = EISDIR;
  else if (!S_ISREG(st.st_mode)) error = EINVAL;
  else if ((flags & O_TRUNC) && ftruncate(fd, 0) != 0) error = errno;
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) error = errno;
  if (error == 0) return fd;
  close(fd);
  errno = error;
  return -1;
}

bool ReadSmallRegularFile(const std::string& path, std::string& out, size_t limit) {
  out.clear();
  int fd = OpenRegularFile(path, false);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  while (out.size() < limit) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  SavedErrno saved;
  close(fd);
  return ok;
}

bool ReadRegularFile(const std::string& path, std::string& out, bool followLink) {
  out.clear();
  int fd = OpenRegularFile(path, followLink);
  if (fd < 0) return false;
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  int error = errno;
  close(fd);
  errno = error;
  return ok;
}

std::string OpenRegularFileError(int error) {
  switch (error) {
    case ELOOP:
      return "is a symbolic link";
    case EISDIR:
      return "is a folder";
    case EINVAL:
      return "is not a regular file";
    default:
      return strerror(error);
  }
}

}  // namespace zr::sys
