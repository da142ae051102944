// The IMAP session under load: our own load client against ZRPop3 (its
// console form, a separate process with its own installation) on
// loopback, beside a Dovecot (package dovecot-imapd) started on loopback
// in the same run with the same accounts and messages (a passwd-file and
// Maildirs in a private folder), so every figure stands beside Dovecot's
// on the same machine at the same moment.
//
// Modes (--mode, default all; several may be joined with commas):
//   login, open: --clients threads (10), each with its own account whose
//     INBOX starts with --keep messages (30) of --size bytes (4 KB), loop
//     for --seconds (10) over LOGIN, SELECT INBOX, FETCH 1:* (FLAGS),
//     FETCH of three messages (ENVELOPE BODY.PEEK[]), STORE +FLAGS
//     (\Seen), SEARCH UNSEEN, STORE +FLAGS (\Deleted) of the first
//     message, EXPUNGE, APPEND of a new message (so the mailbox keeps its
//     size), LOGOUT; with a login per loop (login) or the session kept
//     open (open: LOGIN and SELECT once, the commands between looped).
//   stress: imaptest's stress run: every client on ONE mailbox (of --keep
//     messages, or --shared when given: the folder of 6,000 messages a
//     mail user reads every day), its
//     default command mix and pacing (per loop, each with its chance:
//     LIST 50%, STATUS 50%, SELECT, FETCH of a range (UID FLAGS
//     RFC822.SIZE ENVELOPE), FETCH of one message's BODY.PEEK[], SEARCH
//     50%, STORE of random flags 50%, STORE \Deleted once the mailbox
//     holds more than --keep messages, EXPUNGE, APPEND sent as imaptest
//     does: the command line, a wait for "+", then the literal; LOGOUT
//     with a login per loop), run with sessions kept open and with a login
//     per loop. Each client follows what it was told (EXISTS, EXPUNGE) and
//     counts protocol errors as imaptest does: BAD, a NO other than for a
//     message another session removed, an EXPUNGE answered NO, an
//     untagged EXPUNGE during FETCH, STORE or SEARCH, an EXPUNGE or FETCH
//     of a number the client was never told of. APPEND's median wait.
//   select: 10 clients SELECT an unchanged INBOX of 10,000 messages again
//     and again (SELECTs per second), against a warm Dovecot.
//   fetch: 10 clients FETCH 1:* (FLAGS RFC822.SIZE ENVELOPE) of an INBOX
//     of 1,000 messages (FETCHes per second).
// Ours runs with the settings it ships with (session transcripts on);
// both servers have every mailbox selected once before the first measure
// (Dovecot builds its indexes then: a warm Dovecot). Prints each figure,
// Dovecot's, and the ratio beside the target ratio, with the load average
// the run met; the server's CPU per command.
//
// Each case runs ours and Dovecot --rounds times in turn (2; which one goes
// first alternates), and gives each round's ratio and their median: the
// machine's load moves, and a ratio compares two runs next to each other.
//
// With transcripts on, the last lines give how many transcript files the
// run left, their total size and the largest beside the per-file cap
// ("Mail Debug Maximum Size", 16 MiB as shipped).
//
// Options: --clients N, --seconds N, --keep N, --shared N, --size BYTES, --mode LIST, --rounds N,
// --no-dovecot (ours alone, beside the fixed targets), --no-transcripts
// (ours with "Mail Debug Enable" 0), --dovecot-profile default|fast
// (fast: Dovecot without fsync, looking at a Maildir only when it changed).
#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <random>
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

using zrbench::WriteFile;

struct Options {
  int clients = 10;
  int seconds = 10;
  int keep = 30;
  int shared = 0;  // messages of the stress mailbox; 0: keep
  int size = 4096;
  std::string mode = "all";
  bool dovecot = true;
  bool transcripts = true;
  int rounds = 2;
  bool fastDovecot = false;  // Dovecot tuned for speed (--dovecot-profile fast)
};

