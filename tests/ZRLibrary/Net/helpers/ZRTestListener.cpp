// ZRTestListener: a small server on the suite's listener framework, for
// tests that drive a real listener over sockets (Python's socket and ssl,
// openssl s_client) and for the listener benchmarks.
//
//   ZRTestListener [--address A] [--port P] [--implicit-tls] [--cert C]
//                  [--key K] [--max-clients N] [--accept-errors ERRNO:COUNT]
//
// Runs as the SMTP side's service (its program identity): reads both
// settings objects from $ZR_HOME (so a test sets keys such as "Idle Use
// Select" in the INI files first), loads the SMTP side's configuration
// tables from their files (the connection checks refuse by them, and a
// table another program saves is reloaded between connections), listens, prints
// "listening <address>:<port>" once bound (port 0: the kernel's choice),
// and ends on SIGTERM or SIGINT. Exit code 1 when the listener cannot start.
//
// Session: greeting "220 ...". Commands (one per line):
//   EHLO x     "250-..." then "250 STARTTLS"
//   STARTTLS   "220 ..." then the TLS handshake (SetAcceptTLS)
//   ECHO x     "250 x"
//   WAIT n     waits for input (Select, n seconds), then reads one line:
//              "250 WAITED <result> <line>"
//   FAIL       a failed login: the client's address counted in the
//              banned hosts (AddToBanned), "535 ..."
//   GOOD       a good login: the count cleared (RemoveFromBanned), "235 ..."
//   QUIT       "221 ..." and the end
//   else       "500 ..."
// A refused client gets one "4xx"/"5xx" line.
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRNetSys.h"
#include "ZRProgramIdentity.h"
#include "ZRServiceThreadProtocol.h"
#include "ZRSocketProtocol.h"
#include "ZRTableRegistry.h"
#include "ZRThreadManager.h"
#include "ZRThreadProtocol.h"

// The listener stands for the SMTP service: its change events, host cache
// and banned-hosts table are that program's.
extern const ZRProgramIdentity zrProgramIdentity = kZRIdentitySmtp;

namespace {

struct Options {
  std::string address = "127.0.0.1";
  int port = 0;
  bool implicitTLS = false;
  std::string certificate;
  std::string key;
  int maximumClients = 8192;
};

std::atomic<int> g_sessions{0};

class TestSession : public ZRThreadProtocol {
 public:
  explicit TestSession(ZRThreadManager* manager) : ZRThreadProtocol(manager, true) {
    ++g_sessions;
    IncrementClientCount();
  }
  ~TestSession() override {
    CloseSocketAccept();
    DecrementClientCount();
    --g_sessions;
  }

  uint32_t OverridableExecution() override {
    if (!OpenSocketAccept(true, false)) return 0;
    if (!WriteResponse("220 ZRTestListener ready\r\n")) return 0;
    char line[1024];
    while (!IsStopRequested()) {
      int n = ReadLine(line, sizeof(line));
      if (n <= 0) break;
      if (!Handle(std::string(line, size_t(n)))) break;
    }
    return 0;
  }

 private:
  std::string PeerText() const { return GetPeerText(); }
  static std::string Argument(const std::string& line, size_t verbLength) {
    std::string rest = line.size() > verbLength ? line.substr(verbLength) : "";
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    return rest;
  }
  static bool Is(const std::string& line, const char* verb) {
    size_t n = strlen(verb);
    return strncasecmp(line.c_str(), verb, n) == 0 &&
           (line.size() == n || line[n] == ' ' || line[n] == '\r' || line[n] == '\n');
  }

