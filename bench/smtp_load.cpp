// The SMTP server under load: our own load client against ZRSmtp (its
// console form, a separate process with its own installation) on
// loopback.
//
// 1. Messages: --sessions client threads (20) send --messages messages
//    (10,000) of --size bytes (5 KB) to a local user, one connection per
//    message (--per-connection N sends N messages per connection). Every
//    250 is given after the message's files and folder were synced. Every
//    client connects from 127.0.0.1 under the bound on one address's
//    connections as shipped (64): a connection refused for it ("421") is
//    counted. Prints messages/s beside the target (1,800/s on 8 cores) and
//    the baseline (a widely used MTA with equal durability: about 900/s on
//    such a machine), the server's CPU per message and the client's CPU.
// 2. Idle: --idle connections (2,000) greeted and left open while another
//    connection sends one message (the bound on one address's connections
//    lifted); prints whether it got its 250 and the server's resident
//    memory per idle session (target: under 64 KiB).
//
// Options: --sessions N, --messages N, --size BYTES, --per-connection N,
// --idle N, --mode messages|idle|both (default both).
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <memory>
#include <algorithm>

#include "ZRBenchSmtp.h"
#include "ZRSys.h"

namespace {

constexpr const char* kLocalUsers = "bench@local.test|bench|||0||\r\n";

using zrbench::Client;
using zrbench::MessageText;
using zrbench::ProgramPath;
using zrbench::Server;
using zrbench::Stop;

struct Options {
  int sessions = 20;
  int messages = 10000;
  int size = 5 * 1024;
  int perConnection = 1;
  int idle = 2000;
  std::string mode = "both";
};

double CpuSeconds(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return 0;
  char text[1024] = {};
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[n] = 0;
  const char* p = strrchr(text, ')');
  unsigned long user = 0, system = 0;
  if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2) return 0;
  return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long ResidentKiB(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "VmRSS:", 6) == 0) kib = atol(line + 6);
  fclose(f);
  return kib;
}


// One message on an open, greeted connection; true on its 250.
bool SendMessage(Client& c, const std::string& text) {
  return c.Command("MAIL FROM:<load@remote.test>") == 250 && c.Command("RCPT TO:<bench@local.test>") == 250 &&
         c.Command("DATA") == 354 && c.Send(text) && c.Reply() == 250;
}

void RunMessages(const Options& o) {
  Server server = zrbench::Start(kLocalUsers);
  if (server.port == 0) {
    fprintf(stderr, "ZRSmtp did not start (%s)\n", ProgramPath().c_str());
    Stop(server);
    return;
  }
  std::string text = MessageText(o.size);
  std::atomic<int> next{0}, done{0}, failed{0}, refused{0};
  double serverBefore = CpuSeconds(server.pid), clientBefore = OwnCpuSeconds();
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < o.sessions; ++t) {
    threads.emplace_back([&] {
      while (next.load() < o.messages) {
        Client c(server.port);
        int greeting = c.Ok() ? c.Reply() : 0;
        if (greeting == 421) ++refused;
        if (greeting != 220 || c.Command("EHLO load.test") != 250) {
          ++failed;
          continue;
        }
        for (int i = 0; i < o.perConnection; ++i) {
          if (next.fetch_add(1) >= o.messages) break;
          if (SendMessage(c, text))
            ++done;
          else
            ++failed;
        }
        c.Command("QUIT");
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double serverCpu = CpuSeconds(server.pid) - serverBefore, clientCpu = OwnCpuSeconds() - clientBefore;
  int ok = done.load();
  printf("smtp_load messages: %d sessions, %d messages of %d bytes, %d per connection, %ld cores\n", o.sessions,
         o.messages, o.size, o.perConnection, sysconf(_SC_NPROCESSORS_ONLN));
  printf("  accepted %d, failed %d (refused for the bound on one address: %d), %.2f s\n", ok, failed.load(),
         refused.load(), seconds);
  printf("  %.0f messages/s   (target: 1800/s on 8 cores, %.2fx the target; baseline: a widely used MTA with equal "
         "durability, about 900/s, %.2fx the baseline)\n",
         ok / seconds, ok / seconds / 1800, ok / seconds / 900);
  if (ok > 0)
    printf("  server CPU %.3f ms per message, client CPU %.3f ms per message\n", 1000 * serverCpu / ok,
           1000 * clientCpu / ok);
  Stop(server);
}

void RunIdle(const Options& o) {
  Server server = zrbench::Start(kLocalUsers, zrbench::kNoAddressBound);
  if (server.port == 0) {
    fprintf(stderr, "ZRSmtp did not start\n");
    Stop(server);
    return;
  }
  // A first session touches what every session shares.
  {
    Client warm(server.port);
    if (warm.Reply() == 220) {
      warm.Command("EHLO warm");
      warm.Command("QUIT");
    }
  }
  usleep(200000);
  long before = ResidentKiB(server.pid);
  std::vector<std::unique_ptr<Client>> idle;
  int greeted = 0;
  for (int i = 0; i < o.idle; ++i) {
    auto c = std::make_unique<Client>(server.port);
    if (c->Ok() && c->Reply() == 220) ++greeted;
    idle.push_back(std::move(c));
  }
  usleep(500000);
  long after = ResidentKiB(server.pid);
  Client sender(server.port);
  auto start = std::chrono::steady_clock::now();
  bool sent = sender.Reply() == 220 && sender.Command("EHLO load.test") == 250 && SendMessage(sender, MessageText(o.size));
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  printf("smtp_load idle: %d of %d connections greeted and held; one more sends a message: %s in %.1f ms\n", greeted,
         o.idle, sent ? "250" : "FAILED", ms);
  if (greeted > 0)
    printf("  %.1f KiB resident per idle session   (target: under 64 KiB)\n", double(after - before) / greeted);
  idle.clear();
  Stop(server);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--sessions") o.sessions = atoi(value());
    else if (a == "--messages") o.messages = atoi(value());
    else if (a == "--size") o.size = atoi(value());
    else if (a == "--per-connection") o.perConnection = std::max(1, atoi(value()));
    else if (a == "--idle") o.idle = atoi(value());
    else if (a == "--mode") o.mode = value();
    else {
      fprintf(stderr, "unknown option %s\n", a.c_str());
      return 1;
    }
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  signal(SIGPIPE, SIG_IGN);
  if (o.mode == "messages" || o.mode == "both") RunMessages(o);
  if (o.mode == "idle" || o.mode == "both") RunIdle(o);
  return 0;
}