constexpr const char* kDovecot = "/usr/sbin/dovecot";
constexpr int kSelectMessages = 10000;
constexpr int kFetchMessages = 1000;

std::string MessageText(int size, int n) {
  std::string text = "From: Load <load@remote.test>\r\nTo: bench@local.test\r\nSubject: load " + std::to_string(n) +
                     "\r\nDate: Mon, 14 Dec 2026 08:00:00 +0000\r\nMessage-ID: <" + std::to_string(n) +
                     "@remote.test>\r\n\r\n";
  std::string line(76, 'x');
  while (int(text.size()) < size) text += line + "\r\n";
  return text;
}

// The accounts of a run: name and the messages its INBOX starts with.
struct Account {
  std::string name;
  int messages;
};

bool Wanted(const std::string& modes, const char* mode);

// Only the mailboxes the modes of the run use are filled.
std::vector<Account> Accounts(const Options& o) {
  std::vector<Account> accounts;
  bool own = Wanted(o.mode, "login") || Wanted(o.mode, "open");
  for (int c = 0; c < o.clients; ++c) accounts.push_back({"load" + std::to_string(c), own ? o.keep : 0});
  accounts.push_back({"shared", Wanted(o.mode, "stress") ? (o.shared ? o.shared : o.keep) : 0});
  accounts.push_back({"big10k", Wanted(o.mode, "select") ? kSelectMessages : 0});
  accounts.push_back({"big1k", Wanted(o.mode, "fetch") ? kFetchMessages : 0});
  return accounts;
}

// A server under test: ours or Dovecot.
struct Target {
  std::string name;
  zrbench::Server server;
  bool dovecot = false;
};

