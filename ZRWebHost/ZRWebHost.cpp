// ZRWebHost: the web front end's process. A FastCGI responder (libfcgi)
// behind a web server (nginx): it loads the web extension
// libZRWebIsapi.so from its own folder (which brings libZRLibDyn.so with
// the settings and tables, and later libZRWeb.so), then serves every page
// request on a fixed set of threads, each accepting in turn.
//
// Start-up, in order: the command line (ZRWebHostOptions.h); the stop
// signals held for the main thread; the page folder; the listening socket
// (inherited from the service manager, a TCP port, or a Unix socket made
// here); started as root, the switch to the web user for good, before any
// path another account can change is touched (a Unix socket is mostly made
// after it, see PrepareAsRoot); the extension's start-up; then "listening
// <where>" on stdout and the request threads.
//
// SIGTERM or SIGINT: accepting stops, running requests may finish (10 s),
// the extension is told (TerminateExtension) and the process exits 0. A
// listening socket the service manager handed over is never shut down,
// only this process's copy closed: the manager keeps it open, and its next
// connection starts the host again (sd_listen_fds(3)).
//
// One process serves every page: web sessions live in its copy of the
// users table. It holds the program identity of the web process, exported
// so the libraries' copies of the class library read it too.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcgiapp.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRExceptionHandler.h"
#include "ZRFileSys.h"
#include "ZRIsapi.h"
#include "ZRLibTrace.h"
#include "ZRLocalSocket.h"
#include "ZRNetSys.h"
#include "ZRProcessRights.h"
#include "ZRProgramIdentity.h"
#include "ZRServiceAccount.h"
#include "ZRSharedLibrary.h"
#include "ZRSys.h"
#include "ZRWebAddressPlaces.h"
#include "ZRWebHeldAnswers.h"
#include "ZRWebHostOptions.h"
#include "ZRWebHostRequest.h"

__attribute__((visibility("default"))) extern const ZRProgramIdentity zrProgramIdentity = kZRIdentityWeb;

namespace {

#if !ZR_CRASH_REPORTER_STANDS_ASIDE
ZRExceptionHandler g_moduleCrashReporter;
#endif

constexpr int kBacklog = 128;
constexpr auto kFinishWait = std::chrono::seconds(10);

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  WriteLogDll(__FILE__, __LINE__, "ZRWebHost", "%s", line);
}

