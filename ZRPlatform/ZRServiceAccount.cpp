// Root acts as the service account (see ZRServiceAccount.h).
#include "ZRServiceAccount.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ZREventLog.h"
#include "ZRFileSys.h"
#include "ZRPathCheck.h"
#include "ZRProcessRights.h"
#include "ZRSys.h"

namespace zr::sys {

namespace {

std::string Errno(int error) {
  char text[256];
  return strerror_r(error, text, sizeof text);
}

// Whether a folder lets others than the allowed accounts write in it by
// its own mode (root's own group counts as root).
bool OthersWrite(const struct stat& st) { return (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0); }

std::vector<std::string> PathParts(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= path.size();) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

std::string ParentOf(const std::string& folder) {
  size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// Whether only root can change the installation: its home, Config,
// /etc/quillmere, /run/quillmere and /var/log/quillmere (every place root
// itself writes there); the home as the walk resolved it in *home.
bool InstallationRootsAlone(std::string* why, std::string* home = nullptr) {
  std::string resolved;
  bool alone = ChangeableOnlyBy(ProgramFolder(), uid_t(-1), &resolved, why) &&
               ChangeableOnlyBy(JoinPath(resolved, "Config"), uid_t(-1), nullptr, why) &&
               ChangeableOnlyBy(EtcDir(), uid_t(-1), nullptr, why) && ChangeableOnlyBy(RunDir(), uid_t(-1), nullptr, why) &&
               ChangeableOnlyBy(LogDir(), uid_t(-1), nullptr, why);
  if (alone && home) *home = resolved;
  return alone;
}

std::string AccountHome(const std::string& user) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
  return found->pw_dir ? found->pw_dir : "";
}

ssize_t ReadAllAt(int dir, const char* name, char* buffer, size_t size) {
  int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  return ssize_t(done);
}

// The real, effective and saved uid of a process (its /proc folder).
bool UidsOf(int procDir, uid_t uids[3]) {
  char text[4096];
  ssize_t n = ReadAllAt(procDir, "status", text, sizeof text - 1);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* line = strstr(text, "\nUid:");
  if (!line) return false;
  unsigned long a = 0, b = 0, c = 0;
  if (sscanf(line + 5, "%lu %lu %lu", &a, &b, &c) != 3) return false;
  uids[0] = uid_t(a);
  uids[1] = uid_t(b);
  uids[2] = uid_t(c);
  return true;
}

int PidfdOpen(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

// Whether a process was started for the same machine-wide places as ours
// (its ZR_SYSROOT, "/" when unset): where the status files and records
// live. The same program serves several trees at once only in tests and
// staged installations, and their services are not each other's.
bool SameSysRoot(int procDir, const std::string& ours) {
  std::vector<char> text(65536);
  ssize_t n = ReadAllAt(procDir, "environ", text.data(), text.size());
  if (n < 0) return false;
  std::string theirs = "/";
  static const char kName[] = "ZR_SYSROOT=";
  for (size_t at = 0; at < size_t(n);) {
    const char* entry = text.data() + at;
    size_t length = strnlen(entry, size_t(n) - at);
    if (length > sizeof kName - 1 && strncmp(entry, kName, sizeof kName - 1) == 0) {
      theirs.assign(entry + sizeof kName - 1, length - (sizeof kName - 1));
      while (theirs.size() > 1 && theirs.back() == '/') theirs.pop_back();
      break;  // the first one, as getenv takes it
    }
    at += length + 1;
  }
  return theirs == ours;
}

}  // namespace

bool ChangeableOnlyBy(const std::string& path, uid_t also, std::string* resolved, std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  std::string who = "root";
  if (also != uid_t(-1)) {
    struct passwd* entry = getpwuid(also);
    who += " and " + (entry ? std::string(entry->pw_name) : "uid " + std::to_string(also));
  }
  auto allowed = [&](uid_t uid) { return uid == 0 || (also != uid_t(-1) && uid == also); };
  auto owner = [&](const std::string& at, const struct stat& st) {
    return fail(at + " is not " + (also == uid_t(-1) ? "root" : who) + "'s (uid " + std::to_string(st.st_uid) + ")");
  };
  if (path.empty() || path[0] != '/') return fail(path + " is not an absolute path");
  // The components still to walk, the next first; what was walked, every
  // folder of it checked, in here.
  std::vector<std::string> todo = PathParts(path);
  std::reverse(todo.begin(), todo.end());
  std::string here = "/";
  struct stat st;
  if (lstat("/", &st) != 0) return fail("/: " + Errno(errno));
  if (!allowed(st.st_uid)) return owner("/", st);
  if (OthersWrite(st) && (todo.empty() || !(st.st_mode & S_ISVTX)))
    return fail("/ can be written by others than " + who);
  int links = 0;
  while (!todo.empty()) {
    std::string name = todo.back();
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      here = ParentOf(here);
      continue;
    }
    std::string next = here == "/" ? "/" + name : here + "/" + name;
    bool last = todo.empty();
    if (lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail(next + ": " + Errno(errno));
      // Not there yet: made in the last folder walked, which others than
      // the allowed accounts may not write even where it is sticky.
      struct stat folder;
      if (lstat(here.c_str(), &folder) != 0) return fail(here + ": " + Errno(errno));
      if (OthersWrite(folder)) return fail(here + " can be written by others than " + who);
      std::string rest = next;
      for (auto it = todo.rbegin(); it != todo.rend(); ++it) rest += "/" + *it;
      if (resolved) *resolved = rest;
      return true;
    }
    if (!allowed(st.st_uid)) return owner(next, st);
    if (S_ISLNK(st.st_mode)) {
      // A link of an allowed account in a folder only they can change:
      // followed, its target walked (and checked) as well.
      if (++links > 40) return fail(next + ": " + Errno(ELOOP));
      char target[PATH_MAX];
      ssize_t n = readlink(next.c_str(), target, sizeof target - 1);
      if (n <= 0) return fail(next + ": " + Errno(n < 0 ? errno : EINVAL));
      std::vector<std::string> parts = PathParts(std::string(target, size_t(n)));
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
      if (target[0] == '/') here = "/";
      continue;
    }
    if (!S_ISDIR(st.st_mode) && !last) {
      // Nothing can be made below a file that only the allowed accounts
      // can change.
      if (OthersWrite(st)) return fail(next + " can be written by others than " + who);
      std::string rest = next;
      for (auto it = todo.rbegin(); it != todo.rend(); ++it) rest += "/" + *it;
      if (resolved) *resolved = rest;
      return true;
    }
    // A sticky folder lets nobody move another's entries: it may be on the
    // way (as /tmp), never the end.
    if (OthersWrite(st) && (last || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX)))
      return fail(next + " can be written by others than " + who);
    here = next;
  }
  if (resolved) *resolved = here;
  return true;
}

