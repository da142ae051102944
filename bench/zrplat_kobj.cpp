// Kernel objects and INI files under load.
//
// Ping-pong between two processes: the parent sets event A and waits on
// event B, the child (this program started again with "--child") waits on A
// and sets B. The same round trip over a pair of pipes is measured beside
// it, so the ratio shows what the shared futex path costs against the
// kernel's plainest wake-up. Then reading one key of a 313-key INI file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "ZRIni.h"
#include "ZRKernelObjects.h"
#include "ZRFileSys.h"
#include "ZRSys.h"

extern char** environ;

namespace {

const char* const kPing = "zrbench ping";
const char* const kPong = "zrbench pong";

// The child side of the event ping-pong: answers until the stop word.
int EventChild() {
  zr::sys::Handle ping = zr::sys::OpenEvent(kPing);
  zr::sys::Handle pong = zr::sys::OpenEvent(kPong);
  if (!ping || !pong) return 1;
  for (;;) {
    if (zr::sys::WaitForSingleObject(ping, 10000) != zr::sys::kWaitObject0) return 0;
    zr::sys::SetEvent(pong);
  }
}

std::string SelfPath() { return zr::sys::ExecutablePath(); }

void BM_EventPingPong(benchmark::State& state) {
  zr::sys::Handle ping = zr::sys::CreateEvent(nullptr, false, false, kPing);
  zr::sys::Handle pong = zr::sys::CreateEvent(nullptr, false, false, kPong);
  std::string self = SelfPath();
  char* argv[] = {self.data(), const_cast<char*>("--child"), nullptr};
  pid_t child;
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
    state.SkipWithError("cannot start the child");
    return;
  }
  for (auto _ : state) {
    zr::sys::SetEvent(ping);
    zr::sys::WaitForSingleObject(pong, zr::sys::kInfinite);
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  zr::sys::CloseHandle(ping);
  zr::sys::CloseHandle(pong);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

void BM_PipePingPong(benchmark::State& state) {
  int there[2], back[2];
  if (pipe(there) != 0 || pipe(back) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  pid_t child = fork();  // a benchmark, not a test: the plainest peer will do
  if (child == 0) {
    close(there[1]);
    close(back[0]);
    char c;
    while (read(there[0], &c, 1) == 1) {
      if (write(back[1], &c, 1) != 1) break;
    }
    _exit(0);
  }
  char c = 'x';
  for (auto _ : state) {
    if (write(there[1], &c, 1) != 1 || read(back[0], &c, 1) != 1) break;
  }
  close(there[1]);
  waitpid(child, nullptr, 0);
  close(there[0]);
  close(back[0]);
  close(back[1]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PipePingPong)->UseRealTime();

std::string MakeIni313() {
  std::string path = zr::sys::JoinPath(zr::sys::RunDir(), "bench-313.ini");
  zr::sys::MakeSharedFolder(zr::sys::RunDir());
  std::string text = "[ZRPop3Server]\n";
  for (int i = 0; i < 313; ++i) text += "Setting Number " + std::to_string(i) + "=value " + std::to_string(i) + "\n";
  FILE* f = fopen(path.c_str(), "w");
  fputs(text.c_str(), f);
  fclose(f);
  return path;
}

void BM_IniRead313(benchmark::State& state) {
  std::string path = MakeIni313();
  char buffer[256];
  for (auto _ : state) {
    zr::sys::IniGetString("ZRPop3Server", "Setting Number 300", "", buffer, sizeof buffer, path);
    benchmark::DoNotOptimize(buffer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IniRead313);

void BM_IniBatchRead313(benchmark::State& state) {
  std::string path = MakeIni313();
  std::string value;
  for (auto _ : state) {
    zr::sys::IniBatch batch(path);
    batch.Begin();
    for (int i = 0; i < 313; ++i) batch.Get("ZRPop3Server", "Setting Number " + std::to_string(i), value);
  }
  state.SetItemsProcessed(state.iterations() * 313);
}
BENCHMARK(BM_IniBatchRead313);

void BM_IniPut313(benchmark::State& state) {
  std::string path = MakeIni313();
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zr::sys::IniPutString("ZRPop3Server", "Setting Number 7", std::to_string(++i).c_str(), path));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IniPut313);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--child") == 0) return EventChild();
  if (!getenv("ZR_SYSROOT")) {
    // Keep the benchmark's objects and files out of the machine's folders.
    char tmpl[] = "/tmp/zrbench-XXXXXX";
    if (mkdtemp(tmpl)) setenv("ZR_SYSROOT", tmpl, 1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
