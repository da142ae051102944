// The configuration tool's start-up: the command line's words, the numeric
// locale, and the program itself started offscreen in a fresh installation
// (one sheet per machine, the tool words beside it, the stopper's end).
#include <gtest/gtest.h>

#include <QLocale>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <thread>

#include "CZRMailApp.h"
#include "ZRDailyLog.h"
#include "ZREvent.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

using zr::test::DailyLog;

TEST(CommandLine, WholeLineWordsChooseTheLanguageAndTheToolDialog) {
  const struct {
    const char* line;
    const char* language;
    int tool;
  } cases[] = {
      {"/EN", "en", 0},          {"-en_us", "en", 0},          {"-fr_FR", "fr", 0},    {"/fr", "fr", 0},
      {"/en /testpop3", "", 0},  {"-sendmails", "", 200},      {"/TESTPOP3", "", 201}, {"-testimap4", "", 202},
      {"/testsmtp", "", 203},    {"", "", 0},                  {"/testpop", "", 0},    {"sendmails", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CZRMailApp::LanguageFor(c.line), c.language) << c.line;
    EXPECT_EQ(CZRMailApp::ToolDialogFor(c.line), c.tool) << c.line;
  }
  char a[] = "ZRMail", b[] = "/en", d[] = "/testpop3";
  char* argv[] = {a, b, d};
  EXPECT_EQ(CZRMailApp::CommandLine(3, argv), "/en /testpop3");
}

TEST(CommandLine, LanguageWordsLeaveTheNumericLocaleAlone) {
  for (const char* line : {"/fr", "/en"}) {
    CZRMailApp::ApplyLanguage(line);
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C") << line;
    char text[16];
    snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1.5") << line;
  }
  EXPECT_EQ(QLocale().language(), QLocale::English);
}

// The program in this test process's private installation (its named
// objects and logs are the test's).
struct Program {
  std::string binary = std::string(ZR_BUILD_DIR) + "/bin/ZRMail";
  std::vector<std::string> Env() const { return {"QT_QPA_PLATFORM=offscreen"}; }
  pid_t Start(std::vector<std::string> words) const {
    words.insert(words.begin(), binary);
    return zr::test::Spawn(words, Env());
  }
  std::string Log() const { return DailyLog(); }
  // Waits for the log to hold count lines with text.
  bool WaitLog(const std::string& text, size_t count = 1) const {
    int64_t deadline = zr::sys::MonotonicMs() + 30000;
    for (;;) {
      std::string log = Log();
      size_t n = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
      if (n >= count) return true;
      if (zr::sys::MonotonicMs() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  int Run(std::vector<std::string> words) const {
    words.insert(words.begin(), binary);
    return zr::test::Run(words, Env(), 30000);
  }
};

constexpr const char* kStopperAsleep = "STP: Stopper Thread Sleeping...";

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Ends a tool dialog's process (it waits for its person) and says whether
// it was still running.
bool StillRunningThenEnd(pid_t pid) {
  bool running = zr::test::WaitChild(pid, 300) == -1;  // -1: time-out, killed
  return running;
}

TEST(Program, OneSheetPerMachineToolWordsBesideItAndTheStopperEndsItWithZero) {
  Program program;
  pid_t sheet = program.Start({"/en", "/testpop3"});
  ASSERT_GT(sheet, 0);
  ASSERT_TRUE(program.WaitLog(kStopperAsleep)) << "the whole line matches no tool word: the sheet runs";

  EXPECT_EQ(program.Run({}), 0) << "a second start ends silently";
  EXPECT_EQ(program.Run({"/fr"}), 0);

  for (const char* word : {"-sendmails", "/TESTPOP3"}) {
    pid_t tool = program.Start({word});
    ASSERT_GT(tool, 0);
    std::string line = std::string("APPL: Running Dialog ") + (word[1] == 's' ? "200" : "201");
    EXPECT_TRUE(program.WaitLog(line)) << word;
    EXPECT_TRUE(StillRunningThenEnd(tool)) << word << " runs its dialog beside the sheet";
  }
  std::string log = program.Log();
  EXPECT_EQ(log.find(kStopperAsleep), log.rfind(kStopperAsleep)) << "only the sheet has a stopper";

  // The installer's close request.
  ZREvent stop;
  ASSERT_TRUE(stop.OpenCreate("ZROva - ZRMail Program Stopper", false, false));
  stop.Set("test", __LINE__);
  int status = zr::test::WaitChild(sheet, 30000);
  ASSERT_NE(status, -1);
  EXPECT_EQ(ExitCode(status), 0);
}

TEST(Program, AMarkerThatCanBeNeitherOpenedNorCreatedEndsWithOne) {
  Program program;
  zr::test::FreshInstall install;
  std::string blocked = zr::test::MakeTempDir("blocked") + "/file";
  ASSERT_TRUE(zr::test::WriteFile(blocked, "not a folder"));
  std::vector<std::string> env = {"ZR_HOME=" + install.home, "ZR_SYSROOT=" + blocked, "QT_QPA_PLATFORM=offscreen"};
  EXPECT_EQ(zr::test::Run({program.binary}, env, 30000), 1);
  EXPECT_TRUE(zr::test::Contains(DailyLog(install.home), "ZRMail - Running"));
}

}  // namespace
