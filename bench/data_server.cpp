// Table operations through the data server beside the same on this
// process's own tables. The remote runs start a real OvaData (this
// build's, registered in a private installation) by their first call.
//
//   FindI          a lookup on the unindexed address column of a 1,000-row
//                  distribution list, the addresses drawn from rows spread
//                  over the whole table: local, then remote
//   GetByKey       a row read by its key: local, then remote
//   Add            a row added (the added rows are dropped, untimed, every
//                  few thousand): local, then remote
//   RemoteThreads  remote GetByKey on 8 client threads over the process's
//                  connection pool: calls per second in total
//   RemoteStuck    the same while one peer sits on half a call frame and
//                  another sends calls and never reads the replies
//
// After the runs, the figures are printed beside their targets:
//   build/bench/bench_data_server
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRAbstractHandler.h"
#include "ZRDataActivation.h"
#include "ZRDataClient.h"
#include "ZRDataWire.h"
#include "ZREvent.h"
#include "ZRFileSys.h"
#include "ZRLibrarySettings.h"
#include "ZRLocalSocket.h"
#include "ZRBenchHome.h"
#include "ZRSys.h"

namespace {

constexpr int kRows = 1000;
constexpr int kDropEvery = 4096;

using zrbench::RemoveFolder;
using zrbench::Root;

std::string Address(int i) { return "member-" + std::to_string(i) + "@lists.example.org"; }

// This build's OvaData: build/bin beside build/bench.
std::string OvaDataPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "OvaData";
  self[n] = '\0';
  std::string path(self);
  path = path.substr(0, path.rfind('/'));
  return path.substr(0, path.rfind('/')) + "/bin/OvaData";
}

bool Run(const std::string& program, const char* word) {
  pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), word, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The distribution list written, loaded here, and OvaData registered; the
// addresses of its rows in a random order, and the keys of its rows.
struct Installation {
  bool ready = false;
  std::vector<std::string> addresses;
  std::vector<uint32_t> keys;
};

ZRAbstractHandler& Lists() { return *ZRAbstractHandler::GetHandler("Distribution List"); }

Installation& Install() {
  static Installation install = [] {
    Installation in;
    std::string config = Root() + "/home/Config";
    std::string text = "! Name|Distribution List or Alias|Usage|\r\n";
    for (int i = 0; i < kRows; ++i) text += "list-" + std::to_string(i % 50) + "|" + Address(i) + "|1|\r\n";
    if (!zr::sys::MakeDirs(config)) return in;
    std::ofstream(config + "/DistributionList.txt", std::ios::binary) << text;
    if (!Run(OvaDataPath(), "-RegServer")) return in;
    ZRLibrarySettings::SetUseActiveTemplate(false);
    ZRGenericHandlerContext context;
    if (!Lists().Load(&context)) return in;
    for (int i = 0; i < kRows; ++i) in.addresses.push_back(Address(i));
    std::shuffle(in.addresses.begin(), in.addresses.end(), std::mt19937(42));
    for (int i = 0; i < kRows; ++i) in.keys.push_back(Lists().GetKey(&context, i, true));
    std::shuffle(in.keys.begin(), in.keys.end(), std::mt19937(7));
    in.ready = true;
    return in;
  }();
  return install;
}

// Sets where the operations go; false (and the run skipped) when the
// installation could not be made.
bool Prepare(benchmark::State& state, bool remote) {
  if (!Install().ready) {
    state.SkipWithError("the installation could not be made");
    return false;
  }
  ZRLibrarySettings::SetUseActiveTemplate(remote);
  // The first remote call starts the server: not part of any run.
  ZRGenericHandlerContext context;
  Lists().GetCount(&context);
  return true;
}

void FindI(benchmark::State& state, bool remote) {
  if (!Prepare(state, remote)) return;
  const auto& addresses = Install().addresses;
  ZRGenericHandlerContext context;
  ZRGenericItem item(nullptr, 3);
  size_t i = 0;
  for (auto _ : state) {
    if (!Lists().FindI(&context, 1, addresses[i++ % addresses.size()].c_str(), &item, true))
      state.SkipWithError("an address was not found");
  }
  state.SetItemsProcessed(state.iterations());
}