// Root writes nothing before its switch: the daily log and the settings
// that place it are the group's; root's refusals go to stderr and, through
// the service account, to the event file.
[[noreturn]] void Fail(const std::string& why) {
  if (geteuid() == 0) {
    zr::sys::ReportRootRefusal(why);
    exit(1);
  }
  fprintf(stderr, "ZRWebHost: %s\n", why.c_str());
  Log("WEB: Host Not Started: %s", why.c_str());
  exit(1);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

struct Listener {
  int fd = -1;
  std::string where;       // as printed
  std::string socketPath;  // a Unix socket made here (removed at the end)
  // Held while the process lives: the one host of that socket path.
  zr::sys::FileLock owner;
  int ownerFd = -1;  // the same, where root made the lock in its own folder
};

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "127.0.0.1:<port>" or ":<port>".
bool TcpListener(const std::string& endpoint, Listener* listener) {
  size_t colon = endpoint.rfind(':');
  std::string host = endpoint.substr(0, colon);
  if (host.empty()) host = "127.0.0.1";
  char* end = nullptr;
  long port = strtol(endpoint.c_str() + colon + 1, &end, 10);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  if (*end || port < 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
  int fd = zr::sys::TcpSocket();
  if (fd < 0 || !zr::sys::BindSocket(fd, address) || !zr::sys::ListenSocket(fd, kBacklog)) return false;
  sockaddr_in bound{};
  zr::sys::LocalAddress(fd, &bound);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &bound.sin_addr, text, sizeof text);
  listener->fd = fd;
  listener->where = std::string(text) + ":" + std::to_string(ntohs(bound.sin_port));
  return true;
}

[[noreturn]] void AnotherServes(const std::string& path, const std::string& lock) {
  Fail("another ZRWebHost serves " + path + " (it holds " + lock + ")");
}

// Where a host started by root makes its Unix socket. Root touches no path
// another account can change: the socket's folder and every folder above
// it may be changed by root and the web user alone (else the start is
// refused, naming the place). A path that reaches the folder through
// anything the web user can change (a link of its, a folder of its) is the
// web user's from there on: root does nothing below it, and the web user
// makes the folder and the socket after the drop. Only where the whole way
// is root's alone does root act, by descriptor, never through a link:
//   - The folder missing: root makes it and gives the folder it just made
//     to the web user with the web server's group, 02750; the web user
//     makes the socket in it after the drop.
//   - The folder there: root's own (nobody else can change it). Root
//     makes the socket and its lock file there and hands them to the web
//     user. It hands over only what it just made (O_EXCL) and removes only
//     a stale socket of the web user's (one root made there before, as
//     nobody else can make an entry there): another file under either
//     name is refused, untouched, naming it.
// The path to make the socket at in *path (as resolved where root acts);
// with the socket made by root, its listener. False with the reason.
bool PrepareAsRoot(std::string* path, const zr::sys::Account& web, gid_t serverGroup, Listener* listener,
                   std::string* why) {
  std::string name = NameOf(*path);
  if (name.empty() || name == "." || name == "..") {
    *why = *path + " names no socket";
    return false;
  }
  std::string given = FolderOf(*path), folder, ignored;
  if (!zr::sys::ChangeableOnlyBy(given, web.uid, &folder, why)) return false;
  *path = zr::sys::JoinPath(folder, name);
  if (!zr::sys::ChangeableOnlyBy(given, uid_t(-1), &folder, &ignored)) return true;  // the web user's way
  *path = zr::sys::JoinPath(folder, name);
  std::string parent = FolderOf(folder);
  int dir = open(parent.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    // More than the last folder missing: the web user makes them.
    if (errno == ENOENT) return true;
    *why = parent + ": " + strerror(errno);
    return false;
  }
  if (folder != "/" && mkdirat(dir, NameOf(folder).c_str(), 0700) == 0) {
    int fd = openat(dir, NameOf(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    bool ok = fd >= 0 && fchown(fd, web.uid, serverGroup) == 0 && fchmod(fd, 02750) == 0;
    if (!ok) *why = folder + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return ok;
  }
  close(dir);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    *why = folder + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  auto refuse = [&](const std::string& text) {
    *why = text;
    close(fd);
    return false;
  };
  // The lock: made now, or the web user's from an earlier start.
  std::string lockName = name + ".lock", lockPath = zr::sys::JoinPath(folder, lockName);
  bool madeLock = true;
  int lock = openat(fd, lockName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0660);
  if (lock < 0 && errno == EEXIST) {
    madeLock = false;
    lock = openat(fd, lockName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  if (lock < 0 || fstat(lock, &st) != 0) {
    std::string text = lockPath + ": " + strerror(errno);
    if (lock >= 0) close(lock);
    return refuse(text);
  }
  if (!S_ISREG(st.st_mode) || (!madeLock && (st.st_uid != web.uid || st.st_nlink != 1))) {
    close(lock);
    return refuse(lockPath + " is there and not the web host's lock (owner uid " + std::to_string(st.st_uid) +
                  "): it is left as it is");
  }
  if (madeLock && (fchown(lock, web.uid, serverGroup) != 0 || fchmod(lock, 0660) != 0)) {
    std::string text = lockPath + ": " + strerror(errno);
    close(lock);
    return refuse(text);
  }
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    close(lock);
    close(fd);
    AnotherServes(*path, lockPath);
  }
  listener->ownerFd = lock;
  // A socket of the web user's left by an earlier host may go, unless
  // something still listens on it (the service manager's socket, say).
  if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != web.uid)
      return refuse(*path + " is there and not the web host's socket (owner uid " + std::to_string(st.st_uid) +
                    "): it is left as it is");
    int probe = zr::sys::LocalConnect(*path);
    if (probe >= 0) {
      close(probe);
      return refuse(*path + " is in use: something listens on it");
    }
    if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) return refuse(*path + ": " + strerror(errno));
  }
  listener->fd = zr::sys::LocalListen(*path, 0660, gid_t(-1), kBacklog);
  bool ok = listener->fd >= 0 && fchownat(fd, name.c_str(), web.uid, serverGroup, AT_SYMLINK_NOFOLLOW) == 0 &&
            zr::sys::SetNonBlocking(listener->fd, false);
  if (!ok) *why = *path + ": " + strerror(errno);
  close(fd);
  if (ok) {
    listener->where = "unix:" + *path;
    listener->socketPath = *path;
  }
  return ok;
}

// A Unix socket made by the process as it now is (the web user after a
// root start): its folder reachable only by the web user and the web
// server's group, the socket 0660. One host per path: a second one started
// on the path of a running host refuses (making the socket again would take
// the path from the first, and the first one's stop would then remove the
// second one's socket).
bool UnixListener(const std::string& path, gid_t serverGroup, Listener* listener) {
  std::string folder = FolderOf(path);
  if (!zr::sys::MakeDirs(folder, 0750)) return false;
  std::string lock = path + ".lock";
  if (!listener->owner.Take(lock, 0, serverGroup)) {
    if (errno == EWOULDBLOCK) AnotherServes(path, lock);
    return false;
  }
  int fd = zr::sys::LocalListen(path, 0660, serverGroup, kBacklog);
  if (fd < 0 || !zr::sys::SetNonBlocking(fd, false)) return false;
  listener->fd = fd;
  listener->where = "unix:" + path;
  listener->socketPath = path;
  return true;
}

// The request threads: each accepts in turn (libfcgi's accept is not
// shared), serves the request, and starts again until accepting fails.
// The thread whose turn it is waits for a client, for a request that is
// due to be served again (ZRWebHostRequest.h) or for the stop, so the
// stop wakes it without touching the listening socket, which the service
// manager may share.
class Workers {
 public:
  Workers(int fd, const std::string& pages, uint64_t maxBody, ZRHttpExtensionProcFn proc)
      : m_Fd(fd), m_Pages(pages), m_MaxBody(maxBody), m_Proc(proc) {
    if (pipe2(m_Wake, O_CLOEXEC) != 0 || pipe2(m_Due, O_CLOEXEC | O_NONBLOCK) != 0)
      Fail("cannot make the wake-up pipes");
  }
  ~Workers() {
    for (int fd : {m_Wake[0], m_Wake[1], m_Due[0], m_Due[1]}) close(fd);
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void Start(int count) {
    m_Held.Start();
    m_Running = count;
    for (int i = 0; i < count; ++i) m_Threads.emplace_back([this] { Run(); });
  }

  // Stops accepting; true when every thread ended within the wait.
  bool Stop() {
    m_bStopping = true;
    FCGX_ShutdownPending();
    // One byte never read: the pipe stays readable for every waiter.
    if (write(m_Wake[1], "x", 1) != 1) Log("WEB: %s", "Cannot Wake the Request Threads");
    std::unique_lock<std::mutex> lock(m_DoneLock);
    bool done = m_Done.wait_for(lock, kFinishWait, [this] { return m_Running == 0; });
    lock.unlock();
    if (done)
      for (std::thread& thread : m_Threads) thread.join();
    else
      for (std::thread& thread : m_Threads) thread.detach();
    // Held answers go out now: nobody waits for them past the stop.
    m_Held.Stop();
    // Nobody serves again what was due.
    std::lock_guard<std::mutex> due(m_DueLock);
    for (Again& again : m_DueRequests) FCGX_Finish_r(again.request.get());
    m_DueRequests.clear();
    return done;
  }

 private:
  // A request to serve again, with what it read.
  struct Again {
    std::unique_ptr<FCGX_Request> request;
    std::shared_ptr<ZRWebHostRequest> served;
  };

  std::unique_ptr<FCGX_Request> NewRequest() {
    auto request = std::make_unique<FCGX_Request>();
    FCGX_InitRequest(request.get(), m_Fd, 0);
    return request;
  }

  void Run() {
    std::unique_ptr<FCGX_Request> request = NewRequest();
    for (;;) {
      Again again;
      int accepted = 0;
      {
        std::lock_guard<std::mutex> lock(m_AcceptLock);
        if (m_bStopping) break;
        Waited waited = WaitForWork();
        if (waited == Waited::kStop) break;
        if (waited == Waited::kDue) {
          if (!TakeDue(&again)) continue;
        } else {
          accepted = FCGX_Accept_r(request.get());
        }
      }
      if (again.request) {
        again.served->Serve(m_Proc);
        if (!Finish(again.request, again.served)) FCGX_Finish_r(again.request.get());
        continue;
      }
      if (accepted < 0) break;
      auto served = std::make_shared<ZRWebHostRequest>(request.get(), m_Pages, m_MaxBody);
      const char* address = FCGX_GetParam("REMOTE_ADDR", request->envp);
      std::shared_ptr<void> place = m_Addresses.Admit(address ? address : "");
      if (!place) {
        served->Refuse(503);
        FCGX_Finish_r(request.get());
        continue;
      }
      served->Keep(std::move(place));
      served->Serve(m_Proc);
      if (Finish(request, served))
        request = NewRequest();
      else
        FCGX_Finish_r(request.get());
    }
    FCGX_Free(request.get(), 0);
    std::lock_guard<std::mutex> lock(m_DoneLock);
    if (--m_Running == 0) m_Done.notify_all();
  }

  // After a serving: a request to serve again, or an answer that must
  // wait (HoldAnswerUntil), goes to the held answers' thread, not waited
  // for on this one; true when it took the request. Only when too many
  // wait already does this thread wait.
  bool Finish(std::unique_ptr<FCGX_Request>& request, const std::shared_ptr<ZRWebHostRequest>& served) {
    if (int64_t at = served->ServeAgainAt(); at > 0) {
      auto due = [this, served](std::unique_ptr<FCGX_Request> taken) { PutDue(std::move(taken), served); };
      if (m_Held.HoldForServing(request, at, due)) return true;
      ZRWebHeldAnswers::WaitUntil(at);
      served->Serve(m_Proc);
      return Finish(request, served);
    }
    int64_t until = served->HeldUntil();
    if (until == 0) return false;
    std::string answer = served->TakeHeld();
    if (m_Held.Hold(request, answer, until)) return true;
    ZRWebHeldAnswers::SendWhenDue(request.get(), answer, until);
    return true;
  }

  void PutDue(std::unique_ptr<FCGX_Request> request, std::shared_ptr<ZRWebHostRequest> served) {
    std::lock_guard<std::mutex> lock(m_DueLock);
    if (m_bStopping) {
      FCGX_Finish_r(request.get());
      return;
    }
    m_DueRequests.push_back(Again{std::move(request), std::move(served)});
    if (write(m_Due[1], "x", 1) != 1) Log("WEB: %s", "Cannot Wake a Request Thread");
  }

  bool TakeDue(Again* again) {
    char byte;
    while (read(m_Due[0], &byte, 1) == 1) {
    }
    std::lock_guard<std::mutex> lock(m_DueLock);
    if (m_DueRequests.empty()) return false;
    *again = std::move(m_DueRequests.front());
    m_DueRequests.pop_front();
    // More to do: the next waiting thread sees the pipe readable again.
    if (!m_DueRequests.empty() && write(m_Due[1], "x", 1) != 1) Log("WEB: %s", "Cannot Wake a Request Thread");
    return true;
  }

  // What ends a thread's wait for work.
  enum class Waited { kClient, kDue, kStop };
  Waited WaitForWork() {
    struct pollfd fds[3] = {{m_Fd, POLLIN, 0}, {m_Wake[0], POLLIN, 0}, {m_Due[0], POLLIN, 0}};
    for (;;) {
      int n = poll(fds, 3, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents != 0 || m_bStopping) return Waited::kStop;
      if (fds[2].revents != 0) return Waited::kDue;
      if (fds[0].revents & POLLNVAL) return Waited::kStop;
      if (fds[0].revents != 0) return Waited::kClient;
    }
  }

  int m_Fd;
  int m_Wake[2] = {-1, -1};
  int m_Due[2] = {-1, -1};
  std::mutex m_DueLock;
  ZRWebAddressPlaces m_Addresses;  // before what holds places, so it outlives them
  std::deque<Again> m_DueRequests;
  std::string m_Pages;
  uint64_t m_MaxBody;
  ZRHttpExtensionProcFn m_Proc;
  std::atomic<bool> m_bStopping{false};
  std::mutex m_AcceptLock;
  std::mutex m_DoneLock;
  std::condition_variable m_Done;
  int m_Running = 0;
  std::vector<std::thread> m_Threads;
  ZRWebHeldAnswers m_Held;
};

}  // namespace

int main(int argc, char** argv) {
  ZRWebHostOptions options;
  std::string error;
  if (!options.Parse(argc, argv, &error)) {
    fprintf(stderr, "ZRWebHost: %s\n%s", error.c_str(), kZRWebHostUsage);
    return 1;
  }
  if (options.help) {
    fputs(kZRWebHostUsage, stdout);
    return 0;
  }
  zr::sys::BlockStopSignals();
  std::string programFolder = FolderOf(zr::sys::ExecutablePath());

  std::string pages = zr::sys::ResolvePath(options.pages.empty() ? programFolder + "/ZRWebPages" : options.pages);
  if (pages.empty() || !zr::sys::IsFolder(pages)) Fail("no page folder " + options.pages);

  // Started by root, the host becomes the web user before it touches any
  // path but its pages and its program: a TCP port or a socket handed over
  // is taken first, a Unix socket is made where only root and the web user
  // can change anything (PrepareAsRoot), mostly by the web user itself.
  bool root = geteuid() == 0;
  zr::sys::Account webUser;
  if (root && !zr::sys::FindAccount(options.user, &webUser)) Fail("no user " + options.user + " to serve as");
  gid_t serverGroup = gid_t(-1);
  if (root && !zr::sys::FindGroup("www-data", &serverGroup)) serverGroup = webUser.gid;

  Listener listener;
  if (options.socket.empty()) {
    listener.fd = zr::sys::InheritedListener();
    if (listener.fd >= 0) listener.where = "fd:3";
  }
  std::string endpoint;
  bool unix = false;
  if (listener.fd < 0) {
    endpoint = options.socket.empty() ? zr::sys::JoinPath(zr::sys::SysRoot(), "run/quillmere-web/zrweb.sock")
                                      : options.socket;
    unix = endpoint.find('/') != std::string::npos || endpoint.find(':') == std::string::npos;
    if (!unix && !TcpListener(endpoint, &listener)) Fail("cannot listen on " + endpoint);
    if (unix && root) {
      std::string given = endpoint, why;
      if (!PrepareAsRoot(&endpoint, webUser, serverGroup, &listener, &why))
        Fail("the socket " + given + " is not made: " + why);
    }
  }

  if (root && !zr::sys::DropPrivileges(options.user, &error)) Fail(error);
  if (unix && listener.fd < 0 && !UnixListener(endpoint, serverGroup, &listener))
    Fail("cannot listen on " + endpoint);

  if (FCGX_Init() != 0) Fail("the FastCGI library does not start");
  std::string extensionPath = programFolder + "/libZRWebIsapi.so";
  void* extension = zr::sys::OpenLibrary(extensionPath.c_str());
  if (!extension) Fail("cannot load the web extension: " + zr::sys::LibraryError());
  auto getVersion =
      reinterpret_cast<ZRGetExtensionVersionFn>(zr::sys::LibrarySymbol(extension, "GetExtensionVersion"));
  auto proc = reinterpret_cast<ZRHttpExtensionProcFn>(zr::sys::LibrarySymbol(extension, "HttpExtensionProc"));
  auto terminate =
      reinterpret_cast<ZRTerminateExtensionFn>(zr::sys::LibrarySymbol(extension, "TerminateExtension"));
  ZRHseVersionInfo version{};
  if (!getVersion || !proc || !terminate || !getVersion(&version)) Fail("the web extension does not start");

  Workers workers(listener.fd, pages, version.maxRequestBytes, proc);
  workers.Start(options.threads);
  printf("listening %s\n", listener.where.c_str());
  fflush(stdout);
  Log("WEB: Host Accepting on %s", listener.where.c_str());

  int signal = zr::sys::WaitStopSignal();
  Log("WEB: Host Stopping on Signal %d", signal);
  bool finished = workers.Stop();
  if (!finished) Log("WEB: %s", "Requests Still Running After the Wait");
  Log("WEB: %s", "TerminateExtension");
  terminate(kZRHseTermMustUnload);
  // Only this process's copy of the socket goes; a handed one stays open
  // in the service manager for the next start.
  close(listener.fd);
  if (!listener.socketPath.empty()) zr::sys::LocalRemove(listener.socketPath);
  printf("stopped\n");
  fflush(stdout);
  if (!finished) _exit(0);  // threads still inside the libraries must not meet their unloading
  return 0;
}
