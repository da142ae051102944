// The listener framework under load, against ZRTestListener (a separate
// process with its own installation folder):
//
// 1. Accept rate: client threads on several 127/8 source addresses
//    connect, read the greeting and close, for a fixed time; connections
//    per second, median of 3 runs (target: 20,000/s). The connection
//    checks run (no table rows), DNS block lists are off.
// 2. Idle clients: 8192 clients greeted and answered once, then idle; the
//    listener's resident memory after minus before, per client, median of
//    3 (target: 64 KiB); all still answer, and the 8193rd is refused.
//
// Options: --seconds N (length of one accept-rate run, default 3),
// --clients N (idle clients, default 8192), --runs N (default 3).
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRNetSys.h"
#include "ZRSys.h"

namespace {

// Measures a listener process from outside, first by its rate of short connections and then by its
// memory per idle client. For each run Start creates a folder, forks the listener on a free port
// and learns that port from its first output line; Stop ends the process. A port of 0 means that
// the start failed, so callers test it before they connect. main raises the descriptor limit
// before either phase, since each idle client holds a socket here, and prints medians over the
// runs.
struct Listener {
  pid_t pid = -1;
  int port = 0;
  std::string home;
};

// Drops the program name and its folder: /x/build/bench/prog becomes /x/build, to which the
// listener's path is added.
std::string ListenerPath() {
  std::string self = zr::sys::ExecutablePath();
  std::string build = self.substr(0, self.rfind('/'));
  build = build.substr(0, build.rfind('/'));
  return build + "/tests/bin/ZRTestListener";
}

std::string TempFolder() {
  char name[] = "/tmp/zrbench.XXXXXX";
  return mkdtemp(name) ? name : "/tmp";
}

Listener Start(int maxClients) {
  Listener l;
  l.home = TempFolder();
  std::string sysroot = l.home + "/sysroot";
  mkdir((l.home + "/Config").c_str(), 0700);
  mkdir(sysroot.c_str(), 0700);
  FILE* ini = fopen((l.home + "/Config/ZRSmtpServer.ini").c_str(), "w");
  if (ini) {
    fprintf(ini, "[ZRSmtpServer]\nCheck Email DnsBL=0\n");
    fclose(ini);
  }
  int out[2];
  if (pipe(out) != 0) return l;
  l.pid = fork();
  if (l.pid == 0) {
    // The listener's standard output becomes the pipe, through which the parent learns the port.
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    setenv("ZR_HOME", l.home.c_str(), 1);
    setenv("ZR_SYSROOT", sysroot.c_str(), 1);
    std::string path = ListenerPath(), limit = std::to_string(maxClients);
    execl(path.c_str(), path.c_str(), "--port", "0", "--max-clients", limit.c_str(), nullptr);
    // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent; the closed pipe then leaves the port at 0.
    _exit(127);
  }
  // The parent must give up its write end, or read would never report end of file when the child
  // dies without printing a line.
  close(out[1]);
  char line[256] = {};
  size_t used = 0;
  // A line may arrive in pieces, so reading goes on until the newline. The last byte of the zeroed
  // buffer is never written, which keeps the text terminated for strchr.
  while (used < sizeof(line) - 1 && !strchr(line, '\n')) {
    ssize_t n = read(out[0], line + used, sizeof(line) - 1 - used);
    if (n <= 0) break;
    used += size_t(n);
  }
  close(out[0]);
  const char* colon = strrchr(line, ':');
  if (strncmp(line, "listening ", 10) == 0 && colon) l.port = atoi(colon + 1);
  return l;
}

void Stop(Listener& l) {
  // After a failed fork pid is -1, and kill with -1 would signal every process this user may
  // signal.
  if (l.pid > 0) {
    kill(l.pid, SIGTERM);
    waitpid(l.pid, nullptr, 0);
  }
  std::string command = "rm -rf '" + l.home + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", l.home.c_str());
}

// CPU seconds the process used so far (user and system).
double CpuSeconds(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return 0;
  char text[1024] = {};
  size_t n = fread(text, 1, sizeof(text) - 1, f);
  fclose(f);
  text[n] = 0;
  // The program name stands in parentheses and may itself contain spaces or parentheses, so
  // counting fields starts after the last one. From there eleven fields are skipped to reach user
  // and system time.
  const char* p = strrchr(text, ')');
  unsigned long user = 0, system = 0;
  if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2) return 0;
  // The kernel counts in clock ticks: at 100 ticks per second, 250 ticks are 2.5 s.
  return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// Returns the VmRSS figure, which the kernel gives in kB, or -1 if it cannot be read.
long ResidentKiB(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof(line), f))
    if (strncmp(line, "VmRSS:", 6) == 0) kib = atol(line + 6);
  fclose(f);
  return kib;
}

int Connect(int port, int source) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = htonl(0x7F000000u | uint32_t(2 + source));
  bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof(s));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  // A silent listener makes recv fail after 10 seconds instead of blocking a client forever.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return fd;
}

