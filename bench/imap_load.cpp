// The IMAP session under load: our own load client against ZRPop3 (its
// console form, a separate process with its own installation) on
// loopback.
//
// --clients threads (10), each with its own account whose INBOX starts
// with --keep messages (30) of --size bytes (4 KB), loop for --seconds
// (10) over:
//   LOGIN, SELECT INBOX, FETCH 1:* (FLAGS), FETCH of three messages
//   (ENVELOPE BODY.PEEK[]), STORE +FLAGS (\Seen), SEARCH UNSEEN,
//   STORE +FLAGS (\Deleted) of the first message, EXPUNGE, APPEND of a new
//   message (so the mailbox keeps its size), LOGOUT.
// Run twice: with a login per loop, and with the session kept open (LOGIN
// and SELECT once, the eight commands between them looped). Every APPEND
// is answered only after its file and folder were synced. Prints
// commands/s beside the targets (5,000/s with a login per loop, 12,000/s
// with sessions kept open, on 8 cores), the server's CPU per command and
// the client's CPU.
//
// Options: --clients N, --seconds N, --keep N, --size BYTES,
// --mode login|open|both (default both).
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

#include "ZRBenchSmtp.h"
#include "ZRSys.h"

namespace {

using zrbench::Server;
using zrbench::Stop;
using zrbench::WriteFile;

struct Options {
  int clients = 10;
  int seconds = 10;
  int keep = 30;
  int size = 4096;
  std::string mode = "both";
};

std::string MessageText(int size, int n) {
  std::string text = "From: Load <load@remote.test>\r\nTo: bench@local.test\r\nSubject: load " + std::to_string(n) +
                     "\r\nDate: Mon, 14 Dec 2026 08:00:00 +0000\r\nMessage-ID: <" + std::to_string(n) +
                     "@remote.test>\r\n\r\n";
  std::string line(76, 'x');
  while (int(text.size()) < size) text += line + "\r\n";
  return text;
}

Server Start(const Options& o) {
  Server s = zrbench::MakeHome("zrimapbench");
  WriteFile(s.home + "/Config/ZRPop3Server.ini",
            "[ZRPop3Server]\nPop3 Enable=0\nImap Enable=1\nHttp Enable=0\nImap port=0\n"
            "Pop3 Service IP=127.0.0.1\nMail Debug Enable=0\n");
  WriteFile(s.home + "/Config/ZRSmtpServer.ini", "[ZRSmtpServer]\nSleep On DNS Black List=0\n");
  std::string users;
  for (int c = 0; c < o.clients; ++c) {
    std::string user = "load" + std::to_string(c);
    users += user + "|pw|||||0|0|0\r\n";
    std::string inbox = s.home + "/Pop3Mail/" + user + "/INBOX";
    zr::sys::MakeDirs(inbox, 0770);
    for (int m = 0; m < o.keep; ++m) {
      char file[64];
      snprintf(file, sizeof file, "/20261214000000%09d.in", m + 1);
      WriteFile(inbox + file, MessageText(o.size, m));
    }
  }
  WriteFile(s.home + "/Config/LocalPop3Users.txt", users);
  zrbench::Launch(s, "ZRPop3");
  return s;
}

// A blocking IMAP client connection.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) {
      int one = 1;
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool Ok() const { return fd_ >= 0; }

  // One line with its end; literals announced at its end are read along
  // with the rest of the response line. "" when the connection ended.
  std::string Line() {
    std::string line;
    for (;;) {
      std::string piece;
      if (!RawLine(&piece)) return {};
      line += piece;
      size_t open = piece.rfind('{');
      if (piece.size() < 5 || piece[piece.size() - 3] != '}' || open == std::string::npos) return line;
      size_t n = strtoul(piece.c_str() + open + 1, nullptr, 10);
      if (!Fill(n)) return {};
      line.append(buffer_, 0, n);
      buffer_.erase(0, n);
    }
  }
  // Sends a tagged command and reads to its tagged answer; true on OK.
  bool Command(const std::string& text) {
    std::string tag = "t" + std::to_string(++tags_);
    if (!Send(tag + " " + text + "\r\n")) return false;
    return Answer(tag);
  }
  bool Append(const std::string& mailbox, const std::string& message) {
    std::string tag = "t" + std::to_string(++tags_);
    if (!Send(tag + " APPEND " + mailbox + " {" + std::to_string(message.size()) + "}\r\n")) return false;
    std::string go = Line();
    if (go.empty() || go[0] != '+') return false;
    return Send(message + "\r\n") && Answer(tag);
  }
  bool Send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += size_t(n);
    }
    return true;
  }

 private:
  bool Answer(const std::string& tag) {
    for (;;) {
      std::string line = Line();
      if (line.empty()) return false;
      if (line.compare(0, tag.size() + 1, tag + " ") == 0) return line.compare(tag.size() + 1, 2, "OK") == 0;
    }
  }
  bool Fill(size_t n) {
    while (buffer_.size() < n) {
      char chunk[65536];
      ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      buffer_.append(chunk, size_t(got));
    }
    return true;
  }
  bool RawLine(std::string* out) {
    for (;;) {
      size_t eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        out->assign(buffer_, 0, eol + 1);
        buffer_.erase(0, eol + 1);
        return true;
      }
      if (!Fill(buffer_.size() + 1)) return false;
    }
  }

  int fd_ = -1;
  int tags_ = 0;
  std::string buffer_;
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

