// Child processes (see ZRProcess.h).
#include "ZRProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ZRLockWaitCheck.h"
#include "ZRSys.h"

extern char** environ;

namespace zr::sys {

namespace {

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return kExitBySignal;
}

// Owns the spawn attribute objects for the duration of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool ok = false;

  SpawnSetup(const std::string& workDir, const SpawnOptions& options) {
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attr) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    ok = Configure(workDir, options);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }

  // The child gets a process group of its own, so that everything it starts
  // can be ended together.
  bool Configure(const std::string& workDir, const SpawnOptions& options) {
    const std::string* paths[3] = {&options.stdinPath, &options.stdoutPath, &options.stderrPath};
    for (int fd = 0; fd <= 2; ++fd) {
      if (fd > 0 && options.inheritOutput) continue;
      const char* path = paths[fd]->empty() ? "/dev/null" : paths[fd]->c_str();
      int flags = fd == 0 ? O_RDONLY : O_WRONLY;
      if (fd > 0 && !paths[fd]->empty()) flags |= O_CREAT | O_APPEND;
      if (posix_spawn_file_actions_addopen(&actions, fd, path, flags | O_NOFOLLOW, 0640) != 0) return false;
    }
    if (posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0) return false;
    if (!workDir.empty() && posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str()) != 0)
      return false;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
    return posix_spawnattr_setsigmask(&attr, &none) == 0 &&
           posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
           posix_spawnattr_setpgroup(&attr, 0) == 0 && posix_spawnattr_setflags(&attr, flags) == 0;
  }
};

// A start under another identity: posix_spawn cannot change it, so fork
// and exec, with only async-signal-safe calls in the child (everything is
// prepared before the fork). An exec failure comes back through a
// close-on-exec pipe, so the start fails as posix_spawn's does.
pid_t SpawnAsUser(const std::vector<std::string>& argv, const std::string& workDir,
                  const SpawnOptions& options) {
  const std::string& file = options.program.empty() ? argv[0] : options.program;
  if (file.find('/') == std::string::npos) {
    SetLastError(EINVAL);  // no PATH search under another identity
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string* paths[3] = {&options.stdinPath, &options.stdoutPath, &options.stderrPath};
  const char* openPaths[3];
  for (int fd = 0; fd <= 2; ++fd) openPaths[fd] = paths[fd]->empty() ? "/dev/null" : paths[fd]->c_str();
  gid_t gid = options.gid == gid_t(-1) ? getgid() : options.gid;
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    SetLastError(static_cast<uint32_t>(errno));
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    close(errPipe[0]);
    close(errPipe[1]);
    SetLastError(static_cast<uint32_t>(err));
    return -1;
  }
  if (pid == 0) {
    int err = 0;
    setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int fd = 0; fd <= 2 && err == 0; ++fd) {
      if (fd > 0 && options.inheritOutput) continue;
      int flags = fd == 0 ? O_RDONLY : O_WRONLY;
      if (fd > 0 && !paths[fd]->empty()) flags |= O_CREAT | O_APPEND;
      int opened = open(openPaths[fd], flags | O_NOFOLLOW, 0640);
      if (opened < 0 || dup2(opened, fd) < 0) err = errno;
      if (opened > 2) close(opened);
    }
    if (err == 0 && !workDir.empty() && chdir(workDir.c_str()) != 0) err = errno;
    if (err == 0 && setgroups(options.groups.size(), options.groups.data()) != 0) err = errno;
    if (err == 0 && setresgid(gid, gid, gid) != 0) err = errno;
    if (err == 0 && setresuid(options.uid, options.uid, options.uid) != 0) err = errno;
    if (err == 0) {
      int keep = errPipe[1];
      if (keep > 3) syscall(SYS_close_range, 3, keep - 1, 0);
      syscall(SYS_close_range, keep + 1, ~0U, 0);
      execve(file.c_str(), args.data(), environ);
      err = errno;
    }
    ssize_t ignored = write(errPipe[1], &err, sizeof(err));
    (void)ignored;
    _exit(127);
  }
  close(errPipe[1]);
  int err = 0;
  ssize_t n;
  while ((n = read(errPipe[0], &err, sizeof(err))) < 0 && errno == EINTR) {
  }
  close(errPipe[0]);
  if (n == ssize_t(sizeof(err))) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    SetLastError(static_cast<uint32_t>(err));
    return -1;
  }
  return pid;
}

