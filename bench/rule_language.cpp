// The message-rule language: compiling and running rules.
//
// CompileRule: a rule of 1,000 statements (ifs with two-call conditions,
// calls, returns) read from its file and compiled; statements per second.
// ExecuteRule: a typical rule (ten header tests, a BodyContains, a WriteLog)
// run on 32 KiB messages in the page cache: messages per second on one
// core, with the goal beside it (20,000/s, ten times the SMTP service's
// delivery goal). LoadOnly: the message file's LoadPartial alone (ZRMessage,
// as Execute loads it), the floor under ExecuteRule.
//   build/bench/bench_rule_language
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ZRMessage.h"
#include "ZRRuleProgram.h"

namespace {

constexpr double kGoalMessagesPerSecond = 20000;
constexpr int kMessages = 64;
constexpr int kMessageSize = 32 * 1024;

// A private folder for this run (also the program folder, so the daily log
// lands there), removed at exit. The clean-up is registered after the name
// is built, so it runs while the name still exists.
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

std::string WriteFile(const std::string& name, const std::string& text) {
  std::string path = Folder() + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return path;
}

std::string LargeRule() {
  std::string rule = "bool Large(){\r\n";
  for (int i = 0; i < 1000; ++i) {
    switch (i % 4) {
      case 0:
        rule += "  if (HeaderFieldContains(\"Subject: \",\"offer " + std::to_string(i) +
                "\") && !CheckSenderInFriends()) { MoveMessage(\"spam\"); return true; }\r\n";
        break;
      case 1: rule += "  WriteLog(\"step " + std::to_string(i) + "\");\r\n"; break;
      case 2: rule += "  if (BodyContains(\"word" + std::to_string(i) + "\") || HasAttachment()) return false;\r\n"; break;
      default: rule += "  NoOperation();\r\n"; break;
    }
  }
  return rule + "  return false;\r\n}\r\n";
}

const char* kTypicalRule =
    "bool Typical(){\r\n"
    "  if (HeaderFieldEquals(\"Subject: \",\"win a prize\") || HeaderFieldContains(\"Subject: \",\"lottery\") ||\r\n"
    "      HeaderFieldMatches(\"Subject: \",\"*free*money*\") || HeaderFieldContains(\"From: \",\"@spam.example\") ||\r\n"
    "      HeaderFieldEquals(\"X-Mailer: \",\"bulk\") || HeaderFieldContains(\"To: \",\"undisclosed\") ||\r\n"
    "      HeaderFieldMatches(\"Reply-To: \",\"*@*.biz\") || HeaderFieldContains(\"Received: \",\"unknown\") ||\r\n"
    "      HeaderFieldEquals(\"Precedence: \",\"junk\") || HeaderFieldContains(\"Content-Type: \",\"image/\") ||\r\n"
    "      BodyContains(\"unsubscribe now\")) {\r\n"
    "    return true;\r\n"
    "  }\r\n"
    "  WriteLog(\"rule passed\");\r\n"
    "  return false;\r\n"
    "}\r\n";

std::vector<std::string> Messages() {
  std::vector<std::string> paths;
  for (int n = 0; n < kMessages; ++n) {
    std::string text =
        "Received: from mx.example.org (mx.example.org [192.0.2.7]) by us; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
        "From: Sender " + std::to_string(n) + " <sender" + std::to_string(n) + "@example.org>\r\n"
        "To: Bob <bob@example.net>\r\nSubject: report number " + std::to_string(n) + "\r\n"
        "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + std::to_string(n) + "@example.org>\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    while (text.size() < size_t(kMessageSize)) text += "The quick brown fox jumps over the lazy dog, again and again.\r\n";
    text.resize(kMessageSize);
    char name[64];
    snprintf(name, sizeof name, "20240101100000%09d.in", n);
    paths.push_back(WriteFile(name, text));
  }
  return paths;
}

void CompileRule(benchmark::State& state) {
  std::string path = WriteFile("large.rules", LargeRule());
  for (auto _ : state) {
    ZRRuleProgram program;
    if (!program.Compile(path.c_str())) state.SkipWithError(program.GetStatus());
  }
  state.counters["statements_per_second"] = benchmark::Counter(1000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(CompileRule)->Unit(benchmark::kMicrosecond);

void ExecuteRule(benchmark::State& state) {
  std::string path = WriteFile("typical.rules", kTypicalRule);
  ZRRuleProgram program;
  if (!program.Compile(path.c_str())) state.SkipWithError(program.GetStatus());
  std::vector<std::string> messages = Messages();
  ZRRuleContext context;
  context.address = "bob@example.net";
  context.loadSize = kMessageSize;
  size_t n = 0;
  for (auto _ : state) {
    if (program.Execute(messages[n++ % messages.size()].c_str(), &context)) state.SkipWithError("rule matched");
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["goal_messages_per_second"] = kGoalMessagesPerSecond;
}
BENCHMARK(ExecuteRule)->Unit(benchmark::kMicrosecond);

void LoadOnly(benchmark::State& state) {
  std::vector<std::string> messages = Messages();
  size_t n = 0;
  for (auto _ : state) {
    ZRMessage message;
    message.LoadPartial(messages[n++ % messages.size()].c_str(), kMessageSize);
    benchmark::DoNotOptimize(message.GetBody());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LoadOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
