// The crash reporter: helper programs (tests/ZRLibRtl/helpers/zrcrash_*)
// crash in known ways and the report they leave is read back.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRExceptionHandler.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string MinuteName(time_t t, const std::string& program) {
  struct tm local = {};
  localtime_r(&t, &local);
  char prefix[32];
  strftime(prefix, sizeof(prefix), "%Y%m%d_%H%M_", &local);
  return prefix + program + ".err";
}

// A sanitizer owns the fault signals and the alternate stacks of its
// process, and stops at the faults the helpers make on purpose: the
// reporter cannot be tried in such a build.
#if defined(ZR_SANITIZER_BUILD) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#define ZR_SKIP_IF_SANITIZED() \
  if (kSanitized) GTEST_SKIP() << "a sanitizer owns the fault signals"

bool HaveGdb() { return zr::test::Run({"/bin/sh", "-c", "command -v gdb >/dev/null"}) == 0; }

// The .err files of a folder.
std::vector<fs::path> Reports(const std::string& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".err") found.push_back(entry.path());
  }
  return found;
}

class CrashReportTest : public testing::Test {
 protected:
  void SetUp() override {
    ZR_SKIP_IF_SANITIZED();
    temp_ = zr::test::MakeTempDir("crash");
    chmod(temp_.c_str(), 0700);
  }

  // Runs a helper with TEMP set to the private folder (unless env says
  // otherwise); returns the raw wait status and notes the time around it.
  int Crash(const std::string& helper, std::vector<std::string> args = {"--no-locals"},
            std::vector<std::string> env = {}) {
    if (env.empty()) env = {"TEMP=" + temp_};
    std::vector<std::string> argv = {zr::test::HelperPath(helper)};
    argv.insert(argv.end(), args.begin(), args.end());
    before_ = time(nullptr);
    pid_t pid = zr::test::Spawn(argv, env);
    int status = zr::test::WaitChild(pid, 90000);
    after_ = time(nullptr);
    return status;
  }

  // The one report in the folder, read whole.
  std::string Report(const std::string& dir, std::string* name = nullptr) {
    std::vector<fs::path> found = Reports(dir);
    EXPECT_EQ(found.size(), 1u) << dir;
    if (found.empty()) return {};
    if (name) *name = found[0].filename().string();
    return zr::test::ReadFile(found[0].string());
  }

  std::string temp_;
  time_t before_ = 0;
  time_t after_ = 0;
};

class FullReportTest : public CrashReportTest, public testing::WithParamInterface<const char*> {};

// Also as a daemon that ignores SIGCHLD, whose children would be reaped
// before the reporter could wait for them.
INSTANTIATE_TEST_SUITE_P(Daemon, FullReportTest, testing::Values("--plain", "--ignore-sigchld"));

