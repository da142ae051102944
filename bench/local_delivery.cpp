// Local delivery under the receive load: our own load client sends
// --messages messages (10,000) of --size bytes (5 KB) over --sessions
// connections (20; --per-connection messages each, 1) to 100 local
// mailboxes of ZRSmtp (its console form, a separate process with its own
// installation, on loopback); the dispatcher and the mover put them into
// Pop3Mail/<mailbox>/INBOX. Prints the receive rate and the delivery rate
// from the first 250 to the last file in an INBOX, beside the target
// (1,800/s on 8 cores, so delivery keeps up with reception) and the
// baseline (a widely used MTA: about 900/s on such a machine).
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

using zrbench::Client;
using zrbench::MessageText;
using zrbench::ProgramPath;
using zrbench::Server;
using zrbench::Stop;

constexpr int kMailboxes = 100;

struct Options {
  int sessions = 20;
  int messages = 10000;
  int size = 5 * 1024;
  int perConnection = 1;
};

// One message to a mailbox on an open, greeted connection; true on its 250.
bool SendMessage(Client& c, const std::string& text, int mailbox) {
  char rcpt[64];
  snprintf(rcpt, sizeof rcpt, "RCPT TO:<user%03d@local.test>", mailbox);
  return c.Command("MAIL FROM:<load@remote.test>") == 250 && c.Command(rcpt) == 250 && c.Command("DATA") == 354 &&
         c.Send(text) && c.Reply() == 250;
}

// The messages in the 100 INBOXes.
int Delivered(const std::string& home) {
  int count = 0;
  for (int i = 0; i < kMailboxes; ++i) {
    char folder[64];
    snprintf(folder, sizeof folder, "/Pop3Mail/user%03d/INBOX", i);
    DIR* d = opendir((home + folder).c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      size_t n = strlen(e->d_name);
      if (e->d_name[0] != '.' && n > 3 && strcmp(e->d_name + n - 3, ".in") == 0) ++count;
    }
    closedir(d);
  }
  return count;
}

// A row for each of the mailboxes user000 .. user099.
std::string LocalUsers() {
  std::string users;
  for (int i = 0; i < kMailboxes; ++i) {
    char row[96];
    snprintf(row, sizeof row, "user%03d@local.test|user%03d|||1||\r\n", i, i);
    users += row;
  }
  return users;
}

void Run(const Options& o) {
  Server server = zrbench::Start(LocalUsers());
  if (server.port == 0) {
    fprintf(stderr, "ZRSmtp did not start (%s)\n", ProgramPath().c_str());
    Stop(server);
    return;
  }
  std::string text = MessageText(o.size);
  std::atomic<int> next{0}, done{0}, failed{0};
  std::atomic<bool> first{false};
  auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point firstReply = start;
  std::vector<std::thread> threads;
  for (int t = 0; t < o.sessions; ++t) {
    threads.emplace_back([&] {
      while (next.load() < o.messages) {
        Client c(server.port);
        if (!c.Ok() || c.Reply() != 220 || c.Command("EHLO load.test") != 250) {
          ++failed;
          continue;
        }
        for (int i = 0; i < o.perConnection; ++i) {
          int n = next.fetch_add(1);
          if (n >= o.messages) break;
          if (SendMessage(c, text, n % kMailboxes)) {
            if (!first.exchange(true)) firstReply = std::chrono::steady_clock::now();
            ++done;
          } else {
            ++failed;
          }
        }
        c.Command("QUIT");
      }
    });
  }
  for (auto& t : threads) t.join();
  auto received = std::chrono::steady_clock::now();
  int ok = done.load();
  // The last message in an INBOX (at most 10 minutes).
  int delivered = 0;
  auto last = received;
  while (std::chrono::steady_clock::now() - received < std::chrono::minutes(10)) {
    delivered = Delivered(server.home);
    last = std::chrono::steady_clock::now();
    if (delivered >= ok) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  double receiveSeconds = std::chrono::duration<double>(received - start).count();
  double deliverySeconds = std::chrono::duration<double>(last - firstReply).count();
  printf("local_delivery: %d sessions, %d messages of %d bytes to %d mailboxes, %d per connection, %ld cores\n",
         o.sessions, o.messages, o.size, kMailboxes, o.perConnection, sysconf(_SC_NPROCESSORS_ONLN));
  printf("  accepted %d, failed %d; received in %.2f s (%.0f messages/s)\n", ok, failed.load(), receiveSeconds,
         ok / receiveSeconds);
  double rate = delivered / deliverySeconds;
  printf("  in the INBOXes %d; first 250 to last INBOX file %.2f s: %.0f messages/s   (target: 1800/s on 8 cores, "
         "%.2fx the target, at least the receive rate: %.2fx it; baseline: a widely used MTA, about 900/s, %.2fx it)\n",
         delivered, deliverySeconds, rate, rate / 1800, rate / (ok / receiveSeconds), rate / 900);
  Stop(server);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    int v = atoi(argv[i + 1]);
    if (a == "--sessions") o.sessions = v;
    else if (a == "--messages") o.messages = v;
    else if (a == "--size") o.size = v;
    else if (a == "--per-connection") o.perConnection = v;
    else {
      fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  Run(o);
  return 0;
}