  // False ends the session.
  bool Handle(const std::string& line) {
    if (Is(line, "EHLO")) return WriteResponse("250-ZRTestListener\r\n250 STARTTLS\r\n");
    if (Is(line, "STARTTLS")) {
      if (!WriteResponse("220 Ready to start TLS\r\n")) return false;
      return SetAcceptTLS();
    }
    if (Is(line, "ECHO")) return WriteResponse("250 %s\r\n", Argument(line, 4).c_str());
    if (Is(line, "WAIT")) {
      int result = Select(atoi(Argument(line, 4).c_str()), 60);
      char next[1024] = {};
      int n = result > 0 ? ReadLine(next, sizeof(next)) : 0;
      std::string text = n > 0 ? Argument(std::string(next, size_t(n)), 0) : "";
      return WriteResponse("250 WAITED %d %s\r\n", result, text.c_str());
    }
    if (Is(line, "FAIL")) {
      ZRSocket::AddToBanned(PeerText().c_str());
      return WriteResponse("535 Authentication failed\r\n");
    }
    if (Is(line, "GOOD")) {
      ZRSocket::RemoveFromBanned(PeerText().c_str());
      return WriteResponse("235 Authentication succeeded\r\n");
    }
    if (Is(line, "QUIT")) {
      WriteResponse("221 Bye\r\n");
      return false;
    }
    return WriteResponse("500 Unknown command\r\n");
  }
};

class TestSocket : public ZRSocketProtocol {
 public:
  explicit TestSocket(const Options& options) : options_(options) {}
  bool Accept(int port, const char* address, bool implicitTLS) override {
    ZRListenerTraits t;
    t.tag = "STL";
    t.acceptName = "TEST";
    t.rejectName = "Test";
    t.w3cName = "TEST";
    t.w3cEnabled = true;
    t.managerName = "ZRTestListener";
    t.certificateFile = options_.certificate;
    t.keyFile = options_.key;
    t.receiveTimeOut = 600;
    t.sendTimeOut = 60;
    t.maximumClients = options_.maximumClients;
    t.clientCount = [] { return g_sessions.load(); };
    t.reload = [] { ZRGlobalSmtp::ReLoadIfEvent(); };
    t.createSession = [](ZRThreadManager* manager) -> ZRThreadSocketAccept* { return new TestSession(manager); };
    t.dnsListed = {1, "554 Access Denied, See Report at %s for %s\r\n"};
    t.rangeBanned = {2, "554 You have been Banned\r\n"};
    t.denied = {3, "554 You have been Blocked\r\n"};
    t.rangeSpam = {4, "554 You have been Black Listed\r\n"};
    t.abuseBanned = {5, "550 Blocked - Too Many Attempts\r\n"};
    t.overLimit = {6, "421 Insufficient Resource\r\n"};
    return RunAcceptLoop(t, port, address, implicitTLS);
  }

 private:
  const Options& options_;
};

class TestListenerThread : public ZRServiceThreadProtocol {
 public:
  explicit TestListenerThread(const Options& options)
      : ZRServiceThreadProtocol(-1, "ZRTestListener", nullptr, false), options_(options), socket_(options) {}
  uint32_t OverridableExecution() override {
    socket_.Accept(options_.port, options_.address.c_str(), options_.implicitTLS);
    ended_ = true;
    return 0;
  }
  void RequestStop() override { socket_.Stop(); }
  int Port() const { return socket_.GetBoundPort(); }
  bool Ended() const { return ended_; }

 private:
  const Options& options_;
  TestSocket socket_;
  std::atomic<bool> ended_{false};
};

// The SMTP side's tables read from their files, as the service does at
// start (the registry rows of load kind 2 or 9); a missing file is created
// empty.
void LoadTables() {
  const ZRTableRegistryRow* rows = ZRTableRegistry::Rows();
  for (int32_t row = 0; rows[row].dataSetName; ++row) {
    if (rows[row].loadKind != 2 && rows[row].loadKind != 9) continue;
    ZRGenericHandlerContext context;
    ZRTableRegistry::Table(row)->LoadFromFile(&context, ZRTableRegistry::FilePath(row).c_str(), "ZRTestListener");
  }
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--address") options->address = value();
    else if (a == "--port") options->port = atoi(value());
    else if (a == "--implicit-tls") options->implicitTLS = true;
    else if (a == "--cert") options->certificate = value();
    else if (a == "--key") options->key = value();
    else if (a == "--max-clients") options->maximumClients = atoi(value());
    else if (a == "--accept-errors") {
      // ERRNO:COUNT: the first COUNT accepts fail with ERRNO (tests).
      std::string counts = value();
      size_t colon = counts.find(':');
      if (colon == std::string::npos) return false;
      zr::sys::InjectAcceptErrors(atoi(counts.c_str()), atoi(counts.c_str() + colon + 1));
    }
    else {
      fprintf(stderr, "unknown option %s\n", a.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 1;
  zr::sys::RaiseDescriptorLimit();
  // The stop signals are taken by sigwait below, on this thread only.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  ZRGlobalSmtp::GetInstance()->ReadParameters("ZRSmtpServer", true, false);
  ZRGlobalPop3::GetInstance()->ReadParameters("ZRPop3Server", true, false);
  LoadTables();

  TestListenerThread listener(options);
  if (!listener.CreateRunning()) return 1;
  while (listener.Port() == 0 && !listener.Ended()) usleep(2000);
  if (listener.Ended()) {
    fprintf(stdout, "failed\n");
    fflush(stdout);
    listener.Wait(-1);
    return 1;
  }
  fprintf(stdout, "listening %s:%d\n", options.address.c_str(), listener.Port());
  fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  listener.Terminate(0);
  // A listener still winding down is left to the end of the process.
  if (!listener.Ended()) _exit(0);
  return 0;
}