void GetByKey(benchmark::State& state, bool remote) {
  if (!Prepare(state, remote)) return;
  const auto& keys = Install().keys;
  ZRGenericHandlerContext context;
  ZRGenericItem item(nullptr, 3);
  size_t i = size_t(state.thread_index()) * 7919;
  for (auto _ : state) {
    if (!Lists().GetByKey(&context, keys[i++ % keys.size()], &item, true)) state.SkipWithError("a key was not found");
  }
  state.SetItemsProcessed(state.iterations());
}

void Add(benchmark::State& state, bool remote) {
  if (!Prepare(state, remote)) return;
  ZRGenericHandlerContext context;
  int64_t added = 0;
  for (auto _ : state) {
    if (Lists().Add(&context, {"bench-added", "someone@example.org", "0"}, true) == 0) state.SkipWithError("Add failed");
    if (++added % kDropEvery == 0) {
      state.PauseTiming();
      Lists().DeleteRows(&context, 0, "bench-added", true);
      state.ResumeTiming();
    }
  }
  Lists().DeleteRows(&context, 0, "bench-added", true);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(FindI, Local, false)->UseRealTime();
BENCHMARK_CAPTURE(FindI, Remote, true)->UseRealTime();
BENCHMARK_CAPTURE(GetByKey, Local, false)->UseRealTime();
BENCHMARK_CAPTURE(GetByKey, Remote, true)->UseRealTime();
BENCHMARK_CAPTURE(Add, Local, false)->UseRealTime();
BENCHMARK_CAPTURE(Add, Remote, true)->UseRealTime();

void RemoteThreads(benchmark::State& state) { GetByKey(state, true); }
BENCHMARK(RemoteThreads)->Threads(8)->UseRealTime();

// A connection to the server that said hello and had its welcome.
int Greeted() {
  int fd = zr::sys::LocalConnect(ZRDataActivation::SocketPath());
  if (fd < 0) return -1;
  std::string hello = ZRDataWire::HelloFrame();
  char welcome[9];
  if (!zr::sys::SendAll(fd, hello.data(), hello.size()) || !zr::sys::ReceiveAll(fd, welcome, sizeof welcome)) {
    zr::sys::CloseFd(fd);
    return -1;
  }
  return fd;
}

std::string GetCountFrame() {
  ZRDataWriter w(ZRDataWire::kCall);
  w.Put(uint16_t(19));
  w.Put(std::string_view("Distribution List"));
  w.Put(uint8_t(1));
  w.Put(int32_t(0));
  return w.Finish();
}

// One peer on half a frame, another that sends calls and never reads.
struct StuckPeers {
  int half = -1;
  int deaf = -1;
  bool Open() {
    ZRGenericHandlerContext context;
    Lists().GetCount(&context);  // the server is up
    std::string frame = GetCountFrame();
    half = Greeted();
    deaf = Greeted();
    if (half < 0 || deaf < 0 || !zr::sys::SendAll(half, frame.data(), frame.size() / 2)) return false;
    // Calls go until the server stops taking them: its replies have filled
    // the way back, and the connection's server side waits on this peer.
    zr::sys::SetNonBlocking(deaf, true);
    for (int i = 0; i < 1000000; ++i) {
      if (zr::sys::SendSome(deaf, frame.data(), frame.size()) > 0) continue;
      pollfd room = {deaf, POLLOUT, 0};
      if (errno != EAGAIN || zr::sys::PollFds(&room, 1, 200) <= 0) break;
    }
    return true;
  }
  void Close() {
    if (half >= 0) zr::sys::CloseFd(half);
    if (deaf >= 0) zr::sys::CloseFd(deaf);
    half = deaf = -1;
  }
};

void RemoteStuck(benchmark::State& state) {
  static StuckPeers peers;
  if (state.thread_index() == 0) {
    ZRLibrarySettings::SetUseActiveTemplate(true);
    if (Install().ready && !peers.Open()) state.SkipWithError("the stuck peers could not connect");
  }
  GetByKey(state, true);
  if (state.thread_index() == 0) peers.Close();
}
BENCHMARK(RemoteStuck)->Threads(8)->UseRealTime();

// Ends the server the runs started (the close request).
void EndServer() {
  if (!Install().ready) return;
  ZRDataClient::Instance().CloseIdle();
  ZREvent stopper;
  stopper.OpenCreate("ZROva - OvaData Program Stopper", false, false);
  stopper.Set("bench_data_server", __LINE__);
  for (int i = 0; i < 100; ++i) {
    int fd = zr::sys::LocalConnect(ZRDataActivation::SocketPath());
    if (fd < 0) return;
    zr::sys::CloseFd(fd);
    usleep(50000);
  }
}

// The floor under every remote figure: a bare round trip of a 40-byte
// message over a local socket pair to an echoing process, on as many
// client threads (each with its own socket and its own echo thread):
// round trips per second in total.
double BareRoundTrips(int threads, int perThread) {
  std::vector<int> ours, theirs;
  for (int t = 0; t < threads; ++t) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    ours.push_back(pair[0]);
    theirs.push_back(pair[1]);
  }
  pid_t echo = fork();
  if (echo == 0) {
    for (int fd : ours) close(fd);  // else no echo ever sees the end
    std::vector<std::thread> echoes;
    for (int fd : theirs)
      echoes.emplace_back([fd] {
        char buffer[64];
        for (;;) {
          ssize_t n = read(fd, buffer, sizeof buffer);
          if (n <= 0 || write(fd, buffer, size_t(n)) != n) return;
        }
      });
    for (auto& e : echoes) e.join();
    _exit(0);
  }
  for (int fd : theirs) close(fd);
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int fd : ours)
    clients.emplace_back([fd, perThread] {
      char buffer[64] = {};
      for (int i = 0; i < perThread; ++i)
        if (write(fd, buffer, 40) != 40 || read(fd, buffer, sizeof buffer) <= 0) return;
    });
  for (auto& c : clients) c.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int fd : ours) close(fd);
  waitpid(echo, nullptr, 0);
  return seconds > 0 ? double(threads) * perThread / seconds : 0;
}

