// Mailbox listing and text-mode file writing, each beside the plain system
// calls doing the same work:
//   ZRDirectoryEntries::Read (sorted, UID-ordered records) vs readdir+fstatat
//   ZRFile text-mode writes (LF to CR LF, flush per line) vs fwrite+fflush
// Run: build/bench/bench_ZRDirectoryBench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ZRDirectoryEntries.h"
#include "ZRFile.h"

namespace {

std::string MakeMailbox(int files) {
  std::string dir = std::filesystem::temp_directory_path() / ("zrbench9." + std::to_string(getpid()) + "." +
                                                               std::to_string(files));
  std::filesystem::create_directories(dir);
  for (int i = 0; i < files; ++i) {
    char name[64];
    snprintf(name, sizeof name, "/20070305140309%09d.in", files - i);
    if (FILE* f = fopen((dir + name).c_str(), "w")) fclose(f);
  }
  return dir;
}

void BM_DirectoryEntriesRead(benchmark::State& state) {
  std::string dir = MakeMailbox(static_cast<int>(state.range(0)));
  ZRDirectoryEntries entries;
  for (auto _ : state) {
    entries.Read(dir.c_str(), "*.in", true);
    benchmark::DoNotOptimize(entries.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DirectoryEntriesRead)->Arg(1000)->Arg(10000);

void BM_ReaddirStat(benchmark::State& state) {
  std::string dir = MakeMailbox(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::pair<std::string, off_t>> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
      struct stat st;
      if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name, st.st_size);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    benchmark::DoNotOptimize(names.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReaddirStat)->Arg(1000)->Arg(10000);

const std::string kLine(76, 'x');

void BM_FileTextWrite(benchmark::State& state) {
  std::string path = std::filesystem::temp_directory_path() / ("zrbench9.t." + std::to_string(getpid()));
  std::string line = kLine + "\n";
  for (auto _ : state) {
    ZRFile f(path.c_str(), "w", false);
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(f.FilePut(line.c_str()));
  }
  state.SetBytesProcessed(state.iterations() * 1000 * static_cast<int64_t>(line.size()));
  unlink(path.c_str());
}
BENCHMARK(BM_FileTextWrite);

void BM_StdioWriteCrLf(benchmark::State& state) {
  std::string path = std::filesystem::temp_directory_path() / ("zrbench9.r." + std::to_string(getpid()));
  std::string line = kLine + "\r\n";
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "w");
    for (int i = 0; i < 1000; ++i) {
      fwrite(line.data(), 1, line.size(), f);
      fflush(f);
    }
    fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * 1000 * static_cast<int64_t>(line.size() - 1));
  unlink(path.c_str());
}
BENCHMARK(BM_StdioWriteCrLf);

}  // namespace

BENCHMARK_MAIN();
