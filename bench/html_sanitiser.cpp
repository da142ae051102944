// The mail HTML sanitiser on parts of the same size whose markup differs:
// flat paragraphs (a mail as most are, the baseline), nesting 100,000 deep,
// a stack of 240 open elements under half a million end tags that close
// nothing (the most the parser's own search of its stack can cost), and
// the same under start tags that each need the parser's depth read again.
// After the usual table, one line per case gives its time per byte divided
// by the flat part's: the work stays linear in the part's size, whatever
// its nesting (the aim is a small constant, below 10).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "ZRHtmlSanitiser.h"

namespace {

std::string Flat(size_t bytes) {
  std::string html;
  while (html.size() < bytes) html += "<p>Paragraph <b>with</b> some <a href=\"http://x.test/\">text</a>.</p>\n";
  return html;
}

std::string Deep(size_t bytes) {
  std::string html;
  for (int i = 0; html.size() < bytes; ++i) html += (i % 2 ? "<div>w " : "<span>w ");
  return html;
}

std::string StrayEnds(size_t bytes) {
  std::string html;
  for (int i = 0; i < 240; ++i) html += "<div>";
  while (html.size() < bytes) html += "</i>x";
  return html;
}

std::string StartsAtTheLimit(size_t bytes) {
  std::string html;
  for (int i = 0; i < 240; ++i) html += "<div>";
  while (html.size() < bytes) html += "</i>x<b>";
  return html;
}

template <std::string (*Make)(size_t)>
void BM_Sanitise(benchmark::State& state) {
  std::string html = Make(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ZRHtmlSanitiser::Sanitise(html));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(html.size()));
}

constexpr int64_t kBytes = 1 << 20;
BENCHMARK_TEMPLATE(BM_Sanitise, Flat)->Name("Flat")->Arg(kBytes)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Sanitise, Deep)->Name("Deep")->Arg(kBytes)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Sanitise, StrayEnds)->Name("StrayEnds")->Arg(kBytes)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Sanitise, StartsAtTheLimit)
    ->Name("StartsAtTheLimit")
    ->Arg(kBytes)
    ->Unit(benchmark::kMillisecond);

// Keeps the time per byte of every run so the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      std::string name = run.benchmark_name();
      times_[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
    }
  }
  void PrintRatios() const {
    auto flat = times_.find("Flat");
    if (flat == times_.end() || flat->second <= 0) return;
    std::printf("\ntime of the same size beside the flat part's (baseline 1.00):\n");
    for (const auto& [name, time] : times_) std::printf("  %-20s %.2f\n", name.c_str(), time / flat->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
