// ReadLine over TCP loopback beside a plain recv loop.
//
// A writer thread sends lines of 80, 200 or 1000 bytes without pause; the
// reader takes 1 MiB of them per iteration:
//   ZR      ZRStreamInSocket::ReadLine into a 32 KiB line buffer;
//   C       a minimal C reader: recv into 32 KiB, memchr for each line end,
//           each line copied out and terminated;
//   recv    recv into 32 KiB, counting bytes (no lines at all).
// The ratios printed at the end are time per MiB against the recv loop
// (targets for ZR: 1.5 at 200 and 1000 bytes, 2 at 80).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRStreamInSocket.h"

namespace {

constexpr size_t kPerIteration = 1 << 20;
constexpr size_t kLineBuffer = 32768;

// One connection with a writer thread sending lines of one length.
class LineFeed {
 public:
  explicit LineFeed(size_t lineLength) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(listener, 1);
    socklen_t len = sizeof(a);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    int writer = socket(AF_INET, SOCK_STREAM, 0);
    connect(writer, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    reader_ = accept(listener, nullptr, nullptr);
    close(listener);
    std::string line(lineLength - 2, 'x');
    line += "\r\n";
    std::string block;
    while (block.size() < 256 * 1024) block += line;
    writer_ = std::thread([this, writer, block] {
      while (!stop_) {
        size_t sent = 0;
        while (sent < block.size()) {
          ssize_t n = send(writer, block.data() + sent, block.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) {
            close(writer);
            return;
          }
          sent += size_t(n);
        }
      }
      close(writer);
    });
  }
  ~LineFeed() {
    stop_ = true;
    // A reset (unread bytes, no lingering) fails the writer's blocked send.
    linger l{1, 0};
    setsockopt(reader_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    close(reader_);
    writer_.join();
  }
  int Reader() const { return reader_; }

 private:
  int reader_ = -1;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

void BM_ZR(benchmark::State& state) {
  LineFeed feed(size_t(state.range(0)));
  ZRStreamInSocket in(32768);
  in.Open(feed.Reader(), false, nullptr);
  std::vector<char> line(kLineBuffer);
  for (auto _ : state) {
    size_t got = 0;
    while (got < kPerIteration) {
      int n = in.ReadLine(line.data(), int(line.size()));
      if (n <= 0) {
        state.SkipWithError("read failed");
        return;
      }
      got += size_t(n);
    }
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPerIteration));
}

void BM_C(benchmark::State& state) {
  LineFeed feed(size_t(state.range(0)));
  std::vector<char> buffer(32768), line(kLineBuffer);
  size_t start = 0, end = 0;
  for (auto _ : state) {
    size_t got = 0;
    while (got < kPerIteration) {
      char* nl = static_cast<char*>(memchr(buffer.data() + start, '\n', end - start));
      if (!nl) {
        memmove(buffer.data(), buffer.data() + start, end - start);
        end -= start;
        start = 0;
        ssize_t n = recv(feed.Reader(), buffer.data() + end, buffer.size() - end, 0);
        if (n <= 0) {
          state.SkipWithError("read failed");
          return;
        }
        end += size_t(n);
        continue;
      }
      size_t length = size_t(nl - (buffer.data() + start)) + 1;
      memcpy(line.data(), buffer.data() + start, length);
      line[length] = 0;
      start += length;
      got += length;
    }
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPerIteration));
}

void BM_Recv(benchmark::State& state) {
  LineFeed feed(size_t(state.range(0)));
  std::vector<char> buffer(32768);
  for (auto _ : state) {
    size_t got = 0;
    while (got < kPerIteration) {
      ssize_t n = recv(feed.Reader(), buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        state.SkipWithError("read failed");
        return;
      }
      got += size_t(n);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPerIteration));
}

BENCHMARK(BM_ZR)->Arg(80)->Arg(200)->Arg(1000)->UseRealTime();
BENCHMARK(BM_C)->Arg(80)->Arg(200)->Arg(1000)->UseRealTime();
BENCHMARK(BM_Recv)->Arg(80)->Arg(200)->Arg(1000)->UseRealTime();

// Keeps the median time of each reader and line length for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      std::string name = run.run_name.function_name;
      times_[name.substr(3)][run.run_name.args] = run.GetAdjustedRealTime();
    }
  }
  void PrintRatios() {
    std::printf("\ntime per MiB against the recv loop (ZR targets: 2.0 at 80, 1.5 at 200 and 1000):\n");
    for (const auto& [length, recvTime] : times_["Recv"]) {
      if (recvTime <= 0) continue;
      std::printf("  %5s-byte lines: ZR %.2f   minimal C reader %.2f\n", length.c_str(),
                  times_["ZR"][length] / recvTime, times_["C"][length] / recvTime);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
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
