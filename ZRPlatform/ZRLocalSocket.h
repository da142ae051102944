// Local stream sockets (AF_UNIX) and the few calls around them that the
// data server's own RPC needs: listening on a path with the suite's mode
// and group, connecting, the peer's credentials, whole and partial sends
// and receives, a wake-up descriptor for poll loops, and lock files.
//
// - Every descriptor is close-on-exec; sends never raise SIGPIPE.
// - LocalListen replaces a stale socket file at the path (the caller holds
//   the lock that makes it the only server of that path) and binds it with
//   exactly the mode asked for (the mask at the bind), then gives it the
//   group asked for, never through a link.
// - LocalPeer reads SO_PEERCRED (pid, uid, primary gid as the peer had
//   them when it connected) and SO_PEERGROUPS (its supplementary groups).
// - FileLock is an flock on a file that the kernel drops when the holder
//   dies, so a crashed process never leaves a lock behind.
//
// Every function is thread-safe, logs nothing and reports failure by its
// result with errno as the system left it (0 for an orderly end of input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <vector>

#include "ZRExport.h"

namespace zr::sys {

// Listens on path (at most 107 bytes): non-blocking, the file's mode and
// group as given (group -1: the process's own). -1 on failure.
ZR_EXPORT int LocalListen(const std::string& path, mode_t mode, gid_t group, int backlog);
// Accepts one connection, non-blocking; -1 with errno (EAGAIN: none waiting).
ZR_EXPORT int LocalAccept(int listener);
// Connects a blocking socket to path; -1 with errno (ENOENT when no socket
// file, ECONNREFUSED when nobody listens).
ZR_EXPORT int LocalConnect(const std::string& path);
// Removes a socket file (true when it is gone afterwards).
ZR_EXPORT bool LocalRemove(const std::string& path);

struct PeerIdentity {
  pid_t pid = 0;
  uid_t uid = uid_t(-1);
  gid_t gid = gid_t(-1);
  std::vector<gid_t> groups;  // supplementary groups
};
ZR_EXPORT bool LocalPeer(int socket, PeerIdentity* peer);

ZR_EXPORT bool SetNonBlocking(int fd, bool on);
// Blocking forms: every byte, going on after interruptions. ReceiveAll is
// false at an end of input (errno 0) or an error.
ZR_EXPORT bool SendAll(int socket, const void* data, size_t size);
ZR_EXPORT bool ReceiveAll(int socket, void* data, size_t size);
// One send or receive: the bytes moved, 0 at an end of input, -1 with
// errno (EAGAIN when a non-blocking socket would block).
ZR_EXPORT ssize_t SendSome(int socket, const void* data, size_t size);
ZR_EXPORT ssize_t ReceiveSome(int socket, void* data, size_t size);
// Closes any descriptor (EINTR is not retried: the descriptor is gone).
ZR_EXPORT void CloseFd(int fd);
// shutdown(SHUT_RDWR) on a socket: a thread blocked on it wakes up.
ZR_EXPORT void ShutdownFd(int socket);

// poll(2), going on after interruptions; the number of ready descriptors,
// 0 at the time-out, -1 on failure.
ZR_EXPORT int PollFds(pollfd* fds, size_t count, int timeoutMs);

// A wake-up descriptor (eventfd) for poll loops: Wake makes it readable,
// Drain reads it empty. -1 on failure.
ZR_EXPORT int MakeWakeFd();
ZR_EXPORT void Wake(int fd);
ZR_EXPORT void Drain(int fd);

// The effective user of this process.
ZR_EXPORT uid_t ProcessUser();

// An exclusive lock on a file (created 0660 in group when missing, group
// -1: the process's own), held while the object lives.
class ZR_EXPORT FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock, waiting up to waitMs (0: only a try, -1: for ever).
  bool Take(const std::string& path, int waitMs, gid_t group = gid_t(-1));
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace zr::sys
