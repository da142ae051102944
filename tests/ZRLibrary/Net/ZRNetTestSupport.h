// Support of the network-class tests: an input stream fed by a script of
// chunks, connected socket pairs over loopback TCP, test certificates made
// with the openssl tool, and a small TLS peer run by the openssl tool.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ZRStreamIn.h"
#include "ZRStreamOut.h"
#include "ZRTestCertificates.h"
#include "ZRTestSupport.h"

namespace zr::test {

// An input stream whose source hands out the scripted chunks one per read
// (a chunk larger than the room is handed out over several reads), then
// the end result (0: the peer closed).
class ScriptedIn : public ZRStreamIn {
 public:
  explicit ScriptedIn(size_t size, std::deque<std::string> chunks = {}, int endResult = 0)
      : ZRStreamIn(size), chunks_(std::move(chunks)), end_(endResult) {}
  void Push(const std::string& chunk) { chunks_.push_back(chunk); }
  int Reads() const { return reads_; }

  int Read(char* buffer, int size) override {
    ++reads_;
    if (chunks_.empty()) return end_;
    std::string& chunk = chunks_.front();
    size_t n = std::min(chunk.size(), size_t(size));
    memcpy(buffer, chunk.data(), n);
    chunk.erase(0, n);
    if (chunk.empty()) chunks_.pop_front();
    return int(n);
  }
  int ReadFixed(char* buffer, int size) override {
    int total = TakeHeld(buffer, size);
    while (total < size) {
      int n = Read(buffer + total, size - total);
      if (n <= 0) break;
      total += n;
    }
    return total;
  }

 private:
  std::deque<std::string> chunks_;
  int end_;
  int reads_ = 0;
};

// An output stream that records each write.
class RecordingOut : public ZRStreamOut {
 public:
  explicit RecordingOut(size_t size) : ZRStreamOut(size) {}
  std::deque<std::string> writes;
  int Write(const char* data, int size) override {
    writes.emplace_back(data, size_t(size));
    return size;
  }
};

// A listening socket on 127.0.0.1 at a port the kernel picked.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
  LoopbackListener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(fd, 64);
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~LoopbackListener() {
    if (fd >= 0) close(fd);
  }
  int Accept() { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

// A client socket connected to 127.0.0.1:port (from source, when given).
inline int ConnectLoopback(int port, const char* source = nullptr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (source) {
    sockaddr_in s{};
    s.sin_family = AF_INET;
    inet_pton(AF_INET, source, &s.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof(s));
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Two ends of one loopback TCP connection: first the accepted (server) end.
inline std::pair<int, int> TcpPair() {
  LoopbackListener l;
  int client = ConnectLoopback(l.port);
  int server = l.Accept();
  return {server, client};
}

inline void SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += size_t(n);
  }
}

// Reads until the text holds want (or the peer closes, or 5 s pass).
inline std::string ReceiveUntil(int fd, const std::string& want, int timeoutMs = 5000) {
  std::string got;
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  char buf[4096];
  while (got.find(want) == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

}  // namespace zr::test

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include "ZRNetTables.h"

namespace zr::test {

// "openssl s_server" on 127.0.0.1 at a port it picked, serving one client
// at a time; its output is kept (Output() after the client is done).
class OpensslServer {
 public:
  explicit OpensslServer(const std::vector<std::string>& extra) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      std::vector<std::string> args = {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-tlsextdebug"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];  // held open: the server ends at the end of its input
    stdout_ = out[0];
    // "ACCEPT 127.0.0.1:<port>"
    for (int i = 0; i < 200 && port_ == 0; ++i) {
      ReadSome(100);
      size_t at = output_.find("ACCEPT 127.0.0.1:");
      if (at != std::string::npos && output_.find('\n', at) != std::string::npos)
        port_ = atoi(output_.c_str() + at + strlen("ACCEPT 127.0.0.1:"));
    }
  }
  ~OpensslServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
  }
  int Port() const { return port_; }
  // What the server printed so far (waits up to ms for more).
  const std::string& Output(int ms = 500) {
    ReadSome(ms);
    return output_;
  }

 private:
  void ReadSome(int ms) {
    pollfd p{stdout_, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      char buf[4096];
      ssize_t n = read(stdout_, buf, sizeof(buf));
      if (n <= 0) break;
      output_.append(buf, size_t(n));
      ms = 50;
    }
  }
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, port_ = 0;
  std::string output_;
};

// Tables held in memory for the checks, the certificate records and the
// reloads; set for the life of the object.
class FakeTables : public ZRNetTables {
 public:
  FakeTables() { ZRSetNetTables(this); }
  ~FakeTables() override { ZRSetNetTables(nullptr); }
  std::map<std::string, std::string> ranges;
  std::set<std::string> allowed, denied;
  std::map<std::string, BannedRow> banned;
  std::map<std::string, std::string> dnsbl;
  // How long every block-list check takes (a slow list server).
  std::atomic<int> dnsblDelayMs{0};
  // Block-list checks held until so many are under way at once, when
  // dnsblGated (the gate's MostAtOnce: how many were).
  std::atomic<bool> dnsblGated{false};
  Gate dnsblGate;
  std::map<std::string, std::pair<std::string, std::string>> certificates;
  std::vector<int> reloads;
  std::mutex lock;

  std::string RangeActions(const char* address) override {
    auto it = ranges.find(address);
    return it == ranges.end() ? "" : it->second;
  }
  bool IsAllowedHost(const char* address) override { return allowed.count(address) > 0; }
  bool IsDeniedHost(const char* address) override { return denied.count(address) > 0; }
  bool FindBanned(const char* address, BannedRow* row) override {
    std::lock_guard<std::mutex> guard(lock);
    auto it = banned.find(address);
    if (it == banned.end()) return false;
    *row = it->second;
    return true;
  }
  void UpdateBanned(const char* address, const BannedChange& change) override {
    std::lock_guard<std::mutex> guard(lock);
    auto it = banned.find(address);
    BannedRow row = it == banned.end() ? BannedRow{} : it->second;
    if (change(row, it != banned.end())) banned[address] = row;
  }
  bool CheckDnsBL(const char* address, char* report, size_t size) override {
    if (dnsblDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(dnsblDelayMs.load()));
    if (dnsblGated) dnsblGate.Pass();
    auto it = dnsbl.find(address);
    if (it == dnsbl.end()) return false;
    snprintf(report, size, "%s", it->second.c_str());
    return true;
  }
  void RecordCertificate(const char* serial, const char* subject, const char* issuer) override {
    std::lock_guard<std::mutex> guard(lock);
    certificates.emplace(serial, std::make_pair(subject, issuer));
  }
  void ReloadChangedTables(int kind) override {
    std::lock_guard<std::mutex> guard(lock);
    reloads.push_back(kind);
  }
};

}  // namespace zr::test
