// Support of the network-class tests: an input stream fed by a script of
// chunks, connected socket pairs over loopback TCP, test certificates made
// with the openssl tool, and a small TLS peer run by the openssl tool.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <utility>

#include "ZRStreamIn.h"
#include "ZRStreamOut.h"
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

// A self-signed certificate and its key for CN=<name> (also a subject
// alternative name) in a new folder; a pass phrase encrypts the key.
struct TestCertificate {
  std::string dir, cert, key;
  explicit TestCertificate(const std::string& name = "localhost", const std::string& passPhrase = "") {
    dir = MakeTempDir("cert");
    cert = dir + "/server.cert";
    key = dir + "/server.key";
    std::vector<std::string> argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048",
                                      "-subj", "/CN=" + name, "-addext", "subjectAltName=DNS:" + name,
                                      "-days", "2", "-keyout", key, "-out", cert};
    if (passPhrase.empty())
      argv.push_back("-nodes");
    else {
      argv.push_back("-passout");
      argv.push_back("pass:" + passPhrase);
    }
    Run(argv, {}, 60000);
  }
};

}  // namespace zr::test
