// Support of the data-server process tests: the OvaData program of this
// build, its registration, its log, finding and stopping the server that
// a client started. Every test runs in an installation of its own.
#pragma once

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <map>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRDailyLog.h"
#include "ZRDataActivation.h"
#include "ZRFreshInstallEachTest.h"
#include "ZRLibTrace.h"
#include "ZREvent.h"
#include "ZRLocalSocket.h"
#include "ZRServiceHost.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace zr::test {

inline std::string OvaDataPath() { return std::string(ZR_BUILD_DIR) + "/bin/OvaData"; }

inline int OvaData(const std::string& word) { return Run({OvaDataPath(), word}); }

// The daily log lines in folder of the data server (server), or of every
// other program, from the lengths in since on (a file missing there counts
// whole).
inline std::string Logs(const std::string& folder, bool server, const std::map<std::string, size_t>& since = {}) {
  std::string all;
  for (const auto& [name, text] : DailyLogFiles(folder)) {
    if ((name.rfind("OvaData_", 0) == 0) != server) continue;
    auto at = since.find(name);
    size_t from = at == since.end() ? 0 : at->second;
    if (text.size() > from) all += text.substr(from);
  }
  return all;
}

// The test process's own daily log stays in one folder for the whole run
// (the main's installation), whatever a test's settings make of it: the log
// writer keeps the folder of its first line, which could otherwise be the
// installation of a test long removed. A test reads only what it wrote
// there; the programs it starts write into its own installation.
class OwnLogEachTest : public ::testing::EmptyTestEventListener {
 public:
  static std::string Folder() { return TempRoot() + "/home"; }
  static const std::map<std::string, size_t>& Mark() { return Lengths(); }

  void OnTestStart(const ::testing::TestInfo&) override {
    SetLogDirectoryDll((Folder() + "/Log").c_str());
    Lengths().clear();
    for (const auto& [name, text] : DailyLogFiles(Folder())) Lengths()[name] = text.size();
  }
  void OnTestEnd(const ::testing::TestInfo&) override { SetLogDirectoryDll((Folder() + "/Log").c_str()); }

  static bool Install() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new OwnLogEachTest);
    return true;
  }

 private:
  static std::map<std::string, size_t>& Lengths() {
    static std::map<std::string, size_t> lengths;
    return lengths;
  }
};
inline const bool kOwnLogEachTest = OwnLogEachTest::Install();

// The data server's daily log of this test's installation.
inline std::string ServerLog() { return Logs(zr::sys::ProgramFolder(), true); }
// What every other program wrote in this test: this process and the
// clients it started.
inline std::string ClientLog() {
  return Logs(OwnLogEachTest::Folder(), false, OwnLogEachTest::Mark()) + Logs(zr::sys::ProgramFolder(), false);
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The pid of the server that answers on the socket (0 when none does).
inline pid_t ServerPid() {
  int fd = zr::sys::LocalConnect(ZRDataActivation::SocketPath());
  if (fd < 0) return 0;
  zr::sys::PeerIdentity peer;
  pid_t pid = zr::sys::LocalPeer(fd, &peer) ? peer.pid : 0;
  zr::sys::CloseFd(fd);
  return pid;
}

inline bool Alive(pid_t pid) { return pid > 0 && zr::sys::ProcessStartTime(pid) != 0; }

inline bool WaitGone(pid_t pid, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Alive(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The processes of this test's installation (its ZR_SYSROOT) whose
// program is named name.
inline std::vector<pid_t> ProcessesNamed(const std::string& name) {
  std::vector<pid_t> found;
  const char* sysroot = getenv("ZR_SYSROOT");
  std::string mark = std::string("ZR_SYSROOT=") + (sysroot ? sysroot : "");
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    std::string base = "/proc/" + std::string(e->d_name);
    std::string command = ReadFile(base + "/cmdline");
    std::string program = command.substr(0, command.find('\0'));
    if (program.substr(program.rfind('/') + 1) != name) continue;
    std::string environment = ReadFile(base + "/environ");
    for (size_t at = 0; at < environment.size();) {
      size_t next = environment.find('\0', at);
      if (next == std::string::npos) next = environment.size();
      if (environment.compare(at, next - at, mark) == 0) found.push_back(pid_t(pid));
      at = next + 1;
    }
  }
  closedir(proc);
  return found;
}

// Sets the close request; the server ends at once.
inline void SetStopper() {
  ZREvent stopper;
  stopper.OpenCreate("ZROva - OvaData Program Stopper", false, false);
  stopper.Set("zr::test::SetStopper", __LINE__);
}

// Ends whatever server serves the socket (the close request first, then a
// kill), so no server outlives its test.
inline void EndServer() {
  pid_t pid = ServerPid();
  if (!pid) return;
  SetStopper();
  if (!WaitGone(pid, 5000)) kill(pid, SIGKILL);
  WaitGone(pid, 5000);
}

}  // namespace zr::test