Target StartOurs(const Options& o) {
  Target t;
  t.name = "ZRPop3";
  t.server = zrbench::MakeHome("zrimapbench");
  const std::string& home = t.server.home;
  WriteFile(home + "/Config/ZRPop3Server.ini",
            std::string("[ZRPop3Server]\nPop3 Enable=0\nImap Enable=1\nHttp Enable=0\nImap port=0\n"
                        "Pop3 Service IP=127.0.0.1\n") +
                (o.transcripts ? "" : "Mail Debug Enable=0\n"));
  WriteFile(home + "/Config/ZRSmtpServer.ini", "[ZRSmtpServer]\nSleep On DNS Black List=0\n");
  std::string users;
  for (const Account& a : Accounts(o)) {
    users += a.name + "|pw|||||0|0|0\r\n";
    std::string inbox = home + "/Pop3Mail/" + a.name + "/INBOX";
    zr::sys::MakeDirs(inbox, 0770);
    for (int m = 0; m < a.messages; ++m) {
      char file[64];
      snprintf(file, sizeof file, "/20261214000000%09d.in", m + 1);
      WriteFile(inbox + file, MessageText(o.size, m));
    }
  }
  WriteFile(home + "/Config/LocalPop3Users.txt", users);
  zrbench::Launch(t.server, "ZRPop3");
  return t;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool Listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Dovecot with the same accounts in Maildirs, in a private folder, as
// "nobody"; its high-performance login mode (one login process serves
// many connections), nothing else tuned. pid -1 when it cannot run here.
Target StartDovecot(const Options& o) {
  Target t;
  t.name = "Dovecot";
  t.dovecot = true;
  if (access(kDovecot, X_OK) != 0 || geteuid() != 0) return t;
  struct passwd* nobody = getpwnam("nobody");
  if (!nobody) return t;
  t.server = zrbench::MakeHome("zrimapdove");
  const std::string& root = t.server.home;
  chmod(root.c_str(), 0755);
  std::string passwd;
  for (const Account& a : Accounts(o)) {
    passwd += a.name + ":{PLAIN}pw::::::\n";
    std::string maildir = root + "/home/" + a.name + "/Maildir";
    for (const char* sub : {"/cur", "/new", "/tmp"}) zr::sys::MakeDirs(maildir + sub, 0770);
    for (int m = 0; m < a.messages; ++m) {
      char file[96];
      snprintf(file, sizeof file, "/cur/1800000000.M%dP1.bench,S=%d:2,", m + 1, int(MessageText(o.size, m).size()));
      WriteFile(maildir + file, MessageText(o.size, m));
    }
  }
  WriteFile(root + "/passwd", passwd);
  // Folders changed an hour ago, as a mailbox at rest is: Dovecot looks
  // again at a Maildir whose folders changed within the last moments.
  std::string chown = "chown -R nobody: '" + root + "/home' && find '" + root +
                      "/home' -type d -exec touch -d '-1 hour' {} +";
  if (system(chown.c_str()) != 0) return t;
  t.server.port = FreePort();
  std::string conf = root + "/dovecot.conf";
  WriteFile(conf, "protocols = imap\nlisten = 127.0.0.1\nbase_dir = " + root + "/run\nstate_dir = " + root +
                      "/state\nlog_path = " + root + "/dovecot.log\nssl = no\ndisable_plaintext_auth = no\n"
                      "auth_mechanisms = plain login\nmail_location = maildir:~/Maildir\n" +
                      // Tuned for speed as its performance advice has it for a Maildir
                      // server: no fsync, folders looked at only when they changed.
                      std::string(o.fastDovecot ? "mail_fsync = never\nmaildir_very_dirty_syncs = yes\n"
                                                  "maildir_stat_dirs = no\nmail_cache_min_mail_count = 0\n"
                                                : "") +
                      // Ten clients of one account with logins in flight.
                      "protocol imap {\n  mail_max_userip_connections = 1000\n}\n"
                      "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + root + "/passwd\n}\n"
                      "userdb {\n  driver = static\n  args = uid=" + std::to_string(nobody->pw_uid) +
                      " gid=" + std::to_string(nobody->pw_gid) + " home=" + root + "/home/%u\n}\n"
                      "service imap-login {\n  service_count = 0\n  process_min_avail = 4\n"
                      "  inet_listener imap {\n    address = 127.0.0.1\n    port = " +
                      std::to_string(t.server.port) + "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n");
  t.server.pid = fork();
  if (t.server.pid == 0) {
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execl(kDovecot, kDovecot, "-F", "-c", conf.c_str(), nullptr);
    _exit(127);
  }
  for (int i = 0; i < 200 && !Listening(t.server.port); ++i) usleep(50000);
  if (!Listening(t.server.port)) t.server.port = 0;
  return t;
}

void StopTarget(Target& t) {
  if (t.server.home.empty()) return;
  zrbench::Stop(t.server);
}

// CPU seconds of a process, and of its session's other processes and
// waited children (Dovecot's processes all stand in the session it leads).
double CpuOf(pid_t pid, bool session) {
  double total = 0;
  auto add = [&](pid_t p, bool children) {
    std::string path = "/proc/" + std::to_string(p) + "/stat";
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return -1;
    char text[1024] = {};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = 0;
    const char* at = strrchr(text, ')');
    int sid = 0;
    unsigned long user = 0, system = 0;
    long cuser = 0, csystem = 0;
    if (!at || sscanf(at + 2, "%*c %*d %*d %d %*d %*d %*u %*u %*u %*u %*u %lu %lu %ld %ld", &sid, &user, &system,
                      &cuser, &csystem) != 5)
      return -1;
    if (session && sid != pid) return sid;
    total += double(user + system + (children ? cuser + csystem : 0)) / double(sysconf(_SC_CLK_TCK));
    return sid;
  };
  add(pid, true);
  if (!session) return total;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      pid_t p = atoi(e->d_name);
      if (p > 0 && p != pid) add(p, false);
    }
    closedir(d);
  }
  return total;
}

double LoadAverage() {
  double load = 0;
  FILE* f = fopen("/proc/loadavg", "r");
  if (f) {
    if (fscanf(f, "%lf", &load) != 1) load = 0;
    fclose(f);
  }
  return load;
}