TEST_P(FullReportTest, TestCrashLeavesFullReportAndDiesBySegv) {
  bool gdb = HaveGdb();
  int status = Crash("zrcrash_testcrash", {GetParam()});
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  std::string name;
  std::string report = Report(temp_, &name);
  EXPECT_TRUE(name == MinuteName(before_, "zrcrash_testcrash") || name == MinuteName(after_, "zrcrash_testcrash")) << name;
  struct stat st = {};
  ASSERT_EQ(stat((temp_ + "/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  EXPECT_EQ(report.rfind("**** Exception Handler Report\r\nException code: C0000005 ACCESS_VIOLATION\r\n", 0), 0u)
      << report;
  EXPECT_TRUE(zr::test::Regex("Fault address:  [0-9A-F]{16} 0[1-9]:[0-9A-F]{8} \\S*/libZRLibRtl\\.so\r\n").Search(report))
      << report;
  for (const char* reg : {"\r\n**** Registers:\r\nRAX:", "\r\nR15:", "\r\nCS:RIP:", "\r\nSS:RSP:", "  RBP:", "\r\nFlags:"}) {
    EXPECT_NE(report.find(reg), std::string::npos) << reg;
  }
  EXPECT_NE(report.find("\r\n**** Call stack:\r\nAddress   Frame     Function            SourceFile\r\n"), std::string::npos);
  // The faulting function and its callers, named and placed in their source.
  EXPECT_TRUE(zr::test::Regex("[0-9A-F]{16}  [0-9A-F]{16}  ZRTestCrash\\+[0-9A-F]{8}\t\\S*/ZRRtlEdit\\.cpp line [0-9]+\r\n").Search(report))
      << report;
  EXPECT_TRUE(zr::test::Regex("CallCrash\\(\\)\\+[0-9A-F]{8}\t\\S*zrcrash_testcrash\\.cpp line 8\r\n").Search(report));
  size_t globals = report.find("\r\n**** Global Variables\r\n");
  ASSERT_NE(globals, std::string::npos);
  EXPECT_TRUE(zr::test::Regex("\r\nSymbol: [0-9A-F]{16} \\[1000\\] \\(anonymous namespace\\)::g_reportPath\r\n").Search(report));
  // gdb needs the right to trace; some containers deny it to everyone.
  if (gdb && report.find("ptrace: Operation not permitted") != std::string::npos) {
    std::cerr << "gdb may not attach here: locals not checked\n";
    gdb = false;
  }
  if (gdb) {
    size_t locals = report.find("\r\n**** Local Variables And Parameters\r\n");
    ASSERT_NE(locals, std::string::npos);
    std::string section = report.substr(locals, report.find("\r\n**** Global Variables", locals) - locals);
    EXPECT_NE(section.find("crashMarker = 4242"), std::string::npos) << section;
    EXPECT_EQ(section.find("zr::sys::crash::"), std::string::npos) << "the reporter's own frames";

  }
  EXPECT_TRUE(report.ends_with("\r\n\r\n**** End Of Report\r\n"));
  for (size_t nl = report.find('\n'); nl != std::string::npos; nl = report.find('\n', nl + 1)) {
    ASSERT_TRUE(nl > 0 && report[nl - 1] == '\r') << "bare line feed at " << nl;
  }
}

struct CrashCase {
  const char* helper;
  std::vector<std::string> args;
  int signal;
  std::vector<const char*> expected;  // texts the report must hold, in order
};

TEST_F(CrashReportTest, EachKindOfCrashIsNamed) {
  const CrashCase cases[] = {
      {"zrcrash_divzero", {"--no-locals"}, SIGFPE,
       {"Exception code: C0000094 INT_DIVIDE_BY_ZERO\r\n", "  main"}},
      {"zrcrash_recursion", {"--no-locals"}, SIGSEGV,
       {"Exception code: C00000FD STACK_OVERFLOW\r\n", "  Recurse(int)+", "  Recurse(int)+"}},
      {"zrcrash_throw", {"--no-locals"}, SIGABRT,
       {"Exception code: E06D7363 CPP_EXCEPTION\r\nException type: std::runtime_error\r\n"
        "Exception text: mailbox index is corrupt\r\n",
        "  ThrowIt()+"}},
      {"zrcrash_throw", {"--no-locals", "--thread"}, SIGABRT,
       {"Exception code: E06D7363 CPP_EXCEPTION\r\n", "  ThrowIt()+"}},
      {"zrcrash_abort", {"--no-locals"}, SIGABRT, {"Exception code: E0000006 Aborted\r\n", "  abort+", "  main"}},
  };
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.helper + (" " + c.args.back()));
    for (const fs::path& old : Reports(temp_)) fs::remove(old);
    int status = Crash(c.helper, c.args);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    std::string report = Report(temp_);
    size_t at = 0;
    for (const char* text : c.expected) {
      at = report.find(text, at);
      ASSERT_NE(at, std::string::npos) << text << "\n" << report;
      ++at;
    }
    EXPECT_NE(report.find("\r\n**** End Of Report\r\n"), std::string::npos);
  }
}

TEST_F(CrashReportTest, EarlierHandlerStillRunsAfterTheReport) {
  std::string mark = temp_ + "/mark";
  int status = Crash("zrcrash_chain", {mark});
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 42);
  EXPECT_EQ(zr::test::ReadFile(mark), "chained");
  EXPECT_NE(Report(temp_).find("ACCESS_VIOLATION"), std::string::npos);
}

TEST_F(CrashReportTest, PlantedLinkIsNotFollowed) {
  std::string victim = zr::test::MakeTempDir("victim") + "/passwd";
  ASSERT_TRUE(zr::test::WriteFile(victim, "root:x:0:0\n"));
  chmod(victim.c_str(), 0644);
  // The report's name carries the minute: plant this one and the next.
  time_t now = time(nullptr);
  for (time_t t : {now, now + 60}) {
    ASSERT_EQ(symlink(victim.c_str(), (temp_ + "/" + MinuteName(t, "zrcrash_divzero")).c_str()), 0);
  }
  int status = Crash("zrcrash_divzero");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(zr::test::ReadFile(victim), "root:x:0:0\n");
  struct stat st = {};
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The crash may fall in the minute before the child was reaped: the
  // report takes the place of one of the two planted links.
  std::string name;
  for (time_t t : {before_, after_}) {
    std::string candidate = MinuteName(t, "zrcrash_divzero");
    if (lstat((temp_ + "/" + candidate).c_str(), &st) == 0 && S_ISREG(st.st_mode)) name = candidate;
  }
  ASSERT_FALSE(name.empty()) << "no report took a planted name's place";
  EXPECT_NE(zr::test::ReadFile(temp_ + "/" + name).find("INT_DIVIDE_BY_ZERO"), std::string::npos);
}

TEST_F(CrashReportTest, ThreadsFaultingTogetherLeaveOneWholeReport) {
  int status = Crash("zrcrash_threads");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::string report = Report(temp_);
  EXPECT_EQ(report.find("**** Exception Handler Report"), report.rfind("**** Exception Handler Report"));
  EXPECT_TRUE(report.ends_with("\r\n**** End Of Report\r\n"));
}