// Keeps each run's real time per iteration and items per second.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.benchmark_name();
      perIteration[name] = run.real_accumulated_time * 1e9 / double(run.iterations);
      auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) perSecond[name] = items->second.value;
    }
  }
  std::map<std::string, double> perIteration;
  std::map<std::string, double> perSecond;
};

void Ratio(std::map<std::string, double>& t, const char* what, const std::string& remote, const std::string& local,
           const char* target) {
  if (t.count(remote) && t.count(local))
    printf("  %-52s %8.2fx  (%.0f ns beside %.0f ns; %s)\n", what, t[remote] / t[local], t[remote], t[local], target);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  auto& t = recorder.perIteration;
  auto& s = recorder.perSecond;
  printf("\nFigures beside their baselines:\n");
  Ratio(t, "FindI, unindexed, 1,000 rows: remote / local (time)", "FindI/Remote/real_time", "FindI/Local/real_time",
        "target <= 10x");
  Ratio(t, "GetByKey: remote / local (time)", "GetByKey/Remote/real_time", "GetByKey/Local/real_time",
        "for information");
  Ratio(t, "Add: remote / local (time)", "Add/Remote/real_time", "Add/Local/real_time", "for information");
  for (const char* name : {"RemoteThreads/real_time/threads:8", "RemoteStuck/real_time/threads:8"})
    if (s.count(name))
      printf("  %-52s %8.0f  (target >= 50000 calls/s)\n",
             std::string(name).find("Stuck") != std::string::npos ? "remote calls/s, 8 threads, beside stuck peers"
                                                                   : "remote calls/s, 8 threads",
             s[name]);
  double single = BareRoundTrips(1, 20000), eight = BareRoundTrips(8, 20000);
  printf("  %-52s %8.0f  (%.1f us each)\n", "baseline: bare local-socket round trips/s, 1 thread", single,
         single > 0 ? 1e6 / single : 0.0);
  printf("  %-52s %8.0f\n", "baseline: bare local-socket round trips/s, 8 threads", eight);
  EndServer();
  RemoveFolder(Root());
  return 0;
}
