// The configuration-table engine beside its baselines:
//
//   FindI         a lookup on the unique column of a 262144-row table
//                 beside the same in 1,024 rows (the index keeps them close),
//                 both over the same 1,024 names in random order: the
//                 algorithm alone, as a service looks up its regular peers
//   FindIRandom   the same over all the names of each table in random
//                 order: with 262144 rows this measures the memory too
//                 (every lookup misses the caches), shown for information
//   FindIThreads  lookups per second on 8 threads beside 1 thread (readers
//                 never wait for each other)
//   Load          loading a 100,000-row file beside reading its lines with
//                 plain std::getline
//   Save          saving the 100,000 rows beside writing the same bytes with
//                 one fsync
//   AddOneText    adding 65536 rows that all hold one text in the indexed
//                 column beside adding 65536 rows of distinct texts (a row
//                 costs the same however many rows hold its text already);
//                 per row beside 1,024 such rows, for information (that
//                 ratio holds the table's own growth and cache misses too)
//   IndexOneText  the text index alone taking 16384 rows of one text,
//                 beside a single flat probing table (the layout before
//                 shared texts had a list of their own: each insert probed
//                 past every entry of the text), for information
//
// After the runs, the figures are printed beside their targets:
//   build/bench/bench_table_engine
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "ZRAbstractHandler.h"
#include "ZRFileSys.h"
#include "ZRGenericItem.h"
#include "ZRTableIndex.h"

#include "ZRBenchHome.h"

