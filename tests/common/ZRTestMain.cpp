// The shared main of every GoogleTest program: each test process gets its
// own ZR_HOME and ZR_SYSROOT under a fresh temporary folder, so tests that
// run in parallel never share named objects, counter files or folders.
//
// A program's tests also share one process when it runs whole, in any
// order (--gtest_shuffle): a listener gives every test, and every test
// suite, the process-wide state it found (ProcessState below), so no test
// depends on what another one left behind.
//
// A skipped test did not run. Another listener (SkipJudge below) prints
// each skip and holds it to tests/allowed-skips.txt: under CI=true a skip
// the list does not name with its message, for this kind of build, makes
// the program fail, so a CI run cannot pass a test it never ran. Each test
// that ran is noted too, so that scripts/test can tell that the build that
// owns a test another build may skip did run it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "ZRGlobalPlacesForTests.h"
#include "ZRLibrarySettings.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

extern char** environ;

namespace zr::test {
std::string& TempRootStorage();
}

namespace {

// What a test may change for the whole process and must not leave behind:
// the environment, the current folder, the umask, the signal dispositions,
// the class library's process-wide places (configuration folder, table
// paths, log sink), its settings and the pinned clock.
class ProcessState {
 public:
  ProcessState() {
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      size_t eq = entry.find('=');
      if (eq != std::string::npos) environment_[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    std::error_code ec;
    folder_ = std::filesystem::current_path(ec).string();
    mask_ = umask(0);
    umask(mask_);
    for (int s = 1; s < NSIG; ++s) sigaction(s, nullptr, &signals_[s]);
    places_ = ZRSaveGlobalPlacesForTests();
    cacheLife_ = ZRLibrarySettings::DirectoryCacheLife();
    entriesCount_ = ZRLibrarySettings::DirectoryEntriesCount();
    tableCount_ = ZRLibrarySettings::DirectoryTableCount();
    extraCommand_ = ZRLibrarySettings::ExtraCommand();
    extraTimeOut_ = ZRLibrarySettings::ExtraCommandTimeOut();
    stack_ = ZRLibrarySettings::ThreadStackSize();
    automaticLock_ = ZRLibrarySettings::UseAutomaticLock();
    activeTemplate_ = ZRLibrarySettings::UseActiveTemplate();
  }

  // Puts back what differs (the environment entry by entry, so that a
  // variable nobody changed is never rewritten under a reader).
  void Restore() const {
    std::vector<std::string> gone;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      std::string name = entry.substr(0, entry.find('='));
      if (!environment_.count(name)) gone.push_back(name);
    }
    bool zone = false;
    for (const auto& name : gone) {
      unsetenv(name.c_str());
      zone |= name == "TZ";
    }
    for (const auto& [name, value] : environment_) {
      const char* now = getenv(name.c_str());
      if (!now || value != now) {
        setenv(name.c_str(), value.c_str(), 1);
        zone |= name == "TZ";
      }
    }
    if (zone) tzset();
    std::error_code ec;
    if (!folder_.empty() && std::filesystem::current_path(ec).string() != folder_)
      std::filesystem::current_path(folder_, ec);
    umask(mask_);
    for (int s = 1; s < NSIG; ++s) {
      if (s == SIGKILL || s == SIGSTOP) continue;
      struct sigaction now;
      if (sigaction(s, nullptr, &now) != 0) continue;
      if (now.sa_handler != signals_[s].sa_handler || now.sa_flags != signals_[s].sa_flags)
        sigaction(s, &signals_[s], nullptr);
    }
    ZRRestoreGlobalPlacesForTests(*places_);
    ZRLibrarySettings::SetDirectoryCacheLife(cacheLife_);
    ZRLibrarySettings::SetDirectoryEntriesCount(entriesCount_);
    ZRLibrarySettings::SetDirectoryTableCount(tableCount_);
    ZRLibrarySettings::SetExtraCommand(extraCommand_.c_str());
    ZRLibrarySettings::SetExtraCommandTimeOut(extraTimeOut_);
    ZRLibrarySettings::SetThreadStackSize(stack_);
    ZRLibrarySettings::SetUseAutomaticLock(automaticLock_);
    ZRLibrarySettings::SetUseActiveTemplate(activeTemplate_);
    zr::sys::ClearNow();
  }