pid_t SpawnArgv(const std::vector<std::string>& argv, const std::string& workDir,
                const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) {
    SetLastError(EINVAL);
    return -1;
  }
  if (options.uid != uid_t(-1)) return SpawnAsUser(argv, workDir, options);
  SpawnSetup setup(workDir, options);
  if (!setup.ok) {
    SetLastError(ENOMEM);
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const char* file = options.program.empty() ? args[0] : options.program.c_str();
  bool search = strchr(file, '/') == nullptr;
  int rc = search ? posix_spawnp(&pid, file, &setup.actions, &setup.attr, args.data(), environ)
                  : posix_spawn(&pid, file, &setup.actions, &setup.attr, args.data(), environ);
  if (rc != 0) {
    SetLastError(static_cast<uint32_t>(rc));
    return -1;
  }
  return pid;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0, n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < n && blank(line[i])) ++i;
  if (i >= n) return out;

  // The program: no backslash rules, a leading quote runs to the next quote.
  std::string program;
  if (line[i] == '"') {
    ++i;
    while (i < n && line[i] != '"') program += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !blank(line[i])) program += line[i++];
  }
  out.push_back(program);

  while (true) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      if (line[i] == '\\') {
        size_t count = 0;
        while (i < n && line[i] == '\\') ++count, ++i;
        if (i < n && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += line[i++];
    }
    out.push_back(arg);
  }
  return out;
}

ChildProcess::~ChildProcess() {
  if (Running()) Kill();
  Release();
}

void ChildProcess::Release() {
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  pid_ = -1;
}

bool SignalProcessGroup(pid_t group, int signal) { return group > 1 && kill(-group, signal) == 0; }

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& workDir) {
  return Start(argv, workDir, SpawnOptions());
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& workDir,
                         const SpawnOptions& options) {
  if (Running()) Kill();
  Release();
  pid_t pid = SpawnArgv(argv, workDir, options);
  if (pid < 0) return false;
  pid_ = pid;
  pidfd_ = PidfdOpen(pid);  // -1 on old kernels: waits fall back to polling waitpid
  return true;
}

bool ChildProcess::Wait(int timeoutMs, int* exitCode) {
  if (!Running()) return false;
  // A child runs as long as it likes: no suite lock is held meanwhile.
  if (timeoutMs != 0) ChildProcessWait("child process wait");
  int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      if (exitCode) *exitCode = ExitCodeOf(status);
      Release();
      return true;
    }
    if (r < 0 && errno != EINTR) {
      // Reaped elsewhere (SIGCHLD ignored): the child is gone, its code unknown.
      if (exitCode) *exitCode = kExitBySignal;
      Release();
      return true;
    }
    int left = -1;
    if (deadline >= 0) {
      int64_t now = MonotonicMs();
      if (now >= deadline) return false;
      left = static_cast<int>(deadline - now);
    }
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      poll(&p, 1, left);
    } else {
      usleep(static_cast<useconds_t>((left < 0 || left > 10 ? 10 : left) * 1000));
    }
  }
}

bool ChildProcess::SignalGroup(int signal) {
  if (!Running()) return false;
  return kill(-pid_, signal) == 0;
}

int ChildProcess::Kill() {
  if (!Running()) return -1;
  kill(-pid_, SIGKILL);
  // The group may be gone already while the leader still waits to be
  // reaped; a direct kill covers a child that left its group.
  kill(pid_, SIGKILL);
  int code = kExitBySignal;
  Wait(-1, &code);
  return code;
}

}  // namespace zr::sys
