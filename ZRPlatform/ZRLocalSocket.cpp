// Local stream sockets (see ZRLocalSocket.h).
#include "ZRLocalSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ZRSys.h"

namespace zr::sys {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address->sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

}  // namespace

int LocalListen(const std::string& path, mode_t mode, gid_t group, int backlog) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) return -1;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  unlink(path.c_str());
  // The mode is the mask's at the bind: nothing is changed through the path
  // afterwards, where another writer of the folder may have put a link.
  mode_t previous = umask(~mode & 0777);
  int bound = bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  umask(previous);
  if (bound == 0 && group != gid_t(-1) &&
      fchownat(AT_FDCWD, path.c_str(), uid_t(-1), group, AT_SYMLINK_NOFOLLOW) != 0) {
    // Best effort, as for every shared file: an unprivileged process may
    // hand files only to its own groups (a setgid folder gives its own).
  }
  if (bound != 0 || listen(s, backlog) != 0) {
    int error = errno;
    close(s);
    errno = error;
    return -1;
  }
  return s;
}

int LocalAccept(int listener) { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }

int LocalConnect(const std::string& path) {
  sockaddr_un address;
  if (!MakeAddress(path, &address)) return -1;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  while (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    int error = errno;
    close(s);
    errno = error;
    return -1;
  }
  return s;
}

bool LocalRemove(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

bool LocalPeer(int socket, PeerIdentity* peer) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  peer->pid = credentials.pid;
  peer->uid = credentials.uid;
  peer->gid = credentials.gid;
  peer->groups.assign(16, 0);
  for (int attempt = 0; attempt < 4; ++attempt) {
    socklen_t bytes = socklen_t(peer->groups.size() * sizeof(gid_t));
    if (getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, peer->groups.data(), &bytes) == 0) {
      peer->groups.resize(bytes / sizeof(gid_t));
      return true;
    }
    if (errno != ERANGE) break;
    peer->groups.assign(bytes / sizeof(gid_t) + 1, 0);
  }
  // Without the supplementary groups the primary group still counts.
  peer->groups.clear();
  return true;
}

bool SetNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

bool SendAll(int socket, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(socket, p, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool ReceiveAll(int socket, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = recv(socket, p, size, 0);
    if (n == 0) {
      errno = 0;
      return false;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

ssize_t SendSome(int socket, const void* data, size_t size) {
  for (;;) {
    ssize_t n = send(socket, data, size, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t ReceiveSome(int socket, void* data, size_t size) {
  for (;;) {
    ssize_t n = recv(socket, data, size, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

void CloseFd(int fd) {
  if (fd >= 0) close(fd);
}

void ShutdownFd(int socket) {
  if (socket >= 0) shutdown(socket, SHUT_RDWR);
}

int PollFds(pollfd* fds, size_t count, int timeoutMs) {
  int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
  for (;;) {
    int wait = timeoutMs;
    if (deadline >= 0) wait = int(std::max<int64_t>(0, deadline - MonotonicMs()));
    int n = poll(fds, nfds_t(count), wait);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int MakeWakeFd() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void Wake(int fd) {
  uint64_t one = 1;
  ssize_t n = write(fd, &one, sizeof one);
  (void)n;  // a full counter is readable already
}

void Drain(int fd) {
  uint64_t value;
  ssize_t n = read(fd, &value, sizeof value);
  (void)n;
}

uid_t ProcessUser() { return geteuid(); }

FileLock::~FileLock() { Release(); }

bool FileLock::Take(const std::string& path, int waitMs, gid_t group) {
  Release();
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) {
    // A lock file other users of the group share.
    if (group != gid_t(-1) && st.st_gid != group && fchown(fd, uid_t(-1), group) != 0) {
      // Best effort: an unprivileged process may not own the group.
    }
    if ((st.st_mode & 07777) != 0660) fchmod(fd, 0660);
  }
  int64_t deadline = waitMs < 0 ? -1 : MonotonicMs() + waitMs;
  for (;;) {
    if (flock(fd, waitMs < 0 ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || (deadline >= 0 && MonotonicMs() >= deadline)) {
      int error = errno;
      close(fd);
      errno = error;
      return false;
    }
    usleep(5000);
  }
}

void FileLock::Release() {
  if (fd_ >= 0) close(fd_);  // closing drops the flock
  fd_ = -1;
}

}  // namespace zr::sys
