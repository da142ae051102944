// Daily-log lines per second from 8 threads through WriteLogDll, beside the
// same lines formatted by hand and appended with one plain write(2) each
// (the floor: what the writer adds is the date, the cleaning, the lock and
// the file rules). The ratio of the two items_per_second figures is the
// writer's cost.
//   build/bench/bench_trace_log [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "ZRLibTrace.h"

namespace {

// A private folder for the files of this run, removed at exit.
const std::string& Folder() {
  static const std::string folder = [] {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zrbench.XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(Folder(), ec);
    });
    return tmpl;
  }();
  return folder;
}

const char kMessage[] = "SMTP: 250 2.0.0 Ok: queued as 20070305140309 for <someone@example.test>";

void BM_WriteLogDll(benchmark::State& state) {
  if (state.thread_index() == 0) SetLogDirectoryDll(Folder().c_str());
  int i = 0;
  for (auto _ : state) WriteLogDll(__FILE__, __LINE__, "BM_WriteLogDll", "%s %d", kMessage, ++i);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLogDll)->Threads(8)->UseRealTime();

int g_plain = -1;

void BM_PlainWrite(benchmark::State& state) {
  if (state.thread_index() == 0)
    g_plain = open((Folder() + "/plain.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  int i = 0;
  char line[1024];
  for (auto _ : state) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char date[32];
    strftime(date, sizeof(date), "%a %b %e %H:%M:%S %Y", &local);
    int n = snprintf(line, sizeof(line), "%s - %26s(%05d)\t- %s %d\n", date, "trace_log.cpp", __LINE__,
                     kMessage, ++i);
    if (write(g_plain, line, size_t(n)) != n) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    close(g_plain);
    g_plain = -1;
  }
}
BENCHMARK(BM_PlainWrite)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