// The command kinds of a loop, and the time the clients waited for each.
const char* const kKinds[] = {"LOGIN",  "SELECT",         "FETCH FLAGS", "FETCH BODY", "STORE \\Seen",
                              "SEARCH", "STORE \\Deleted", "EXPUNGE",     "APPEND",     "LOGOUT"};
constexpr int kKindCount = 10;
std::atomic<long> g_waitedUs[kKindCount];
std::atomic<long> g_count[kKindCount];

// Runs one command of a kind, timing it.
template <typename F>
bool Timed(int kind, F run) {
  auto start = std::chrono::steady_clock::now();
  bool ok = run();
  g_waitedUs[kind] += long(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  ++g_count[kind];
  return ok;
}

// The commands between SELECT and LOGOUT; counts each answered one.
bool MailboxCommands(Client& c, int round, const std::string& message, std::atomic<long>* done) {
  int a = 1 + round % 20;
  const std::string commands[] = {
      "FETCH 1:* (FLAGS)",
      "FETCH " + std::to_string(a) + ":" + std::to_string(a + 2) + " (ENVELOPE BODY.PEEK[])",
      "STORE " + std::to_string(a + 1) + " +FLAGS (\\Seen)",
      "SEARCH UNSEEN",
      "STORE 1 +FLAGS (\\Deleted)",
      "EXPUNGE",
  };
  int kind = 2;
  for (const std::string& command : commands) {
    if (!Timed(kind++, [&] { return c.Command(command); })) return false;
    ++*done;
  }
  if (!Timed(8, [&] { return c.Append("INBOX", message); })) return false;
  ++*done;
  return true;
}

struct Result {
  long commands = 0;
  long failures = 0;
  double seconds = 0;
  double serverCpu = 0;
  double clientCpu = 0;
};

Result Run(const Options& o, const Server& server, bool loginPerLoop) {
  for (int k = 0; k < kKindCount; ++k) g_waitedUs[k] = g_count[k] = 0;
  std::atomic<long> done{0}, failed{0};
  std::atomic<bool> stop{false};
  double serverBefore = CpuSeconds(server.pid), clientBefore = OwnCpuSeconds();
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < o.clients; ++t) {
    threads.emplace_back([&, t] {
      std::string user = "load" + std::to_string(t);
      std::string message = MessageText(o.size, 1000 + t);
      int round = 0;
      while (!stop.load()) {
        Client c(server.port);
        if (!c.Ok() || c.Line().compare(0, 4, "* OK") != 0 ||
            !Timed(0, [&] { return c.Command("LOGIN " + user + " pw"); }) ||
            !Timed(1, [&] { return c.Command("SELECT INBOX"); })) {
          ++failed;
          continue;
        }
        done += 2;
        do {
          if (!MailboxCommands(c, round++, message, &done)) {
            ++failed;
            break;
          }
        } while (!loginPerLoop && !stop.load());
        if (Timed(9, [&] { return c.Command("LOGOUT"); })) ++done;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
  stop = true;
  for (auto& t : threads) t.join();
  Result r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.commands = done.load();
  r.failures = failed.load();
  r.serverCpu = CpuSeconds(server.pid) - serverBefore;
  r.clientCpu = OwnCpuSeconds() - clientBefore;
  return r;
}

void Print(const char* what, const Result& r, double target) {
  double rate = r.commands / r.seconds;
  printf("  %s: %ld commands in %.1f s, %ld failed loops\n", what, r.commands, r.seconds, r.failures);
  printf("    %.0f commands/s   (target: %.0f/s on 8 cores, %.2fx the target)\n", rate, target, rate / target);
  if (r.commands > 0)
    printf("    server CPU %.1f us per command, client CPU %.1f us per command\n", 1e6 * r.serverCpu / r.commands,
           1e6 * r.clientCpu / r.commands);
  printf("    mean wait per command (ms):");
  for (int k = 0; k < kKindCount; ++k)
    if (g_count[k] > 0) printf(" %s %.2f;", kKinds[k], g_waitedUs[k] / 1000.0 / double(g_count[k]));
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--clients") o.clients = std::max(1, atoi(value()));
    else if (a == "--seconds") o.seconds = std::max(1, atoi(value()));
    else if (a == "--keep") o.keep = std::max(3, atoi(value()));
    else if (a == "--size") o.size = atoi(value());
    else if (a == "--mode") o.mode = value();
    else {
      fprintf(stderr, "unknown option %s\n", a.c_str());
      return 1;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  Server server = Start(o);
  if (server.port == 0) {
    fprintf(stderr, "ZRPop3 did not start (%s)\n", zrbench::ProgramPath("ZRPop3").c_str());
    Stop(server);
    return 1;
  }
  printf("imap_load: %d clients, %d messages of %d bytes kept per mailbox, %d s per run, %ld cores\n", o.clients,
         o.keep, o.size, o.seconds, sysconf(_SC_NPROCESSORS_ONLN));
  if (o.mode == "login" || o.mode == "both") Print("a login per loop", Run(o, server, true), 5000);
  if (o.mode == "open" || o.mode == "both") Print("sessions kept open", Run(o, server, false), 12000);
  Stop(server);
  return 0;
}
