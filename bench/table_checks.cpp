// The configuration tables' checks beside their baselines:
//
//   DeniedCheck     ZRDeniedKeywords::Check of a 200-byte subject against
//                   10,000 keywords that do not match (a third each of the
//                   modes I, N and W), beside
//   BareSearches    the same searches (ZRStrstrIConst, ZRStrstrConst,
//                   ZRStrstrW) over the same keywords kept in a plain array:
//                   what the table adds is its walk over the rows
//   RangeCheck      ZRInternicRanges::CheckAddress of addresses spread over
//                   16,384 ranges (each check finds its range and counts it),
//                   in checks per second on one core
//
// After the runs, the figures are printed beside their targets:
//   build/bench/bench_table_checks
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ZRDeniedKeywords.h"
#include "ZRInternicRanges.h"
#include "ZRRtlEdit.h"
#include "ZRRtlText.h"
#include "ZRBenchHome.h"
#include "ZRSys.h"
#include "ZRTableMatch.h"

namespace {

constexpr int kKeywords = 10000;
constexpr int kRanges = 16384;

using zrbench::RemoveFolder;
using zrbench::Root;

struct Keyword {
  std::string text;
  std::string mode;
};

// Built on the first call and shared by DeniedTable and BareSearches, so both measurements go over
// the same texts in the same order. The remainder of i by 3 picks the mode: 3 gives "offer3q" with
// I, 4 gives "Cheap4Z" with N, 5 gives "*win*5*prize*" with W.
const std::vector<Keyword>& Keywords() {
  static const std::vector<Keyword> keywords = [] {
    std::vector<Keyword> k;
    for (int i = 0; i < kKeywords; ++i) {
      std::string n = std::to_string(i);
      switch (i % 3) {
        case 0: k.push_back({"offer" + n + "q", "I"}); break;
        case 1: k.push_back({"Cheap" + n + "Z", "N"}); break;
        default: k.push_back({"*win*" + n + "*prize*", "W"}); break;
      }
    }
    return k;
  }();
  return keywords;
}

// A 200-byte subject none of the keywords is found in.
const std::string& Subject() {
  static const std::string subject = [] {
    std::string s = "Re: the minutes of Tuesday's meeting about the quarterly figures, the new office plan, "
                    "and who brings the cake next week; please read before Friday and answer by mail";
    while (s.size() < 200) s += " ok";
    // The padding adds three bytes at a time and can pass 200 by up to two, so the text is cut to
    // the exact length.
    s.resize(200);
    return s;
  }();
  return subject;
}

ZRDeniedKeywords& DeniedTable() {
  // The table is built once and never deleted, so no destructor of it runs after main has removed
  // the folder.
  static ZRDeniedKeywords* table = [] {
    Root();
    auto* t = new ZRDeniedKeywords;
    ZRGenericHandlerContext context;
    for (const Keyword& k : Keywords()) t->Add(&context, {k.text.c_str(), k.mode.c_str()}, false);
    return t;
  }();
  return *table;
}

void DeniedCheck(benchmark::State& state) {
  // Fetched before the loop so that adding the 10,000 rows is not timed.
  ZRDeniedKeywords& table = DeniedTable();
  ZRGenericHandlerContext context;
  int32_t position = 0;
  for (auto _ : state) {
    bool found = table.Check(&context, Subject().c_str(), &position);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(DeniedCheck);

void BareSearches(benchmark::State& state) {
  const std::vector<Keyword>& keywords = Keywords();
  const char* text = Subject().c_str();
  for (auto _ : state) {
    int found = -1;
    // The loop would end at the first hit; as the subject holds none of the keywords, each
    // iteration pays for all 10,000 searches.
    for (size_t i = 0; i < keywords.size() && found < 0; ++i) {
      const char* k = keywords[i].text.c_str();
      char mode = keywords[i].mode[0];
      // A pattern match gives no position here, so the start of the text stands in as a non-null
      // hit.
      const char* hit = mode == 'I' ? ZRStrstrIConst(text, k) : mode == 'N' ? ZRStrstrConst(text, k) : (ZRFindPattern(text, k) ? text : nullptr);
      if (hit) found = int(i);
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BareSearches);

std::string Dotted(uint32_t hostOrder) {
  return std::to_string(hostOrder >> 24) + "." + std::to_string((hostOrder >> 16) & 255) + "." +
         std::to_string((hostOrder >> 8) & 255) + "." + std::to_string(hostOrder & 255);
}

void RangeCheck(benchmark::State& state) {
  static ZRInternicRanges* table = [] {
    Root();
    auto* t = new ZRInternicRanges;
    ZRGenericHandlerContext context;
    std::string valid = std::to_string(zr::sys::Now() + 86400 * 365);
    const uint32_t base = 11u << 24;  // 11.0.0.0, a public block
    for (int i = 0; i < kRanges; ++i) {
      std::string start = Dotted(base + uint32_t(i) * 256), end = Dotted(base + uint32_t(i) * 256 + 255);
      t->Add(&context, {"org", "", "", start.c_str(), end.c_str(), "", "", "", "1", "S", valid.c_str()}, false);
    }
    return t;
  }();
  std::vector<std::string> addresses;
  // A fixed seed gives the same addresses in each run, which keeps runs comparable.
  std::mt19937 random(7);
  // The modulus equals the span of the ranges, so every address lies in one of them. The texts are
  // made ahead to keep formatting out of the timing.
  for (int i = 0; i < 1024; ++i) addresses.push_back(Dotted((11u << 24) + uint32_t(random() % (kRanges * 256))));
  ZRGenericHandlerContext context;
  size_t next = 0;
  for (auto _ : state) {
    // The mask wraps the index and relies on the list holding exactly 1,024 entries; another size
    // needs another mask.
    bool hit = table->CheckAddress(&context, addresses[next++ & 1023].c_str(), 'S');
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RangeCheck);

// Prints the usual console lines and also keeps the figures by benchmark name for main to read
// once the runs are over. A repeated run overwrites the earlier figure of its name.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregates such as means over repetitions, and runs that failed, would distort the
      // figures.
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.benchmark_name();
      // The accumulated time is in seconds over all iterations: 0.5 s for 1,000 iterations is
      // 500,000 ns each, and 2,000 per second below.
      perIteration[name] = run.cpu_accumulated_time * 1e9 / double(run.iterations);
      if (run.cpu_accumulated_time > 0) perSecond[name] = double(run.iterations) / run.cpu_accumulated_time;
    }
  }
  std::map<std::string, double> perIteration;
  std::map<std::string, double> perSecond;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  auto& t = recorder.perIteration;
  printf("\nFigures beside their baselines:\n");
  // A filter on the command line can leave a benchmark out; without this check, operator[] would
  // insert a zero and the ratio would be meaningless.
  if (t.count("DeniedCheck") && t.count("BareSearches"))
    printf("  %-62s %7.2fx  (target <= 3x)\n", "Denied keyword Check, 10,000 rows / the bare searches (time)",
           t["DeniedCheck"] / t["BareSearches"]);
  if (recorder.perSecond.count("RangeCheck"))
    printf("  %-62s %7.0f/s (target >= 10,000/s)\n", "IP range checks over 16,384 ranges, one core",
           recorder.perSecond["RangeCheck"]);
  RemoveFolder(Root());
  return 0;
}
