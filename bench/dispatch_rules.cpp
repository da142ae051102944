// The dispatching rules: one delivered message run through a table of 20
// rules of which none matches (the common case of every delivery), on
// messages of 30 header lines in the page cache.
//
// DispatchOneMessage: messages per second on one core, with the goal
// beside it (5,000/s). ReadHeaderOnly: the same header read line by line
// through ZRFile as the interpreter reads it, with no rule: the floor under
// DispatchOneMessage.
//   taskset -c 3 build/bench/bench_dispatch_rules
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ZRDispatchingRules.h"
#include "ZRFile.h"

namespace {

constexpr double kGoalMessagesPerSecond = 5000;
constexpr int kMessages = 64;
constexpr int kRules = 20;
constexpr int kHeaderLines = 30;

// A private folder for this run (also the program folder, so the daily log
// lands there), removed at exit.
const std::string& Folder() {
  static const std::string folder = [] {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zrbench.XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    setenv("ZR_HOME", tmpl.c_str(), 1);
    return tmpl;
  }();
  static const bool cleanup = atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
  }) == 0;
  (void)cleanup;
  return folder;
}

std::vector<std::string> Messages() {
  std::filesystem::create_directories(Folder() + "/Pop3Mail/bob/INBOX");
  std::vector<std::string> paths;
  for (int n = 0; n < kMessages; ++n) {
    std::string text =
        "Received: from mx.example.org (mx.example.org [192.0.2.7]) by us; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
        "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) + "@example.org>\r\n"
        "To: Bob <bob@example.net>\r\nSubject: report number " + std::to_string(n) + "\r\n";
    for (int line = 4; line < kHeaderLines; ++line)
      text += "X-Header-" + std::to_string(line) + ": value " + std::to_string(line * n) + " of the message\r\n";
    text += "\r\nThe body is never read by the rules.\r\n";
    char name[64];
    snprintf(name, sizeof name, "/Pop3Mail/bob/INBOX/20240101100000%09d.in", n);
    std::string path = Folder() + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    paths.push_back(path);
  }
  return paths;
}

// Twenty rules of the kinds a table holds, none of which matches: header
// texts that never come, other mailboxes, another phase.
void FillRules(ZRDispatchingRules& table, ZRGenericHandlerContext& context) {
  for (int i = 0; i < kRules; ++i) {
    std::string order = std::to_string(100 + i);
    std::string target = "archive" + std::to_string(i);
    std::string text = "X-Never-" + std::to_string(i) + ":*";
    const char* mailbox = i % 5 == 4 ? "alice" : "*";
    const char* phase = i % 7 == 6 ? "pop3" : "smtp";
    const char* command = i % 3 == 0 ? "copy" : i % 3 == 1 ? "movetofolder" : "reply";
    table.Add(&context, {order.c_str(), mailbox, text.c_str(), command, target.c_str(), phase, ""}, true);
  }
}

void DispatchOneMessage(benchmark::State& state) {
  std::vector<std::string> messages = Messages();
  std::string root = Folder() + "/Pop3Mail";
  ZRDispatchingRules table;
  ZRGenericHandlerContext context;
  FillRules(table, context);
  size_t n = 0;
  for (auto _ : state) {
    const std::string& path = messages[n++ % messages.size()];
    if (table.DispatchOneMessage(&context, path.c_str(), root.c_str(), "bob", "bob", "smtp", true))
      state.SkipWithError("a rule matched");
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["goal_messages_per_second"] = kGoalMessagesPerSecond;
}
BENCHMARK(DispatchOneMessage)->Unit(benchmark::kMicrosecond);

void ReadHeaderOnly(benchmark::State& state) {
  std::vector<std::string> messages = Messages();
  size_t n = 0;
  char line[255];
  for (auto _ : state) {
    ZRFile file;
    if (!file.FileOpen(messages[n++ % messages.size()].c_str(), "r", false)) state.SkipWithError("open");
    while (file.FileGet(line, sizeof line) && line[0] && line[0] != '\n') benchmark::DoNotOptimize(line);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReadHeaderOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
