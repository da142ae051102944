// Reading both settings objects on a populated configuration folder.
//
// ProgramStart: the whole start of a program (exec of a small program that
// reads ZRPop3Server.ini and ZRSmtpServer.ini with write-back, opens the
// named objects and exits), on an installation whose INI files already hold
// every key. InProcess: the two ReadParameters alone, in this process.
//
//   build/bench/bench_settings_read
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "ZRBenchHome.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRSys.h"

namespace {

// The start-up helper built with the tests, beside this program's folder.
std::string HelperPath() {
  std::string exe = zr::sys::ExecutablePath();
  return exe.substr(0, exe.rfind('/')) + "/../tests/bin/zrsettings_start";
}

int RunHelper(const std::string& helper, const std::string& home, const std::string& sysroot) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("ZR_HOME", home.c_str(), 1);
    setenv("ZR_SYSROOT", sysroot.c_str(), 1);
    std::string report = home + "/report.txt";
    execl(helper.c_str(), helper.c_str(), report.c_str(), "sp", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ProgramStart(benchmark::State& state) {
  std::string root = zrbench::MakeScratch();
  std::string home = root + "/home", sysroot = root + "/sys";
  std::string helper = HelperPath();
  if (access(helper.c_str(), X_OK) != 0 || RunHelper(helper, home, sysroot) != 0) {
    state.SkipWithError("start-up helper zrsettings_start not built");
    return;
  }
  for (auto _ : state) {
    if (RunHelper(helper, home, sysroot) != 0) state.SkipWithError("helper failed");
  }
  zrbench::RemoveFolder(root);
}
BENCHMARK(ProgramStart)->Unit(benchmark::kMillisecond);

void InProcess(benchmark::State& state) {
  std::string root = zrbench::MakeScratch();
  setenv("ZR_SYSROOT", (root + "/sys").c_str(), 1);
  std::string config = root + "/Config";
  ZRGlobalData::SetConfigDirectory(config.c_str());
  ZRGlobalSmtp::GetInstance()->ReadParameters("ZRSmtpServer", false, false);  // populates
  ZRGlobalPop3::GetInstance()->ReadParameters("ZRPop3Server", false, false);
  for (auto _ : state) {
    ZRGlobalData::SetConfigDirectory(config.c_str());
    ZRGlobalSmtp::GetInstance()->ReadParameters("ZRSmtpServer", false, false);
    ZRGlobalPop3::GetInstance()->ReadParameters("ZRPop3Server", false, false);
  }
  zrbench::RemoveFolder(root);
}
BENCHMARK(InProcess)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
