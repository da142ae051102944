// Outbound relaying: --messages queued messages (10,000) of --size bytes
// (5 KB) for --domains foreign domains (20) wait in ZRSmtp's Domains queue
// when it starts (its console form, a separate process with its own
// installation); its mailer, with "Thread Mailer Count" --workers (8),
// hands them to a minimal SMTP sink of this program (a child process, no
// disk) through "Forwarding Host" and the sink's port, so no resolver is
// involved. The mailer connects to no loopback address, so the run takes
// place in a private network namespace (unshare -r --net) where the sink
// listens on 192.0.2.25 on the namespace's own loopback device. Prints the relay rate from the sink's first
// connection to its last accepted message, the mailer's CPU per message,
// and the most sessions the sink held at once, beside the target (1,800/s
// on 8 cores, so relaying keeps up with reception) and the baseline (a
// widely used MTA: about 900/s on such a machine). The run is made twice
// (--tls both, the default): with a sink that offers nothing but plain
// SMTP, and with one that offers STARTTLS, which the mailer then takes for
// every session (an ECDSA P-256 certificate made for the run).
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <new>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>
#include <cerrno>
#include <memory>

#include "ZRBenchSmtp.h"
#include "ZRSSLContext.h"
#include "ZRSSLSession.h"

namespace {

using zrbench::ProgramPath;
using zrbench::Server;
using zrbench::Stop;

struct Options {
  int messages = 10000;
  int size = 5 * 1024;
  int domains = 20;
  int workers = 8;
  std::string tls = "both";  // plain, starttls or both
};

// What the sink shares with the parent (an anonymous shared mapping).
struct SinkState {
  std::atomic<int> accepted{0};
  std::atomic<int> sessions{0};
  std::atomic<int> connections{0};
  std::atomic<int> maxSessions{0};
  std::atomic<int64_t> firstConnect{0};  // CLOCK_MONOTONIC, ns
  std::atomic<int64_t> lastMessage{0};
};

int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The sink's side of one connection: plain TCP, or TLS after STARTTLS.
struct Wire {
  int fd;
  std::unique_ptr<ZRSSLSession> tls;

  bool SendAll(const char* text) {
    size_t size = strlen(text), sent = 0;
    while (sent < size) {
      ssize_t n = tls ? tls->Write(text + sent, int(size - sent)) : send(fd, text + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += size_t(n);
    }
    return true;
  }
  ssize_t Receive(char* buffer, size_t size) {
    return tls ? tls->Read(buffer, int(size)) : recv(fd, buffer, size, 0);
  }
};

// The server context of a STARTTLS sink (null: the sink offers plain SMTP).
ZRSSLContext* g_SinkTls = nullptr;

// One SMTP session of the sink: every command is accepted, a message ends
// at CR LF "." CR LF and is counted, nothing is stored.
void SinkSession(int fd, SinkState* state) {
  Wire wire{fd, nullptr};
  ++state->connections;
  int now = ++state->sessions;
  for (int seen = state->maxSessions.load(); now > seen && !state->maxSessions.compare_exchange_weak(seen, now);) {
  }
  int64_t expected = 0;
  state->firstConnect.compare_exchange_strong(expected, NowNs());
  std::string buffer;
  bool data = false;
  bool counted = true;
  bool open = wire.SendAll("220 sink ESMTP\r\n");
  char chunk[65536];
  while (open) {
    ssize_t n = wire.Receive(chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, size_t(n));
    for (;;) {
      if (data) {
        size_t end = buffer.find("\r\n.\r\n");
        if (end == std::string::npos) {
          // Keep only what may hold the start of the end mark.
          if (buffer.size() > 4) buffer.erase(0, buffer.size() - 4);
          break;
        }
        buffer.erase(0, end + 5);
        data = false;
        ++state->accepted;
        state->lastMessage.store(NowNs());
        open = wire.SendAll("250 accepted\r\n");
        continue;
      }
      size_t eol = buffer.find("\r\n");
      if (eol == std::string::npos) break;
      std::string line = buffer.substr(0, eol);
      buffer.erase(0, eol + 2);
      for (char& c : line) c = char(toupper(static_cast<unsigned char>(c)));
      if (line.rfind("EHLO", 0) == 0) {
        open = wire.SendAll(g_SinkTls && !wire.tls ? "250-sink\r\n250-PIPELINING\r\n250-STARTTLS\r\n250 8BITMIME\r\n"
                                                   : "250-sink\r\n250-PIPELINING\r\n250 8BITMIME\r\n");
      } else if (line == "STARTTLS" && g_SinkTls && !wire.tls) {
        open = wire.SendAll("220 go ahead\r\n");
        buffer.clear();
        auto session = std::make_unique<ZRSSLSession>();
        open = open && session->New(g_SinkTls) && session->Accept(fd);
        wire.tls = std::move(session);
      } else if (line == "DATA") {
        open = wire.SendAll("354 go on\r\n");
        data = true;
        buffer.insert(0, "\r\n");  // the end mark may follow at once
      } else if (line == "QUIT") {
        // Counted out before the answer, which lets the client open its next session.
        --state->sessions;
        counted = false;
        wire.SendAll("221 bye\r\n");
        open = false;
      } else {
        open = wire.SendAll("250 ok\r\n");
      }
      if (!open) break;
    }
  }
  if (counted) --state->sessions;
  if (wire.tls) wire.tls->Shutdown();
  wire.tls.reset();
  close(fd);
}

[[noreturn]] void RunSink(int listener, SinkState* state) {
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(SinkSession, fd, state).detach();
  }
}

constexpr const char* kSinkAddress = "192.0.2.25";

int ListenSink(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, kSinkAddress, &a.sin_addr);
  socklen_t size = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 256) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
    return -1;
  *port = ntohs(a.sin_port);
  return fd;
}

