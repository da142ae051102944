// Rights and stop signals of a server program (see ZRProcessRights.h).
#include "ZRProcessRights.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ZRServiceManager.h"

namespace zr::sys {

namespace {

bool FindPasswd(const std::string& user, struct passwd* entry, std::vector<char>* buffer) {
  struct passwd* found = nullptr;
  buffer->assign(16384, '\0');
  return getpwnam_r(user.c_str(), entry, buffer->data(), buffer->size(), &found) == 0 && found;
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

bool FindAccount(const std::string& user, Account* account) {
  struct passwd entry;
  std::vector<char> buffer;
  if (user.empty() || !FindPasswd(user, &entry, &buffer)) {
    errno = ENOENT;
    return false;
  }
  account->uid = entry.pw_uid;
  account->gid = entry.pw_gid;
  return true;
}

bool FindGroup(const std::string& group, gid_t* gid) {
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buffer(16384);
  if (group.empty() || getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    errno = ENOENT;
    return false;
  }
  *gid = entry.gr_gid;
  return true;
}

bool DropPrivileges(const std::string& user, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why + ": " + strerror(errno);
    return false;
  };
  DetachedIdentity as;
  if (!IdentityOf(user, &as)) {
    errno = ENOENT;
    return fail("no user " + user);
  }
  // As a service's start: no capability, no new privileges; the umask the
  // process has.
  as.bindPorts = false;
  mode_t mask = umask(0);
  umask(mask);
  as.umask = mask;
  if (!BecomeIdentity(as)) return fail("cannot become " + user);
  return true;
}

int InheritedListener() {
  const char* pid = getenv("LISTEN_PID");
  const char* fds = getenv("LISTEN_FDS");
  bool ours = pid && fds && strtol(pid, nullptr, 10) == long(getpid()) && strtol(fds, nullptr, 10) >= 1;
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  if (!ours) return -1;
  constexpr int kFirst = 3;
  int type = 0;
  socklen_t size = sizeof type;
  if (getsockopt(kFirst, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return -1;
  fcntl(kFirst, F_SETFD, FD_CLOEXEC);
  return kFirst;
}

bool BlockStopSignals() {
  sigset_t set = StopSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

int WaitStopSignal() {
  sigset_t set = StopSignals();
  for (;;) {
    siginfo_t info;
    int signal = sigwaitinfo(&set, &info);
    if (signal > 0) return signal;
    if (errno != EINTR) return -1;
  }
}

}  // namespace zr::sys