 private:
  std::map<std::string, std::string> environment_;
  std::string folder_;
  mode_t mask_ = 0;
  struct sigaction signals_[NSIG] = {};
  std::shared_ptr<const ZRGlobalPlaces> places_;
  int cacheLife_ = 0, entriesCount_ = 0, tableCount_ = 0, extraTimeOut_ = 0;
  std::string extraCommand_;
  size_t stack_ = 0;
  bool automaticLock_ = true, activeTemplate_ = false;
};

class ProcessStateKeeper : public testing::EmptyTestEventListener {
  void OnTestSuiteStart(const testing::TestSuite&) override { suite_ = std::make_unique<ProcessState>(); }
  void OnTestSuiteEnd(const testing::TestSuite&) override {
    if (suite_) suite_->Restore();
    suite_.reset();
  }
  void OnTestStart(const testing::TestInfo&) override { test_ = std::make_unique<ProcessState>(); }
  void OnTestEnd(const testing::TestInfo&) override {
    if (test_) test_->Restore();
    test_.reset();
  }

  std::unique_ptr<ProcessState> suite_, test_;
};

#ifndef ZR_BUILD_KIND
#define ZR_BUILD_KIND "plain"
#endif

// One entry of the list of allowed skips: the test's name pattern, how the
// skip's message starts, the kind of build it may skip in ("plain" or
// "sanitizer"), and why CI may skip it.
struct AllowedSkip {
  std::string test, message, build, why;
};

std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// The entries of tests/allowed-skips.txt ("<test> | <message> | <build> |
// <why>"); a line of another shape allows nothing.
std::vector<AllowedSkip> ReadAllowedSkips(const std::string& path) {
  std::vector<AllowedSkip> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t bar; fields.size() < 3 && (bar = line.find(" | ", at)) != std::string::npos; at = bar + 3)
      fields.push_back(Trimmed(line.substr(at, bar - at)));
    fields.push_back(Trimmed(line.substr(at)));
    if (fields.size() != 4) continue;
    entries.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return entries;
}

bool InCi() {
  const char* ci = getenv("CI");
  std::string value = ci ? ci : "";
  for (char& c : value) c = char(tolower(static_cast<unsigned char>(c)));
  return value == "true" || value == "1" || value == "yes";
}

// Prints every skip as "skipped: <test>: <message> (...)" (ctest shows such
// a test as skipped) or, under CI=true when the list does not name it,
// "skip refused: ..." and counts it; writes each to ZR_SKIP_RECORDS when
// that names a folder (scripts/test counts them there).
//
// It stands in for GoogleTest's printer and passes every event on to it:
// ctest shows a test whose output says "[  SKIPPED ]" as skipped, whatever
// its exit code, so a refused skip is printed as a failure instead, and
// the printer's closing summary, which names the skipped tests, says
// "[ REFUSED  ]" for them.
class SkipJudge : public testing::TestEventListener {
 public:
  explicit SkipJudge(testing::TestEventListener* printer) : printer_(printer) {
    // The list is ZR_ALLOWED_SKIPS when set (a test of this check names
    // its own).
    const char* list = getenv("ZR_ALLOWED_SKIPS");
    entries_ = ReadAllowedSkips(list && *list ? list : std::string(zr::test::SourceDir()) + "/tests/allowed-skips.txt");
  }

  int Refused() const { return int(refused_.size()); }

 private:
  void OnTestProgramStart(const testing::UnitTest& u) override { printer_->OnTestProgramStart(u); }
  void OnTestIterationStart(const testing::UnitTest& u, int i) override { printer_->OnTestIterationStart(u, i); }
  void OnEnvironmentsSetUpStart(const testing::UnitTest& u) override { printer_->OnEnvironmentsSetUpStart(u); }
  void OnEnvironmentsSetUpEnd(const testing::UnitTest& u) override { printer_->OnEnvironmentsSetUpEnd(u); }
  void OnTestSuiteStart(const testing::TestSuite& s) override { printer_->OnTestSuiteStart(s); }
  void OnTestCaseStart(const testing::TestCase& s) override { printer_->OnTestCaseStart(s); }
  void OnTestStart(const testing::TestInfo& t) override { printer_->OnTestStart(t); }
  void OnTestDisabled(const testing::TestInfo& t) override { printer_->OnTestDisabled(t); }
  void OnTestPartResult(const testing::TestPartResult& r) override { printer_->OnTestPartResult(r); }
  void OnTestSuiteEnd(const testing::TestSuite& s) override { printer_->OnTestSuiteEnd(s); }
  void OnTestCaseEnd(const testing::TestCase& s) override { printer_->OnTestCaseEnd(s); }
  void OnEnvironmentsTearDownStart(const testing::UnitTest& u) override { printer_->OnEnvironmentsTearDownStart(u); }
  void OnEnvironmentsTearDownEnd(const testing::UnitTest& u) override { printer_->OnEnvironmentsTearDownEnd(u); }
  void OnTestProgramEnd(const testing::UnitTest& u) override { printer_->OnTestProgramEnd(u); }