RootDrop RootDropPlan(DetachedIdentity* as, std::string* why, const char* accountName) {
  if (geteuid() != 0) return RootDrop::kNotRoot;
  std::string home = ProgramFolder();
  std::string account = accountName;
  DetachedIdentity identity;
  bool exists = IdentityOf(account, &identity);
  struct stat st;
  bool homeThere = stat(home.c_str(), &st) == 0;
  if (exists && homeThere && S_ISDIR(st.st_mode) && st.st_uid == identity.uid) {
    identity.bindPorts = false;
    identity.umask = 0007;
    if (as) *as = identity;
    return RootDrop::kServiceAccount;
  }
  std::string reason, resolved;
  if (InstallationRootsAlone(&reason, &resolved)) {
    // What was checked is what is used: the home as the walk resolved it.
    if (resolved != home) setenv("ZR_HOME", resolved.c_str(), 1);
    return RootDrop::kRootsInstallation;
  }
  std::string text;
  if (!exists)
    text = "there is no account '" + account + "' to act as";
  else if (!homeThere)
    text = "the installation " + home + " is missing (" + Errno(errno) + ")";
  else
    text = "the installation " + home + " is not owned by the account '" + account + "' (owner uid " +
           std::to_string(st.st_uid) + ")";
  if (why) *why = text + ", and " + reason;
  return RootDrop::kRefused;
}

