// Text primitives: the wildcard and letter-only searches over a 1 MiB body,
// and the bounded copy and format beside their C library counterparts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ZRRtlEdit.h"
#include "ZRRtlText.h"

namespace {

// Times the wildcard and letter-only searches over one shared text, and short copies and formats
// into stack buffers. Body builds the text on its first call, which each search makes before its
// timed loop, and keeps it for the later ones. The copies share one source string and the formats
// the same arguments, so their times compare directly.
const std::string& Body() {
  static const std::string body = [] {
    std::string b;
    const char* words[] = {"hello ", "world, ", "this ", "is ", "a ", "plain ", "message ", "body\r\n"};
    // A round of eight words is 43 bytes; 24,385 rounds and four more words make exactly
    // 1,048,576.
    for (size_t i = 0; b.size() < (1u << 20); ++i) b += words[i % 8];
    return b;
  }();
  return body;
}

void BM_WildcardSearchMiss(benchmark::State& state) {
  const std::string& body = Body();
  // The body holds no "v", so not even the first part is found.
  for (auto _ : state) benchmark::DoNotOptimize(ZRStrstrW(body.c_str(), "v*i*agra"));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_WildcardSearchMiss);

void BM_WildcardSearchPartial(benchmark::State& state) {
  // The first parts are everywhere, the last one nowhere.
  const std::string& body = Body();
  for (auto _ : state) benchmark::DoNotOptimize(ZRStrstrW(body.c_str(), "h*o*zz"));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_WildcardSearchPartial);

void BM_LetterOnlySearchMiss(benchmark::State& state) {
  const std::string& body = Body();
  // No "c" occurs in the body, so skipping non-letters cannot produce a match either.
  for (auto _ : state) benchmark::DoNotOptimize(ZRStringSearchSmart(body.c_str(), "cheap"));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_LetterOnlySearchMiss);

void BM_CpySafe(benchmark::State& state) {
  char target[256];
  const char* source = "MAIL FROM:<someone@example.org> SIZE=12345 BODY=8BITMIME";
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZRCpySafe(target, source, sizeof(target)));
    // Makes the compiler assume target is read, so the stores into it are not dropped.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CpySafe);

void BM_LibcSnprintfCopy(benchmark::State& state) {
  char target[256];
  const char* source = "MAIL FROM:<someone@example.org> SIZE=12345 BODY=8BITMIME";
  for (auto _ : state) {
    benchmark::DoNotOptimize(snprintf(target, sizeof(target), "%s", source));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LibcSnprintfCopy);

void BM_LibcStrncpy(benchmark::State& state) {
  char target[256];
  const char* source = "MAIL FROM:<someone@example.org> SIZE=12345 BODY=8BITMIME";
  for (auto _ : state) {
    // strncpy fills the rest with zeros: 56 characters are followed by 199 zero bytes, so it
    // writes more than the other two copies need.
    benchmark::DoNotOptimize(strncpy(target, source, sizeof(target) - 1));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LibcStrncpy);

void BM_FmtSafe(benchmark::State& state) {
  char target[256];
  for (auto _ : state) {
    // Gives "250 1234 OK queued", 18 characters, far from the limit, so truncation is not
    // measured.
    benchmark::DoNotOptimize(ZRFmtSafe(target, sizeof(target), "%s %d %s", "250", 1234, "OK queued"));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FmtSafe);

void BM_LibcSnprintf(benchmark::State& state) {
  char target[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(snprintf(target, sizeof(target), "%s %d %s", "250", 1234, "OK queued"));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LibcSnprintf);

}  // namespace

BENCHMARK_MAIN();