  void OnTestEnd(const testing::TestInfo& info) override {
    const testing::TestResult* result = info.result();
    std::string name = std::string(info.test_suite_name()) + "." + info.name();
    if (!result || !result->Skipped()) {
      printer_->OnTestEnd(info);
      Note("ran.gtest.", name + '\n');
      return;
    }
    std::string message;
    for (int i = 0; i < result->total_part_count(); ++i) {
      const testing::TestPartResult& part = result->GetTestPartResult(i);
      if (part.skipped()) {
        message = Trimmed(part.message());
        break;
      }
    }
    for (char& c : message) {
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    const AllowedSkip* entry = nullptr;
    for (const AllowedSkip& e : entries_) {
      if (e.build == ZR_BUILD_KIND && fnmatch(e.test.c_str(), name.c_str(), 0) == 0 &&
          message.compare(0, e.message.size(), e.message) == 0) {
        entry = &e;
        break;
      }
    }
    std::string verdict;
    if (entry) {
      verdict = "allowed";
      printf("skipped: %s: %s (listed: %s)\n", name.c_str(), message.c_str(), entry->why.c_str());
    } else if (InCi()) {
      verdict = "refused";
      refused_.push_back(name);
      printf("skip refused: %s: %s: a skip fails in CI (a %s build); run what the test needs, or list it with "
             "its reason in tests/allowed-skips.txt\n[  FAILED  ] %s (a skip in CI)\n",
             name.c_str(), message.c_str(), ZR_BUILD_KIND, name.c_str());
    } else {
      verdict = "unlisted";
      printf("skipped: %s: %s (not listed: fails under CI=true)\n", name.c_str(), message.c_str());
    }
    fflush(stdout);
    if (verdict != "refused") printer_->OnTestEnd(info);
    Note("gtest.", name + '\t' + verdict + '\t' + message + '\n');
  }

  // Appends a line to this process's file of the kind in ZR_SKIP_RECORDS,
  // when that names a folder: "gtest." the skips, "ran.gtest." the tests
  // that ran.
  static void Note(const char* kind, const std::string& line) {
    const char* records = getenv("ZR_SKIP_RECORDS");
    if (!records || !*records) return;
    std::ofstream out(std::string(records) + "/" + kind + std::to_string(getpid()), std::ios::app);
    out << line;
  }

  // The printer's summary, with "[  SKIPPED ]" said as "[ REFUSED  ]" when
  // a skip was refused.
  void OnTestIterationEnd(const testing::UnitTest& u, int iteration) override {
    if (refused_.empty()) {
      printer_->OnTestIterationEnd(u, iteration);
      return;
    }
    fflush(stdout);
    FILE* capture = tmpfile();
    int saved = capture ? dup(1) : -1;
    if (saved < 0 || dup2(fileno(capture), 1) < 0) {
      printer_->OnTestIterationEnd(u, iteration);
      if (capture) fclose(capture);
      if (saved >= 0) close(saved);
      return;
    }
    printer_->OnTestIterationEnd(u, iteration);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    rewind(capture);
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, capture)) > 0;) text.append(chunk, n);
    fclose(capture);
    const std::string skipped = "[  SKIPPED ]", refused = "[ REFUSED  ]";
    for (size_t at = 0; (at = text.find(skipped, at)) != std::string::npos; at += refused.size())
      text.replace(at, skipped.size(), refused);
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
  }

  std::unique_ptr<testing::TestEventListener> printer_;
  std::vector<AllowedSkip> entries_;
  std::vector<std::string> refused_;
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);

  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zrtest.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    perror("mkdtemp");
    return 2;
  }
  std::string root(buf.data());
  zr::test::TempRootStorage() = root;
  std::filesystem::create_directories(root + "/home");
  std::filesystem::create_directories(root + "/sysroot");
  setenv("ZR_HOME", (root + "/home").c_str(), 1);
  setenv("ZR_SYSROOT", (root + "/sysroot").c_str(), 1);

  testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateKeeper);
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
  auto* skips = new SkipJudge(printer ? printer : new testing::EmptyTestEventListener);
  listeners.Append(skips);

  zr::test::TestRunner runner = zr::test::GetTestRunner();
  int rc = runner ? runner(argc, argv) : RUN_ALL_TESTS();
  if (rc == 0 && skips->Refused() > 0) rc = 1;

  if (!getenv("ZR_KEEP_TEST_DIRS")) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}
