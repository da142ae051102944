// MD5 and base64 of the run-time library beside OpenSSL's on the same
// buffers. After the usual table, one line per case gives the time of ours
// divided by OpenSSL's (below 1.5 is the aim).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ZRRtlEncode.h"
#include "ZRRtlMd5.h"

namespace {

// Times MD5 and base64 in pairs, one half calling the ZR routines and the other OpenSSL, on
// identical pseudo-random bytes. Data fills a buffer from a fixed seed before the timed loop, so
// both halves and repeated runs see the same input, and Base64Of turns those bytes into text for
// the decoders. The two names of a pair may differ only in _ZR and _OpenSSL and need the same
// arguments, because RatioReporter stores times by name during the run and PrintRatios matches
// them afterwards.
std::vector<unsigned char> Data(size_t size) {
  std::vector<unsigned char> d(size);
  uint32_t x = 12345;
  for (auto& b : d) {
    x = x * 1103515245 + 12345;
    // Bits 16 to 23 are used because the low bits of such a generator repeat quickly; the first
    // byte comes out as 220.
    b = static_cast<unsigned char>(x >> 16);
  }
  return d;
}

void BM_Md5_ZR(benchmark::State& state) {
  auto data = Data(size_t(state.range(0)));
  unsigned char digest[16];
  for (auto _ : state) {
    // The context is set up inside the loop, so its cost is timed here just as EVP_Digest includes
    // its own setup.
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, data.data(), data.size());
    MD5Final(digest, &ctx);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Md5_OpenSSL(benchmark::State& state) {
  auto data = Data(size_t(state.range(0)));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const EVP_MD* md5 = EVP_md5();
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), digest, &length, md5, nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Base64Encode_ZR(benchmark::State& state) {
  auto data = Data(size_t(state.range(0)));
  // Four characters per three bytes, plus 8 for a padded last group and the terminator: 57 bytes
  // give 76 characters in a buffer of 84.
  std::vector<char> out(data.size() / 3 * 4 + 8);
  for (auto _ : state) {
    // Goes in as the byte count and comes back as the text length (Base64Of relies on that), so it
    // must be set again for each call.
    size_t length = data.size();
    ZREncodeBase64Line(data.data(), out.data(), out.size(), &length);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Base64Encode_OpenSSL(benchmark::State& state) {
  auto data = Data(size_t(state.range(0)));
  std::vector<unsigned char> out(data.size() / 3 * 4 + 8);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), data.data(), int(data.size())));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

std::string Base64Of(size_t size) {
  auto data = Data(size);
  std::string text(data.size() / 3 * 4 + 8, '\0');
  size_t length = data.size();
  ZREncodeBase64Line(data.data(), text.data(), text.size(), &length);
  text.resize(length);
  return text;
}

void BM_Base64Decode_ZR(benchmark::State& state) {
  std::string text = Base64Of(size_t(state.range(0)));
  std::vector<unsigned char> out(size_t(state.range(0)) + 8);
  for (auto _ : state) {
    size_t length = 0;
    benchmark::DoNotOptimize(ZRDecodeBase64Line(text.c_str(), out.data(), out.size(), &length));
  }
  // Counts decoded bytes, not characters read, which keeps the rate comparable with the encoders'.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Base64Decode_OpenSSL(benchmark::State& state) {
  std::string text = Base64Of(size_t(state.range(0)));
  std::vector<unsigned char> out(size_t(state.range(0)) + 8);
  for (auto _ : state) {
    // EVP_DecodeBlock writes three bytes for every four characters, padding included; 57 and 48
    // KiB divide by three, so no padding arises.
    benchmark::DoNotOptimize(EVP_DecodeBlock(
        out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size())));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Md5_ZR)->Arg(64)->Arg(1024)->Arg(1 << 16);
BENCHMARK(BM_Md5_OpenSSL)->Arg(64)->Arg(1024)->Arg(1 << 16);
// 57 bytes make one 76-character MIME line; 48 KiB a typical attachment chunk.
BENCHMARK(BM_Base64Encode_ZR)->Arg(57)->Arg(48 << 10);
BENCHMARK(BM_Base64Encode_OpenSSL)->Arg(57)->Arg(48 << 10);
BENCHMARK(BM_Base64Decode_ZR)->Arg(57)->Arg(48 << 10);
BENCHMARK(BM_Base64Decode_OpenSSL)->Arg(57)->Arg(48 << 10);

// Keeps the time per iteration of every run so the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregates and runs without iterations are left out; with repetitions the last one
      // overwrites the earlier ones.
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
  }
  void PrintRatios() const {
    std::printf("\nours / OpenSSL (time per operation, lower is better):\n");
    for (const auto& [name, ours] : times_) {
      size_t at = name.find("_ZR");
      if (at == std::string::npos) continue;
      // "BM_Md5_ZR/64" looks up "BM_Md5_OpenSSL/64" and is printed as "Md5/64".
      std::string theirs = name.substr(0, at) + "_OpenSSL" + name.substr(at + 3);
      auto it = times_.find(theirs);
      // A filter on the command line can leave out the partner; such a case gets no line.
      if (it == times_.end() || it->second <= 0) continue;
      std::printf("  %-32s %.2f\n", (name.substr(3, at - 3) + name.substr(at + 3)).c_str(),
                  ours / it->second);
    }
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