namespace {

constexpr ZRColumnDef kColumns[] = {
    {"Host Name", 192, nullptr, 0x20000},
    {"Host IPv4 Value", 128, nullptr, 1},
    {"Counter", 64, nullptr, 0x10},
    {"Date", 128, nullptr, 0x2000},
};
constexpr ZRTableDef kBenchTable = {"Bench Hosts", 8192, 4, kColumns, -1};

using zrbench::RemoveFolder;
using zrbench::Root;

std::string HostName(int i) { return "host-" + std::to_string(i) + ".mail.example.org"; }

// A table of n rows, the names of its first 1,024 rows and all its names,
// each in a random order.
struct Filled {
  std::unique_ptr<ZRAbstractHandler> table;
  std::vector<std::string> hot;
  std::vector<std::string> names;
};

Filled& TableOf(int n) {
  static std::map<int, Filled> tables;
  Filled& f = tables[n];
  if (f.table) return f;
  Root();
  f.table = std::make_unique<ZRAbstractHandler>(kBenchTable);
  ZRGenericHandlerContext context;
  for (int i = 0; i < n; ++i) {
    std::string name = HostName(i);
    std::string address = "10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                          std::to_string(i & 255);
    f.table->Add(&context, {name.c_str(), address.c_str(), "1", "1700000000"}, false);
    f.names.push_back(name);
  }
  f.hot.assign(f.names.begin(), f.names.begin() + std::min(n, 1024));
  std::shuffle(f.hot.begin(), f.hot.end(), std::mt19937(7));
  std::shuffle(f.names.begin(), f.names.end(), std::mt19937(42));
  return f;
}

void Lookups(benchmark::State& state, const std::vector<std::string>& names, ZRAbstractHandler& table) {
  ZRGenericHandlerContext context;
  size_t i = size_t(state.thread_index()) * 7919;
  for (auto _ : state) {
    int32_t row = table.FindI(&context, 0, names[i++ % names.size()].c_str());
    if (row < 0) state.SkipWithError("a name was not found");
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations());
}

void FindI(benchmark::State& state) {
  Filled& f = TableOf(int(state.range(0)));
  Lookups(state, f.hot, *f.table);
}
BENCHMARK(FindI)->Arg(1024)->Arg(262144);
BENCHMARK(FindI)->Name("FindIThreads")->Arg(262144)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void FindIRandom(benchmark::State& state) {
  Filled& f = TableOf(int(state.range(0)));
  Lookups(state, f.names, *f.table);
}
BENCHMARK(FindIRandom)->Arg(1024)->Arg(262144);

// The 100,000-row file Load reads, as Save writes it.
const std::string& RowFile() {
  static const std::string path = [] {
    std::string p = Root() + "/Rows.txt";
    Filled& f = TableOf(100000);
    ZRGenericHandlerContext context;
    if (!f.table->Save(&context, p.c_str())) fprintf(stderr, "unable to write %s\n", p.c_str());
    return p;
  }();
  return path;
}

void Load(benchmark::State& state) {
  std::string path = RowFile();
  ZRAbstractHandler table(kBenchTable);
  table.SetFilePath(path);
  ZRGenericHandlerContext context;
  // A first load, untimed: the memory it takes the first time (and keeps
  // for the next loads, as a service reloading a table does) is faulted in
  // once.
  table.Load(&context);
  for (auto _ : state) {
    table.Load(&context);
    benchmark::DoNotOptimize(table.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(Load)->Unit(benchmark::kMillisecond);

void GetlineBaseline(benchmark::State& state) {
  std::string path = RowFile();
  for (auto _ : state) {
    std::ifstream in(path);
    std::string line;
    size_t lines = 0;
    while (std::getline(in, line)) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(GetlineBaseline)->Unit(benchmark::kMillisecond);

void Save(benchmark::State& state) {
  Filled& f = TableOf(100000);
  std::string path = Root() + "/Saved.txt";
  ZRGenericHandlerContext context;
  if (!f.table->Save(&context, path.c_str())) state.SkipWithError("save failed");  // untimed, as the load's first
  for (auto _ : state) {
    if (!f.table->Save(&context, path.c_str())) state.SkipWithError("save failed");
  }
}
BENCHMARK(Save)->Unit(benchmark::kMillisecond)->UseRealTime();

void WriteFsyncBaseline(benchmark::State& state) {
  std::string bytes;
  {
    std::ifstream in(RowFile(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string path = Root() + "/Plain.txt";
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0 || !zr::sys::WriteAll(fd, bytes.data(), bytes.size()) || fsync(fd) != 0)
      state.SkipWithError("write failed");
    if (fd >= 0) close(fd);
  }
}
BENCHMARK(WriteFsyncBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// A two-column table (no unique column; the index is of column 0) filled
// with n rows: column 0 one text in every row, or a text of its own.
constexpr ZRColumnDef kListColumns[] = {{"List", 100, nullptr, 1}, {"Member", 100, nullptr, 1}};
constexpr ZRTableDef kListTable = {"Bench Lists", 8192, 2, kListColumns, -1};

void Fill(benchmark::State& state, bool oneText) {
  int n = int(state.range(0));
  Root();
  std::vector<std::string> members, lists;
  for (int i = 0; i < n; ++i) {
    members.push_back(std::to_string(i));
    lists.push_back(oneText ? std::string("staff") : "list-" + std::to_string(i));
  }
  ZRGenericHandlerContext context;
  std::unique_ptr<ZRAbstractHandler> table;
  for (auto _ : state) {
    state.PauseTiming();  // the previous table's release is not the adding
    table = std::make_unique<ZRAbstractHandler>(kListTable);
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) table->Add(&context, {lists[size_t(i)].c_str(), members[size_t(i)].c_str()}, false);
    if (table->GetCount() != n) state.SkipWithError("a row was not added");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void AddOneText(benchmark::State& state) { Fill(state, true); }
BENCHMARK(AddOneText)->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);

void AddDistinctTexts(benchmark::State& state) { Fill(state, false); }
BENCHMARK(AddDistinctTexts)->Arg(65536)->Unit(benchmark::kMillisecond);

// The index alone: n rows under one hash.
template <typename Index>
void IndexFill(benchmark::State& state) {
  size_t n = size_t(state.range(0));
  std::vector<std::unique_ptr<ZRGenericItem>> rows;
  for (size_t i = 0; i < n; ++i) rows.push_back(std::make_unique<ZRGenericItem>(nullptr, 1, 0));
  for (auto _ : state) {
    Index index;
    for (auto& row : rows) index.Insert(ZRRowTexts::Id(0x5eed), row.get());
    benchmark::DoNotOptimize(index.Size());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n));
}
using OldTextIndex = zr::tables::FlatTable<zr::tables::RowEntry, zr::tables::HashHome>;
BENCHMARK(IndexFill<ZRRowTexts>)->Name("IndexOneText")->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(IndexFill<OldTextIndex>)->Name("FlatIndexOneText")->Arg(16384)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration (in ns: processor time, which other
// work on a shared machine disturbs least, and real time for the runs that
// wait for the disk) and, for threaded runs, the items per second.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.benchmark_name();
      double iterations = double(run.iterations);
      perIteration[name] = run.cpu_accumulated_time * 1e9 / iterations;
      realPerIteration[name] = run.real_accumulated_time * 1e9 / iterations;
      auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) perSecond[name] = items->second.value;
    }
  }
  std::map<std::string, double> perIteration;
  std::map<std::string, double> realPerIteration;
  std::map<std::string, double> perSecond;
};

void Figure(const char* what, double value, const char* relation, double target) {
  printf("  %-58s %7.2fx  (target %s %.0fx)\n", what, value, relation, target);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  auto& t = recorder.perIteration;
  auto& r = recorder.realPerIteration;
  auto& s = recorder.perSecond;
  printf("\nFigures beside their baselines:\n");
  if (t.count("FindI/1024") && t.count("FindI/262144"))
    Figure("FindI in 262144 rows / FindI in 1024 rows (time)", t["FindI/262144"] / t["FindI/1024"], "<=", 2);
  if (t.count("FindIRandom/1024") && t.count("FindIRandom/262144"))
    printf("  %-58s %7.2fx  (every lookup a cache miss; for information)\n",
           "the same, names drawn from the whole table (time)",
           t["FindIRandom/262144"] / t["FindIRandom/1024"]);
  std::string one = "FindIThreads/262144/real_time/threads:1", eight = "FindIThreads/262144/real_time/threads:8";
  if (s.count(one) && s.count(eight)) Figure("lookups/s on 8 threads / on 1 thread", s[eight] / s[one], ">=", 3);
  if (t.count("Load") && t.count("GetlineBaseline"))
    Figure("Load of 100,000 rows / std::getline over the file (time)", t["Load"] / t["GetlineBaseline"], "<=", 3);
  if (r.count("Save/real_time") && r.count("WriteFsyncBaseline/real_time"))
    printf("  %-58s %7.2fx  (beside one write and one fsync of the bytes)\n",
           "Save of 100,000 rows / write + fsync of its bytes (time)",
           r["Save/real_time"] / r["WriteFsyncBaseline/real_time"]);
  if (t.count("AddOneText/1024") && t.count("AddOneText/65536"))
    printf("  %-58s %7.2fx  (the table's own growth too; for information)\n",
           "Add, per row: 65536 rows of one text / 1024 of one text",
           (t["AddOneText/65536"] / 65536) / (t["AddOneText/1024"] / 1024));
  if (t.count("AddOneText/65536") && t.count("AddDistinctTexts/65536"))
    Figure("Add of 65536 rows: one text / distinct texts (time)", t["AddOneText/65536"] / t["AddDistinctTexts/65536"],
           "<=", 2);
  if (t.count("IndexOneText/16384") && t.count("FlatIndexOneText/16384"))
    printf("  %-58s %7.2fx  (the earlier layout; for information)\n",
           "16384 rows of one text: flat table / text index (time)",
           t["FlatIndexOneText/16384"] / t["IndexOneText/16384"]);
  RemoveFolder(Root());
  return 0;
}