bool RootsOwnInstallation() {
  if (geteuid() != 0) return false;
  // Asked at every folder and file the suite makes: decided once for each
  // installation and system root (tests move between several).
  static std::mutex lock;
  static std::string* decidedFor = new std::string;  // never freed: threads ask until the end
  static bool decided = false;
  std::string key = ProgramFolder() + '\n' + SysRoot();
  std::lock_guard<std::mutex> guard(lock);
  if (*decidedFor != key) {
    std::string why;
    decided = InstallationRootsAlone(&why);
    *decidedFor = key;
  }
  return decided;
}

RootDrop DropRoot(std::string* why, const char* account) {
  DetachedIdentity as;
  RootDrop plan = RootDropPlan(&as, why, account);
  if (plan != RootDrop::kServiceAccount) return plan;
  std::string home = AccountHome(account);
  if (!BecomeIdentity(as)) {
    if (why) *why = std::string("cannot become the account '") + account + "': " + Errno(errno);
    return RootDrop::kRefused;
  }
  // What the program finds of its user in its environment is the account.
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
  setenv("USER", account, 1);
  setenv("LOGNAME", account, 1);
  return RootDrop::kServiceAccount;
}

void ReportRootRefusal(const std::string& why) {
  static std::mutex lock;
  static std::set<std::string>* said = new std::set<std::string>;  // never freed: threads may report at exit
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!said->insert(why).second) return;
  }
  std::string program = ProgramName();
  fprintf(stderr, "%s: refused to run as root: %s\n", program.c_str(), why.c_str());
  fflush(stderr);
  ReportEvent(program, kEventLogErrorType, 0, kEventRootRefused, {program, why, ""});
}

RootDrop DropRootFirst(int argc, char** argv, RootStep step) {
  std::string why;
  RootDrop plan = RootDropPlan(nullptr, &why);
  if (plan == RootDrop::kNotRoot) return plan;
  if (plan != RootDrop::kRefused) {
    if (step) step(argc, argv);
    plan = DropRoot(&why);
  }
  if (plan != RootDrop::kRefused) return plan;
  ReportRootRefusal(why);
  fflush(stdout);
  _exit(1);
}

pid_t ForkAsServiceAccount(int* channel, std::string* why, const char* account) {
  DetachedIdentity as;
  RootDrop plan = RootDropPlan(&as, why, account);
  if (plan == RootDrop::kRefused) return -1;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    if (why) *why = "socketpair: " + Errno(errno);
    return -1;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    if (why) *why = "fork: " + Errno(errno);
    close(pair[0]);
    close(pair[1]);
    return -1;
  }
  if (pid == 0) {
    close(pair[0]);
    if (plan == RootDrop::kServiceAccount && !BecomeIdentity(as)) _exit(1);
    *channel = pair[1];
    return 0;
  }
  close(pair[1]);
  *channel = pair[0];
  return pid;
}