// The messages, a pair each (N.in and N.rcpt) in Domains/d<k>.test.
void Queue(const std::string& home, const Options& o) {
  std::string domains = home + "/Domains";
  mkdir(domains.c_str(), 0700);
  std::string text = "From: load@local.test\r\nTo: user@d0.test\r\nSubject: relay load\r\n\r\n";
  std::string line(76, 'x');
  while (int(text.size()) < o.size) text += line + "\r\n";
  for (int d = 0; d < o.domains; ++d) mkdir((domains + "/d" + std::to_string(d) + ".test").c_str(), 0700);
  for (int i = 0; i < o.messages; ++i) {
    int d = i % o.domains;
    char stem[32];
    snprintf(stem, sizeof stem, "20240101%015d", i);
    std::string folder = domains + "/d" + std::to_string(d) + ".test/";
    zrbench::WriteFile(folder + stem + ".in", text);
    zrbench::WriteFile(folder + stem + ".rcpt", "<load@local.test\r\n>user" + std::to_string(i) + "@d" +
                                                    std::to_string(d) + ".test\r\n");
  }
}

// User plus system CPU seconds of a process so far.
double CpuSeconds(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  char buffer[4096];
  size_t n = fread(buffer, 1, sizeof buffer - 1, f);
  fclose(f);
  buffer[n] = 0;
  const char* p = strrchr(buffer, ')');
  if (!p) return 0;
  unsigned long long utime = 0, stime = 0;
  // Fields after the command: state (3) ... utime (14), stime (15).
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A self-signed ECDSA P-256 certificate and its key in a new folder.
bool MakeCertificate(std::string* cert, std::string* key) {
  char folder[] = "/tmp/zrbench-tls.XXXXXX";
  if (!mkdtemp(folder)) return false;
  *cert = std::string(folder) + "/sink.pem";
  *key = std::string(folder) + "/sink.key";
  std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=sink "
                        "-days 2 -keyout " + *key + " -out " + *cert + " >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

void Run(const Options& o, bool tls) {
  std::string cert, key;
  ZRSSLContext context;
  if (tls) {
    if (!MakeCertificate(&cert, &key) || !context.InitServer(cert.c_str(), key.c_str(), true)->IsValid()) {
      fprintf(stderr, "outbound_relay: no TLS context for the sink\n");
      return;
    }
    g_SinkTls = &context;
  } else {
    g_SinkTls = nullptr;
  }
  auto* state = static_cast<SinkState*>(
      mmap(nullptr, sizeof(SinkState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (state == MAP_FAILED) return;
  new (state) SinkState;
  int sinkPort = 0;
  int listener = ListenSink(&sinkPort);
  if (listener < 0) {
    fprintf(stderr, "no sink port\n");
    return;
  }
  pid_t sink = fork();
  if (sink == 0) RunSink(listener, state);
  close(listener);

  std::string settings = "Forwarding Host=" + std::string(kSinkAddress) + "\nForwarding Port=" + std::to_string(sinkPort) +
                         "\nMultiThreaded Mailer=1\nThread Mailer Count=" + std::to_string(o.workers) + "\n";
  auto queued = std::chrono::steady_clock::now();
  Server server = zrbench::Start("", settings, [&](const std::string& home) { Queue(home, o); });
  double queueSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - queued).count();
  if (server.port == 0) {
    fprintf(stderr, "ZRSmtp did not start (%s)\n", ProgramPath().c_str());
    kill(sink, SIGKILL);
    waitpid(sink, nullptr, 0);
    Stop(server);
    return;
  }
  // CPU from the sink's first connection to the last message (at most 10 minutes).
  auto begin = std::chrono::steady_clock::now();
  double cpuStart = 0;
  while (state->firstConnect.load() == 0 && std::chrono::steady_clock::now() - begin < std::chrono::minutes(2))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  cpuStart = CpuSeconds(server.pid);
  int last = -1;
  auto progress = std::chrono::steady_clock::now();
  while (state->accepted.load() < o.messages && std::chrono::steady_clock::now() - begin < std::chrono::minutes(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int now = state->accepted.load();
    if (now != last) {
      last = now;
      progress = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - progress > std::chrono::seconds(30)) {
      break;  // the mailer stopped relaying
    }
  }
  double cpu = CpuSeconds(server.pid) - cpuStart;
  int accepted = state->accepted.load();
  double seconds = double(state->lastMessage.load() - state->firstConnect.load()) / 1e9;
  printf("outbound_relay (%s): %d queued messages of %d bytes for %d domains, %d mailer workers, %ld cores\n",
         tls ? "STARTTLS offered and taken" : "plain SMTP", o.messages, o.size, o.domains, o.workers,
         sysconf(_SC_NPROCESSORS_ONLN));
  printf("  queue written and ZRSmtp started in %.2f s; the sink took %d sessions, at most %d at once\n", queueSeconds,
         state->connections.load(), state->maxSessions.load());
  double rate = seconds > 0 ? accepted / seconds : 0;
  printf("  relayed %d in %.2f s (first connection to last message): %.0f messages/s   (target: 1800/s on 8 cores, "
         "%.2fx the target; baseline: a widely used MTA, about 900/s, %.2fx it)\n",
         accepted, seconds, rate, rate / 1800, rate / 900);
  printf("  mailer CPU %.2f s: %.0f us per message\n", cpu, accepted > 0 ? cpu * 1e6 / accepted : 0.0);
  Stop(server);
  kill(sink, SIGKILL);
  waitpid(sink, nullptr, 0);
  munmap(state, sizeof(SinkState));
  if (tls) {
    unlink(cert.c_str());
    unlink(key.c_str());
    rmdir(cert.substr(0, cert.rfind('/')).c_str());
  }
}

}  // namespace

// Runs this program again inside a private network namespace with the sink's
// address on its loopback device; false when that is not possible here.
bool EnterNamespace(char** argv) {
  if (!getenv("ZR_BENCH_NAMESPACE")) {
    setenv("ZR_BENCH_NAMESPACE", "1", 1);
    std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("-r"), const_cast<char*>("--net"),
                               const_cast<char*>("--")};
    for (char** a = argv; *a; ++a) args.push_back(*a);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    fprintf(stderr, "outbound_relay: cannot run unshare (%s)\n", strerror(errno));
    return false;
  }
  std::string command = std::string("ip link set lo up && ip addr add ") + kSinkAddress + "/32 dev lo";
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "outbound_relay: cannot set up the namespace's addresses\n");
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    int v = atoi(argv[i + 1]);
    if (a == "--messages") o.messages = v;
    else if (a == "--size") o.size = v;
    else if (a == "--domains") o.domains = v;
    else if (a == "--workers") o.workers = v;
    else if (a == "--tls") o.tls = argv[i + 1];
    else {
      fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (o.messages <= 0 || o.domains <= 0 || o.workers <= 0) {
    fprintf(stderr, "counts must be positive\n");
    return 2;
  }
  if (o.tls != "plain" && o.tls != "starttls" && o.tls != "both") {
    fprintf(stderr, "--tls takes plain, starttls or both\n");
    return 2;
  }
  if (!EnterNamespace(argv)) return 2;
  if (o.tls != "starttls") Run(o, false);
  if (o.tls != "plain") Run(o, true);
  return 0;
}