// Reads one line; its text ("" on failure).
std::string ReadLine(int fd) {
  std::string line;
  char c;
  // Reading single bytes leaves whatever follows the newline in the socket for the next call.
  while (line.size() < 512 && recv(fd, &c, 1, 0) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// Closes without TIME_WAIT, so the runs do not use up the source ports.
void Abort(int fd) {
  // Linger with a zero timeout makes close send a reset instead of the normal shutdown.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  close(fd);
}

// Each thread has one connection open at a time, so threads is also the number of simultaneous
// clients.
double AcceptRate(int port, double seconds, int threads) {
  std::atomic<bool> stop{false};
  std::atomic<long> done{0}, failed{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t)
    clients.emplace_back([&, t] {
      char buf[256];
      while (!stop) {
        int fd = Connect(port, t);
        if (fd < 0) {
          ++failed;
          continue;
        }
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n > 3 && memcmp(buf, "220", 3) == 0) ++done; else ++failed;
        Abort(fd);
      }
    });
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  // The threads use this function's locals by reference, so they must end before it returns. Their
  // last connections still count, hence the time is taken after the join.
  for (auto& c : clients) c.join();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (failed) fprintf(stderr, "  (%ld failed connections)\n", failed.load());
  return double(done) / elapsed;
}

struct IdleResult {
  double kibPerClient = -1;
  int answering = 0;
  bool lastRefused = false;
};

IdleResult IdleClients(int clients) {
  IdleResult r;
  Listener l = Start(clients);
  if (l.port == 0) return r;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long before = ResidentKiB(l.pid);
  std::vector<int> fds;
  fds.reserve(size_t(clients));
  for (int i = 0; i < clients; ++i) {
    int fd = Connect(l.port, i % 16);
    if (fd < 0) break;
    // An empty line from a failed read compares unequal here and ends the connecting.
    if (ReadLine(fd).compare(0, 3, "220") != 0) {
      close(fd);
      break;
    }
    // The reply is left unread until all clients are connected.
    send(fd, "ECHO x\r\n", 8, MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  for (int fd : fds) ReadLine(fd);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long after = ResidentKiB(l.pid);
  // Computed only when all clients got in; otherwise -1 stays. Growth of 262144 KiB over 8192
  // clients gives 32 KiB each.
  if (int(fds.size()) == clients) r.kibPerClient = double(after - before) / clients;
  for (int fd : fds) {
    send(fd, "ECHO y\r\n", 8, MSG_NOSIGNAL);
  }
  for (int fd : fds)
    if (ReadLine(fd) == "250 y\r\n") ++r.answering;
  // Start was given clients as its limit, so with all of them still connected this one is over it
  // and should be greeted with 421.
  int extra = Connect(l.port, 15);
  r.lastRefused = extra >= 0 && ReadLine(extra).compare(0, 3, "421") == 0;
  if (extra >= 0) close(extra);
  for (int fd : fds) Abort(fd);
  Stop(l);
  return r;
}

// The floor of a thread per session on this machine: detached threads
// with the sessions' stack size created per second (each doing nothing).
double ThreadCreations() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 1 << 20);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  const int count = 4000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    pthread_t thread;
    pthread_create(&thread, &attributes, [](void*) -> void* { return nullptr; }, nullptr);
  }
  // Covers the create calls alone; detached threads may still be finishing.
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  pthread_attr_destroy(&attributes);
  return count / elapsed;
}

// Sorts its own copy. With an even count it takes the upper middle value: 10, 20, 30, 40 gives 30.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  int clients = 8192, runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--seconds")) seconds = atof(argv[i + 1]);
    if (!strcmp(argv[i], "--clients")) clients = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--runs")) runs = atoi(argv[i + 1]);
  }
  long limit = zr::sys::RaiseDescriptorLimit();
  // Keeps 64 descriptors for everything besides the clients: a limit of 1024 leaves 960 clients.
  if (limit > 0 && limit < clients + 64) {
    fprintf(stderr, "descriptor limit %ld is too low for %d clients; using %ld\n", limit, clients, limit - 64);
    clients = int(limit - 64);
  }
  // An ignored signal stays ignored across exec, so the listeners started below inherit this.
  signal(SIGPIPE, SIG_IGN);
  unsigned cores = std::thread::hardware_concurrency();

  std::vector<double> rates;
  for (int run = 0; run < runs; ++run) {
    Listener l = Start(8192);
    if (l.port == 0) {
      fprintf(stderr, "ZRTestListener did not start (%s)\n", ListenerPath().c_str());
      return 1;
    }
    double cpuBefore = CpuSeconds(l.pid);
    // hardware_concurrency may return 0 when the count is unknown; at least 4 threads run in any
    // case.
    rates.push_back(AcceptRate(l.port, seconds, int(std::max(4u, cores))));
    // Must be read before Stop, because the /proc entry is gone once the process has been waited
    // for.
    double cpu = CpuSeconds(l.pid) - cpuBefore;
    Stop(l);
    double connections = rates.back() * seconds;
    printf("accept run %d: %.0f connections/s (listener CPU %.1f us per connection)\n", run + 1, rates.back(),
           connections > 0 ? cpu * 1e6 / connections : 0.0);
  }
  printf("accepted connections/s (connect, greeting, close; %u cores): median %.0f, target 20000 (%.2fx the target)\n",
         cores, Median(rates), Median(rates) / 20000);
  printf("baseline: bare thread creations/s on this machine (a session is one thread): %.0f\n\n",
         ThreadCreations());

  std::vector<double> per;
  IdleResult last;
  for (int run = 0; run < runs; ++run) {
    last = IdleClients(clients);
    per.push_back(last.kibPerClient);
    printf("idle run %d: %.1f KiB per client, %d of %d answer, next client refused: %s\n", run + 1,
           last.kibPerClient, last.answering, clients, last.lastRefused ? "yes" : "no");
  }
  printf("resident memory per idle client: median %.1f KiB, target 64 KiB\n", Median(per));
  return 0;
}