bool SendDescriptor(int socket, int fd, char tag) {
  struct msghdr message = {};
  struct iovec data = {&tag, 1};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &fd, sizeof(int));
  }
  ssize_t n;
  while ((n = sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

int ReceiveDescriptor(int socket, char* tag, int waitMs) {
  if (tag) *tag = '\0';
  if (waitMs >= 0) {
    int64_t deadline = MonotonicMs() + waitMs;
    for (;;) {
      struct pollfd p = {socket, POLLIN, 0};
      int left = int(std::max<int64_t>(0, deadline - MonotonicMs()));
      int n = poll(&p, 1, left);
      if (n > 0) break;
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = ETIMEDOUT;
      return -1;
    }
  }
  struct msghdr message = {};
  char byte = 0;
  struct iovec data = {&byte, 1};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (tag) *tag = n == 1 ? byte : '\0';
  if (n != 1) return -1;
  for (struct cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
    if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS && h->cmsg_len == CMSG_LEN(sizeof(int))) {
      int fd;
      memcpy(&fd, CMSG_DATA(h), sizeof(int));
      return fd;
    }
  }
  return -1;
}

bool AwaitHelper(pid_t pid, int waitMs, int* status) {
  int got = 0;
  int pidfd = PidfdOpen(pid);
  int64_t deadline = MonotonicMs() + waitMs;
  for (;;) {
    pid_t ended = waitpid(pid, &got, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) {
      if (pidfd >= 0) close(pidfd);
      if (status) *status = got;
      return ended == pid;
    }
    int64_t left = deadline - MonotonicMs();
    if (left <= 0) break;
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      poll(&p, 1, int(std::min<int64_t>(left, 1000)));
    } else {
      usleep(10000);
    }
  }
  // Our own child, not reaped yet: its pid cannot have gone to another.
  kill(pid, SIGKILL);
  while (waitpid(pid, &got, 0) < 0 && errno == EINTR) {
  }
  if (pidfd >= 0) close(pidfd);
  if (status) *status = got;
  return false;
}

int VerifiedServiceProcess(pid_t pid, const std::string& program, uid_t uid, std::string* why) {
  auto refuse = [&](const std::string& text) {
    if (why) *why = "pid " + std::to_string(pid) + " " + text;
    return -1;
  };
  if (pid <= 1) return refuse("is no service's");
  // The pidfd first: whatever is read of the pid afterwards is this
  // process's as long as the pidfd still reaches it alive at the end.
  int pidfd = PidfdOpen(pid);
  if (pidfd < 0) return refuse("does not run (" + Errno(errno) + ")");
  std::string folder = "/proc/" + std::to_string(pid);
  int dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::string exe = ExecutableLinkTarget(folder + "/exe");
  uid_t uids[3] = {uid_t(-1), uid_t(-1), uid_t(-1)};
  bool known = dir >= 0 && UidsOf(dir, uids);
  if (dir >= 0) close(dir);
  std::string wanted;
  if (!ResolvePath(program, &wanted)) wanted = program;
  std::string owner = known ? std::to_string(uids[1]) : "?";
  if (!known || exe != wanted || uids[0] != uid || uids[1] != uid || uids[2] != uid) {
    close(pidfd);
    return refuse("runs " + (exe.empty() ? std::string("an unknown program") : exe) + " as uid " + owner + ", not " +
                  wanted + " as uid " + std::to_string(uid));
  }
  if (syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) != 0) {
    close(pidfd);
    return refuse("has ended");
  }
  return pidfd;
}

std::vector<pid_t> ServiceProcessesOf(const std::string& program, uid_t uid) {
  std::vector<pid_t> found;
  std::string wanted;
  if (!ResolvePath(program, &wanted)) return found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  std::string ours = SysRoot();
  while (struct dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (pid <= 1 || !end || *end != '\0' || pid == long(getpid())) continue;
    std::string folder = std::string("/proc/") + e->d_name;
    if (ExecutableLinkTarget(folder + "/exe") != wanted) continue;
    int dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) continue;
    uid_t uids[3];
    char cmdline[4096];
    ssize_t n = ReadAllAt(dir, "cmdline", cmdline, sizeof cmdline);
    bool mine = UidsOf(dir, uids) && uids[0] == uid && uids[1] == uid && uids[2] == uid && SameSysRoot(dir, ours);
    close(dir);
    // A service runs with its program's name alone (a console word of the
    // same program has more).
    if (mine && n > 0 && memchr(cmdline, '\0', size_t(n)) == cmdline + n - 1) found.push_back(pid_t(pid));
  }
  closedir(proc);
  return found;
}

}  // namespace zr::sys