// A report that cannot be created is left out; the process still dies.
TEST_F(CrashReportTest, UncreatableReportStillDies) {
  time_t now = time(nullptr);
  for (time_t t : {now, now + 60}) {
    std::string blocker = temp_ + "/" + MinuteName(t, "zrcrash_divzero");
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
    ASSERT_TRUE(zr::test::WriteFile(blocker + "/keep", "x"));
  }
  int status = Crash("zrcrash_divzero");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGFPE);
}

// Where the report goes: TEMP when private, the program folder (undated
// name) without TEMP, the private log folder otherwise.
TEST_F(CrashReportTest, ReportFolderIsAlwaysPrivate) {
  std::string open = zr::test::MakeTempDir("shared");
  chmod(open.c_str(), 0777);
  std::string home = zr::test::Home();
  chmod(home.c_str(), 0700);
  std::string logDir = zr::test::SysRoot() + "/var/log/quillmere";
  struct Case {
    std::vector<std::string> env;
    std::string folder;
    bool dated;
  };
  const Case cases[] = {
      {{"TEMP=" + temp_}, temp_, true},
      {{"TEMP=", "TMPDIR=" + temp_}, temp_, true},
      {{"TEMP=" + open}, logDir, true},
      {{"TEMP=", "TMPDIR="}, home, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.back());
    for (const std::string& dir : {temp_, open, home, logDir}) {
      for (const fs::path& old : Reports(dir)) fs::remove(old);
    }
    ASSERT_TRUE(WIFSIGNALED(Crash("zrcrash_divzero", {"--no-locals"}, c.env)));
    std::string name;
    EXPECT_NE(Report(c.folder, &name).find("INT_DIVIDE_BY_ZERO"), std::string::npos);
    if (c.dated) {
      EXPECT_TRUE(name == MinuteName(before_, "zrcrash_divzero") || name == MinuteName(after_, "zrcrash_divzero"));
    } else {
      EXPECT_EQ(name, "zrcrash_divzero.err");
    }
    EXPECT_TRUE(Reports(open).empty());
  }
  struct stat st = {};
  ASSERT_EQ(lstat(logDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// In-process: the support libraries' own instances arm the test program
// before main; a module that registers and goes again leaves it armed.
TEST(ExceptionHandlerRegistration, TheLibrariesArmTheProcessFromItsStart) {
  ZR_SKIP_IF_SANITIZED();
  char path[PATH_MAX];
  EXPECT_GT(ZRExceptionHandlerGetReportPath(path, sizeof(path)), 0u);
  EXPECT_NE(std::string(path).find("ZRLibRtl"), std::string::npos) << path;
  struct sigaction armed = {};
  sigaction(SIGSEGV, nullptr, &armed);
  EXPECT_TRUE((armed.sa_flags & SA_ONSTACK) && (armed.sa_flags & SA_SIGINFO));
  std::terminate_handler terminateArmed = std::get_terminate();
  {
    ZRExceptionHandler module;
  }
  struct sigaction after = {};
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(after.sa_sigaction, armed.sa_sigaction) << "one unregister of several must not disarm";
  EXPECT_EQ(std::get_terminate(), terminateArmed);
}

// A C program that links the run-time library alone and holds no instance
// of its own still leaves the report.
TEST_F(CrashReportTest, RunTimeLibraryAloneLeavesTheReport) {
  int status = Crash("zrcrash_rtlonly");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  std::string name;
  std::string report = Report(temp_, &name);
  EXPECT_EQ(report.rfind("**** Exception Handler Report\r\nException code: C0000005 ACCESS_VIOLATION\r\n", 0), 0u)
      << report;
  EXPECT_NE(report.find("  ZRTestCrash+"), std::string::npos) << report;
  struct stat st = {};
  ASSERT_EQ(stat((temp_ + "/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The last unregistration puts back the action it replaced.
TEST_F(CrashReportTest, LastUnregisterRestoresTheReplacedAction) {
  int status = Crash("zrcrash_rtlonly", {"--restore"});
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: sigaction failed, 4: not armed at start, 5: not restored";
}

TEST(ExceptionHandlerRegistration, ThreadInitGivesAndThreadExitTakesTheAltStack) {
  ZR_SKIP_IF_SANITIZED();
  std::thread worker([] {
    stack_t stack = {};
    sigaltstack(nullptr, &stack);
    EXPECT_TRUE(stack.ss_flags & SS_DISABLE);
    EXPECT_TRUE(ZRExceptionHandlerThreadInit());
    sigaltstack(nullptr, &stack);
    EXPECT_FALSE(stack.ss_flags & SS_DISABLE);
    EXPECT_GE(stack.ss_size, 64u * 1024u);
    EXPECT_TRUE(ZRExceptionHandlerThreadInit());  // a second call keeps it
    ZRExceptionHandlerThreadExit();
    sigaltstack(nullptr, &stack);
    EXPECT_TRUE(stack.ss_flags & SS_DISABLE);
  });
  worker.join();
}

}  // namespace
