// Strings and blocks of the class library beside the standard library's:
// building, appending and freeing short texts on one and on eight threads,
// and a stream-sized block filled piece by piece.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "ZRBlock.h"
#include "ZRString.h"

static void BM_ZRStringFormatAndAdd(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    ZRString s;
    s.Format("%s-%d", "message", ++i);
    s += "/suffix";
    benchmark::DoNotOptimize(s.Get());
  }
}
BENCHMARK(BM_ZRStringFormatAndAdd)->Threads(1)->Threads(8)->UseRealTime();

static void BM_StdStringFormatAndAdd(benchmark::State& state) {
  int i = 0;
  char work[1024];
  for (auto _ : state) {
    snprintf(work, sizeof(work), "%s-%d", "message", ++i);
    std::string s(work);
    s += "/suffix";
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StdStringFormatAndAdd)->Threads(1)->Threads(8)->UseRealTime();

static void BM_ZRBlockAddLines(benchmark::State& state) {
  const char line[] = "RCPT TO:<someone@example.org>\r\n";
  for (auto _ : state) {
    ZRBlock b;
    for (int n = 0; n < 64; ++n) b.Add(line, sizeof(line) - 1);
    benchmark::DoNotOptimize(b.GetPointer());
  }
}
BENCHMARK(BM_ZRBlockAddLines);

static void BM_StdStringAddLines(benchmark::State& state) {
  const char line[] = "RCPT TO:<someone@example.org>\r\n";
  for (auto _ : state) {
    std::string b;
    for (int n = 0; n < 64; ++n) b.append(line, sizeof(line) - 1);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_StdStringAddLines);

BENCHMARK_MAIN();
