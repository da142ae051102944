// The first use of a folder's kept facts (the facts file read and parsed)
// at 16,000 and at 32,000 entries: the second figure beside the first, and
// their ratio last. A load whose work grows with the entries takes about
// twice as long for twice the entries; one that scans the rest of the file
// for each entry takes four times and more.
// Run: build/bench/bench_folder_facts
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZRBenchHome.h"
#include "ZRFileSys.h"
#include "ZRFolderState.h"
#include "ZRMailStore.h"
#include "ZRSys.h"

namespace {

std::map<int64_t, double> g_best;  // entries -> the fastest first use, s

// A folder whose facts file holds n entries, each with its envelope and
// header fields.
std::string FolderWithFacts(int n) {
  std::string folder = zrbench::Root() + "/mail/bob/F" + std::to_string(n);
  (void)zr::sys::MakeDirs(folder);
  using F = ZRFolderState::Facts;
  ZRFolderState::Hold hold(folder);
  std::vector<F> all(static_cast<size_t>(n));
  std::vector<ZRMailStore::Item> items(static_cast<size_t>(n));
  std::vector<const F*> facts;
  for (int i = 1; i <= n; ++i) {
    F* f = &all[size_t(i - 1)];
    f->known = F::kSize | F::kTime | F::kEnvelope | F::kFields | F::kWire;
    f->size = f->wire = 4000 + i;
    f->mtime = 1765000000;
    f->envelope = "(\"Mon, 14 Dec 2026 08:00:00 +0000\" \"message " + std::to_string(i) + "\"" +
                  std::string(250, ' ') + ")";
    f->fields = "From: a@example.org\r\nSubject: message " + std::to_string(i) + "\r\n" + std::string(250, 'x') +
                "\r\n\r\n";
    char name[40];
    snprintf(name, sizeof name, "20261214000000%09d.in", i);
    ZRMailStore::Item::FromName(name, &items[size_t(i - 1)]);
    facts.push_back(f);
  }
  ZRFolderState::PutFacts(folder, items, facts);
  return folder;  // the facts go to their file as the hold ends
}

void BM_FactsFirstUse(benchmark::State& state) {
  const std::string folder = FolderWithFacts(int(state.range(0)));
  ZRMailStore::Item m;
  ZRMailStore::Item::FromName("20261214000000000000001.in", &m);
  double best = 1e9;
  for (auto _ : state) {
    ZRFolderState::Hold hold(folder);
    ZRFolderState::Facts facts;
    auto start = std::chrono::steady_clock::now();
    ZRFolderState::GetFacts(folder, m, &facts);  // the first use loads the file
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    best = std::min(best, seconds);
  }
  g_best[state.range(0)] = best;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FactsFirstUse)->Arg(16000)->Arg(32000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_best.count(16000) && g_best.count(32000) && g_best[16000] > 0)
    printf("facts first use: %.1f ms for 32,000 entries beside %.1f ms for 16,000: ratio %.2f (linear: about 2)\n",
           g_best[32000] * 1e3, g_best[16000] * 1e3, g_best[32000] / g_best[16000]);
  zrbench::RemoveFolder(zrbench::Root());
  return 0;
}