// The session transcripts ours left in its log folder: none may pass the
// cap it ships with, however long the run.
void PrintTranscripts(const Target& ours) {
  constexpr long long kCap = 16LL << 20;
  std::string folder = ours.server.home + "/Pop3Log";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  long long files = 0, total = 0, largest = 0;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
    struct stat st {};
    if (stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ++files;
    total += st.st_size;
    largest = std::max<long long>(largest, st.st_size);
  }
  closedir(dir);
  printf("transcripts left by ZRPop3: %lld files, %.1f MB in all, the largest %lld bytes (cap %lld: %s)\n", files,
         double(total) / 1e6, largest, kCap, largest <= kCap ? "kept" : "PASSED");
}

// What the protocol checks of a run found.
struct Faults {
  std::atomic<long> count{0};
  std::mutex lock;
  std::vector<std::string> first;  // a few, for the report
  void Add(const std::string& what) {
    ++count;
    std::lock_guard<std::mutex> guard(lock);
    if (first.size() < 5) first.push_back(what);
  }
};

// A blocking IMAP client connection that follows what it was told (EXISTS
// less EXPUNGE) and checks the untagged responses it gets.
class Client {
 public:
  explicit Client(int port, Faults* faults = nullptr) : faults_(faults) {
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
  long Exists() const { return exists_; }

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
  // A refusal for a message another session removed is no fault.
  bool Command(const std::string& text) {
    std::string tag = "t" + std::to_string(++tags_);
    if (!Send(tag + " " + text + "\r\n")) return false;
    return Answer(tag, text);
  }
  bool Append(const std::string& mailbox, const std::string& message) {
    std::string tag = "t" + std::to_string(++tags_);
    std::string text = "APPEND " + mailbox;
    if (!Send(tag + " " + text + " {" + std::to_string(message.size()) + "}\r\n")) return false;
    std::string go = Line();
    if (go.empty() || go[0] != '+') return false;
    return Send(message + "\r\n") && Answer(tag, text);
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
  void Fault(const std::string& command, const std::string& line, const char* what) {
    if (!faults_) return;
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    faults_->Add(std::string(what) + ": " + command + " -> " + text.substr(0, 120));
  }
  void Untagged(const std::string& command, const std::string& line) {
    char kind[16] = {};
    long n = 0;
    if (sscanf(line.c_str(), "* %ld %15s", &n, kind) != 2) return;
    std::string verb = command.substr(0, command.find(' '));
    if (strcmp(kind, "EXISTS") == 0) {
      if (n < exists_) Fault(command, line, "EXISTS went down");
      exists_ = n;
    } else if (strcmp(kind, "EXPUNGE") == 0) {
      if (verb == "FETCH" || verb == "STORE" || verb == "SEARCH") Fault(command, line, "EXPUNGE during FETCH, STORE or SEARCH");
      if (n < 1 || n > exists_) Fault(command, line, "EXPUNGE of a message never told of");
      --exists_;
    } else if (strcmp(kind, "FETCH") == 0 && (n < 1 || n > exists_)) {
      Fault(command, line, "FETCH of a message never told of");
    }
  }
  bool Answer(const std::string& tag, const std::string& command) {
    for (;;) {
      std::string line = Line();
      if (line.empty()) return false;
      if (line.compare(0, tag.size() + 1, tag + " ") != 0) {
        if (line[0] == '*') Untagged(command, line);
        continue;
      }
      bool ok = line.compare(tag.size() + 1, 2, "OK") == 0;
      if (!ok && !(line.compare(tag.size() + 1, 2, "NO") == 0 && line.find("EXPUNGEISSUED") != std::string::npos &&
                   command.compare(0, 7, "EXPUNGE") != 0))
        Fault(command, line, "refused");
      return ok || line.find("EXPUNGEISSUED") != std::string::npos;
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
  long exists_ = 0;
  Faults* faults_;
  std::string buffer_;
};

// The command kinds of a run, and the time the clients waited for each.
const char* const kKinds[] = {"LOGIN", "SELECT", "FETCH FLAGS", "FETCH BODY", "STORE \\Seen", "SEARCH",
                              "STORE \\Deleted", "EXPUNGE", "APPEND", "LOGOUT", "LIST", "STATUS"};
constexpr int kKindCount = 12;
enum Kind { kLogin, kSelect, kFetch, kFetchBody, kStore, kSearch, kDelete, kExpunge, kAppend, kLogout, kList, kStatus };

struct Run {
  std::atomic<long> done{0};
  std::atomic<long> failed{0};
  std::atomic<long> waitedUs[kKindCount] = {};
  std::atomic<long> count[kKindCount] = {};
  std::mutex appendLock;
  std::vector<long> appendUs;
  std::atomic<long> longestUs[kKindCount] = {};
  std::atomic<long> overSecond{0};
  std::mutex stallLock;
  std::vector<std::string> stalls;
  Faults faults;

  template <typename F>
  bool Timed(int kind, F run) {
    auto start = std::chrono::steady_clock::now();
    bool ok = run();
    long us = long(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    waitedUs[kind] += us;
    ++count[kind];
    for (long was = longestUs[kind].load(); us > was && !longestUs[kind].compare_exchange_weak(was, us);) {
    }
    if (us > 1000000) ++overSecond;
    if (us > 3000000) {
      std::lock_guard<std::mutex> guard(stallLock);
      char line[96];
      snprintf(line, sizeof line, "stalled for %.1f s in %s", us / 1e6, kKinds[kind]);
      stalls.push_back(line);
    }
    if (kind == kAppend) {
      std::lock_guard<std::mutex> guard(appendLock);
      appendUs.push_back(us);
    }
    if (ok) ++done;
    return ok;
  }
  double MedianAppendMs() {
    std::lock_guard<std::mutex> guard(appendLock);
    if (appendUs.empty()) return 0;
    std::nth_element(appendUs.begin(), appendUs.begin() + long(appendUs.size() / 2), appendUs.end());
    return appendUs[appendUs.size() / 2] / 1000.0;
  }
};

// The own-mailbox loop: the commands between SELECT and LOGOUT.
bool OwnMailboxCommands(Run& run, Client& c, int round, const std::string& message) {
  int a = 1 + round % 20;
  const std::pair<int, std::string> commands[] = {
      {kFetch, "FETCH 1:* (FLAGS)"},
      {kFetchBody, "FETCH " + std::to_string(a) + ":" + std::to_string(a + 2) + " (ENVELOPE BODY.PEEK[])"},
      {kStore, "STORE " + std::to_string(a + 1) + " +FLAGS (\\Seen)"},
      {kSearch, "SEARCH UNSEEN"},
      {kDelete, "STORE 1 +FLAGS (\\Deleted)"},
      {kExpunge, "EXPUNGE"},
  };
  for (const auto& [kind, command] : commands)
    if (!run.Timed(kind, [&] { return c.Command(command); })) return false;
  return run.Timed(kAppend, [&] { return c.Append("INBOX", message); });
}

// imaptest's stress loop on the shared mailbox.
bool StressCommands(Run& run, Client& c, std::mt19937& random, const std::string& message, int keep) {
  auto chance = [&](int percent) { return int(random() % 100) < percent; };
  auto pick = [&]() { return 1 + long(random() % uint32_t(std::max<long>(1, c.Exists()))); };
  if (chance(50) && !run.Timed(kList, [&] { return c.Command("LIST \"\" *"); })) return false;
  if (chance(50) && !run.Timed(kStatus, [&] { return c.Command("STATUS INBOX (MESSAGES UNSEEN UIDNEXT)"); }))
    return false;
  if (c.Exists() > 0) {
    long from = pick(), to = std::min(c.Exists(), from + long(random() % 10));
    std::string range = std::to_string(from) + ":" + std::to_string(to);
    if (!run.Timed(kFetch, [&] { return c.Command("FETCH " + range + " (UID FLAGS RFC822.SIZE ENVELOPE)"); }))
      return false;
  }
  if (c.Exists() > 0 &&
      !run.Timed(kFetchBody, [&] { return c.Command("FETCH " + std::to_string(pick()) + " (BODY.PEEK[])"); }))
    return false;
  if (chance(50) && !run.Timed(kSearch, [&] { return c.Command("SEARCH UNSEEN"); })) return false;
  if (chance(50) && c.Exists() > 0) {
    static const char* const kFlags[] = {"\\Seen", "\\Flagged", "\\Answered", "\\Seen \\Flagged", "\\Draft"};
    std::string command = "STORE " + std::to_string(pick()) + (chance(50) ? " +FLAGS (" : " -FLAGS (") +
                          kFlags[random() % 5] + ")";
    if (!run.Timed(kStore, [&] { return c.Command(command); })) return false;
  }
  if (c.Exists() > keep &&
      !run.Timed(kDelete, [&] { return c.Command("STORE " + std::to_string(pick()) + " +FLAGS (\\Deleted)"); }))
    return false;
  if (!run.Timed(kExpunge, [&] { return c.Command("EXPUNGE"); })) return false;
  return run.Timed(kAppend, [&] { return c.Append("INBOX", message); });
}

enum class Loop { kOwnLogin, kOwnOpen, kStressOpen, kStressLogin, kSelect, kFetch };

struct Result {
  long commands = 0;
  long failures = 0;
  double seconds = 0;
  double serverCpu = 0;
  double appendMs = 0;
  long faults = 0;
  std::vector<std::string> firstFaults;
  std::string waits;
  std::string longest;
  long overSecond = 0;
  std::vector<std::string> stalls;
};

Result Measure(const Options& o, const Target& target, Loop loop) {
  Run run;
  std::atomic<bool> stop{false};
  double cpuBefore = CpuOf(target.server.pid, target.dovecot);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < o.clients; ++t) {
    threads.emplace_back([&, t] {
      std::string user = loop == Loop::kSelect  ? "big10k"
                         : loop == Loop::kFetch ? "big1k"
                         : (loop == Loop::kStressOpen || loop == Loop::kStressLogin) ? "shared"
                                                                                       : "load" + std::to_string(t);
      bool stress = loop == Loop::kStressOpen || loop == Loop::kStressLogin;
      bool perLoop = loop == Loop::kOwnLogin || loop == Loop::kStressLogin;
      std::string message = MessageText(o.size, 1000 + t);
      std::mt19937 random(uint32_t(t * 7919 + 1));
      int round = 0;
      while (!stop.load()) {
        Client c(target.server.port, stress ? &run.faults : nullptr);
        if (!c.Ok() || c.Line().compare(0, 4, "* OK") != 0 ||
            !run.Timed(kLogin, [&] { return c.Command("LOGIN " + user + " pw"); }) ||
            !run.Timed(kSelect, [&] { return c.Command("SELECT INBOX"); })) {
          ++run.failed;
          continue;
        }
        do {
          bool ok = true;
          switch (loop) {
            case Loop::kSelect: ok = run.Timed(kSelect, [&] { return c.Command("SELECT INBOX"); }); break;
            case Loop::kFetch:
              ok = run.Timed(kFetch, [&] { return c.Command("FETCH 1:* (FLAGS RFC822.SIZE ENVELOPE)"); });
              break;
            case Loop::kOwnLogin:
            case Loop::kOwnOpen: ok = OwnMailboxCommands(run, c, round++, message); break;
            case Loop::kStressOpen:
            case Loop::kStressLogin: ok = StressCommands(run, c, random, message, o.keep); break;
          }
          if (!ok) {
            ++run.failed;
            break;
          }
        } while (!perLoop && !stop.load());
        run.Timed(kLogout, [&] { return c.Command("LOGOUT"); });
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
  stop = true;
  for (auto& t : threads) t.join();
  Result r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.commands = run.done.load();
  r.failures = run.failed.load();
  r.serverCpu = CpuOf(target.server.pid, target.dovecot) - cpuBefore;
  r.appendMs = run.MedianAppendMs();
  r.faults = run.faults.count.load();
  r.firstFaults = run.faults.first;
  char text[64];
  for (int k = 0; k < kKindCount; ++k) {
    if (run.count[k] == 0) continue;
    snprintf(text, sizeof text, " %s %.2f;", kKinds[k], run.waitedUs[k] / 1000.0 / double(run.count[k]));
    r.waits += text;
    snprintf(text, sizeof text, " %s %.0f;", kKinds[k], run.longestUs[k] / 1000.0);
    r.longest += text;
  }
  r.overSecond = run.overSecond.load();
  r.stalls = run.stalls;
  return r;
}

// Every mailbox of the run logged in to and selected once, as a server at
// work has them.
void Warm(const Options& o, const Target& target) {
  if (target.server.port == 0) return;
  for (const Account& a : Accounts(o)) {
    if (a.messages == 0) continue;
    Client c(target.server.port);
    if (!c.Ok() || c.Line().empty()) continue;
    c.Command("LOGIN " + a.name + " pw") && c.Command("SELECT INBOX") && c.Command("FETCH 1:* (FLAGS)");
    c.Command("LOGOUT");
  }
}

void PrintResult(const Target& target, const Result& r, Loop loop, double fixedTarget, const char* unit) {
  double rate = r.commands / r.seconds;
  printf("  %-8s %9.0f %s", target.name.c_str(), rate, unit);
  if (!target.dovecot) printf(" (%.2fx the fixed target of %.0f on 8 cores)", rate / fixedTarget, fixedTarget);
  printf("\n           %ld failed loops, server CPU %.1f us per command\n", r.failures,
         r.commands ? 1e6 * r.serverCpu / double(r.commands) : 0.0);
  printf("           mean wait per command (ms):%s\n", r.waits.c_str());
  printf("           longest wait (ms):%s\n", r.longest.c_str());
  printf("           %ld commands waited over 1 s; %zu stalled lines\n", r.overSecond, r.stalls.size());
  for (size_t i = 0; i < r.stalls.size() && i < 5; ++i) printf("             %s\n", r.stalls[i].c_str());
  if (r.appendMs > 0) printf("           APPEND median %.2f ms\n", r.appendMs);
  if (loop == Loop::kStressOpen || loop == Loop::kStressLogin) {
    printf("           protocol errors: %ld\n", r.faults);
    for (const std::string& f : r.firstFaults) printf("             %s\n", f.c_str());
  }
}

// One case: ours and Dovecot's, --rounds times in turn (so each ratio
// compares two runs next to each other on a machine whose load moves),
// each round's ratio and their median beside the target.
void Case(const Options& o, Target& ours, Target& dovecot, const char* what, Loop loop, const char* unit,
          double targetRatio, double fixedTarget) {
  printf("\n%s\n", what);
  std::vector<double> ratios;
  for (int round = 1; round <= o.rounds; ++round) {
    printf(" round %d (load average %.1f at its start)\n", round, LoadAverage());
    // The first of the two alternates from round to round.
    bool theirsFirst = dovecot.server.port != 0 && round % 2 == 0;
    Result theirs;
    if (theirsFirst) theirs = Measure(o, dovecot, loop);
    Result mine = Measure(o, ours, loop);
    PrintResult(ours, mine, loop, fixedTarget, unit);
    if (dovecot.server.port == 0) continue;
    if (!theirsFirst) theirs = Measure(o, dovecot, loop);
    PrintResult(dovecot, theirs, loop, fixedTarget, unit);
    double theirRate = theirs.commands / theirs.seconds;
    ratios.push_back(theirRate > 0 ? (mine.commands / mine.seconds) / theirRate : 0);
    printf("  round %d ratio %.2fx Dovecot\n", round, ratios.back());
  }
  if (ratios.empty()) {
    printf("  (no Dovecot here: the fixed target of %.0f %s on 8 cores)\n", fixedTarget, unit);
    return;
  }
  std::string each;
  for (double r : ratios) {
    char text[16];
    snprintf(text, sizeof text, "%.2f", r);
    each += (each.empty() ? "" : ", ") + std::string(text);
  }
  std::vector<double> sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                    : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
  printf("  ratio %.2fx Dovecot, the median of the rounds' %s (target: at least %.1fx)\n", median, each.c_str(),
         targetRatio);
}

bool Wanted(const std::string& modes, const char* mode) {
  std::string list = "," + modes + ",";
  return list.find(",all,") != std::string::npos || list.find("," + std::string(mode) + ",") != std::string::npos;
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
    else if (a == "--shared") o.shared = std::max(0, atoi(value()));
    else if (a == "--size") o.size = atoi(value());
    else if (a == "--mode") o.mode = value();
    else if (a == "--rounds") o.rounds = std::max(1, atoi(value()));
    else if (a == "--no-dovecot") o.dovecot = false;
    else if (a == "--no-transcripts") o.transcripts = false;
    else if (a == "--dovecot-profile") o.fastDovecot = std::string(value()) == "fast";
    else {
      fprintf(stderr, "unknown option %s\n", a.c_str());
      return 1;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  Target ours = StartOurs(o);
  if (ours.server.port == 0) {
    fprintf(stderr, "ZRPop3 did not start (%s)\n", zrbench::ProgramPath("ZRPop3").c_str());
    StopTarget(ours);
    return 1;
  }
  Target dovecot = o.dovecot ? StartDovecot(o) : Target();
  printf("imap_load: %d clients, %d messages of %d bytes kept per mailbox, %d s per run, %d rounds, %ld cores, "
         "load average %.1f\n",
         o.clients, o.keep, o.size, o.seconds, o.rounds, sysconf(_SC_NPROCESSORS_ONLN), LoadAverage());
  if (!o.dovecot)
    printf("Dovecot left out (--no-dovecot): fixed targets only\n");
  else if (dovecot.server.port == 0)
    printf("Dovecot not started (needs %s and root): fixed targets only\n", kDovecot);
  printf("ZRPop3 with session transcripts %s; Dovecot's %s profile\n", o.transcripts ? "on, as shipped" : "off",
         o.fastDovecot ? "fast" : "default");
  Warm(o, ours);
  Warm(o, dovecot);
  if (Wanted(o.mode, "login")) Case(o, ours, dovecot, "own mailboxes, a login per loop", Loop::kOwnLogin, "commands/s", 1.0, 5000);
  if (Wanted(o.mode, "open")) Case(o, ours, dovecot, "own mailboxes, sessions kept open", Loop::kOwnOpen, "commands/s", 1.0, 12000);
  if (Wanted(o.mode, "stress")) {
    Case(o, ours, dovecot, "imaptest stress, one mailbox, sessions kept open", Loop::kStressOpen, "commands/s", 1.0, 6300);
    Case(o, ours, dovecot, "imaptest stress, one mailbox, a login per loop", Loop::kStressLogin, "commands/s", 1.5, 3600);
  }
  if (Wanted(o.mode, "select"))
    Case(o, ours, dovecot, "SELECT of an unchanged INBOX of 10,000 messages", Loop::kSelect, "commands/s", 1.0, 10000);
  if (Wanted(o.mode, "fetch"))
    Case(o, ours, dovecot, "FETCH 1:* (FLAGS RFC822.SIZE ENVELOPE) of an INBOX of 1,000 messages", Loop::kFetch,
         "commands/s", 1.0, 660);
  StopTarget(dovecot);
  if (o.transcripts) PrintTranscripts(ours);
  StopTarget(ours);
  return 0;
}
