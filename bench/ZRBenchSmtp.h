// What the SMTP benchmarks share (and the launcher the other programs'
// benchmarks use): ZRSmtp started in its console form on a
// loopback port with an installation of its own (a temporary ZR_HOME and
// ZR_SYSROOT, its LocalUsers.txt and extra settings given, its folders
// filled by the caller before the start), stopped and removed again; a
// blocking SMTP client; a message of a given size.
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ZRSys.h"

namespace zrbench {

struct Server {
  pid_t pid = -1;
  int port = 0;
  std::string home;
};

// A program of this build (bench/ and bin/ are siblings).
std::string ProgramPath(const char* program = "ZRSmtp") {
  std::string self = zr::sys::ExecutablePath();
  std::string build = self.substr(0, self.rfind('/'));
  build = build.substr(0, build.rfind('/'));
  return build + "/bin/" + program;
}

void WriteFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return;
  fputs(text.c_str(), f);
  fclose(f);
}

// A fresh installation folder: Config/ and sysroot/ made, nothing else.
Server MakeHome(const char* prefix) {
  Server s;
  std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
  s.home = mkdtemp(tmpl.data()) ? tmpl : "/tmp/" + std::string(prefix);
  mkdir((s.home + "/Config").c_str(), 0700);
  mkdir((s.home + "/sysroot").c_str(), 0700);
  return s;
}

// Starts program -debug on the installation and waits for its "listening"
// line (its port; 0 when it never came).
void Launch(Server& s, const char* program) {
  int out[2];
  if (pipe(out) != 0) return;
  s.pid = fork();
  if (s.pid == 0) {
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    setenv("ZR_HOME", s.home.c_str(), 1);
    setenv("ZR_SYSROOT", (s.home + "/sysroot").c_str(), 1);
    std::string path = ProgramPath(program);
    execl(path.c_str(), path.c_str(), "-debug", nullptr);
    _exit(127);
  }
  close(out[1]);
  FILE* in = fdopen(out[0], "r");
  char line[512];
  while (in && fgets(line, sizeof line, in)) {
    if (strncmp(line, "listening ", 10) == 0) {
      const char* colon = strrchr(line, ':');
      if (colon) s.port = atoi(colon + 1);
      break;
    }
  }
  // The pipe stays open (the program may print more); it closes with us.
}

// The setting that lifts the bound on one address's connections.
inline constexpr const char* kNoAddressBound = "Smtp Maximum Clients Per Address=0\n";

Server Start(const std::string& localUsers, const std::string& extraSettings = "",
             const std::function<void(const std::string& home)>& prepare = {}) {
  Server s = MakeHome("zrsmtpbench");
  // Every load client connects from 127.0.0.1, under the bound on one
  // address's connections as shipped (a run that holds more connections
  // at once lifts it with kNoAddressBound).
  WriteFile(s.home + "/Config/ZRSmtpServer.ini",
            "[ZRSmtpServer]\nport=0\nSmtp Service IP=127.0.0.1\nLocal Domain=local.test\nLocal Host Name=mx\n"
            "Consider MX Not Local=0\nCheck Email DnsBL=0\nSleep On DNS Black List=0\n" + extraSettings);
  WriteFile(s.home + "/Config/LocalUsers.txt", localUsers);
  if (prepare) prepare(s.home);
  Launch(s, "ZRSmtp");
  return s;
}

void Stop(Server& s) {
  if (s.pid > 0) {
    kill(s.pid, SIGTERM);
    waitpid(s.pid, nullptr, 0);
  }
  std::string command = "rm -rf '" + s.home + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", s.home.c_str());
}



// A blocking SMTP client connection.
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
  bool Ok() const { return fd_ >= 0; }
  // The next reply's code (multi-line replies read whole); 0 on failure.
  int Reply() {
    for (;;) {
      size_t eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol + 1);
        buffer_.erase(0, eol + 1);
        if (line.size() >= 4 && line[3] == '-') continue;
        return atoi(line.c_str());
      }
      char chunk[4096];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return 0;
      buffer_.append(chunk, size_t(n));
    }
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
  int Command(const std::string& line) { return Send(line + "\r\n") ? Reply() : 0; }

 private:
  int fd_ = -1;
  std::string buffer_;
};

std::string MessageText(int size) {
  std::string text = "From: load@remote.test\r\nTo: bench@local.test\r\nSubject: load\r\n\r\n";
  std::string line(76, 'x');
  while (int(text.size()) < size) text += line + "\r\n";
  return text + ".\r\n";
}

}  // namespace zrbench
