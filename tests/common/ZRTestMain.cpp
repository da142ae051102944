// The shared main of every GoogleTest program: each test process gets its
// own ZR_HOME and ZR_SYSROOT under a fresh temporary folder, so tests that
// run in parallel never share named objects, counter files or folders.
//
// A program's tests also share one process when it runs whole, in any
// order (--gtest_shuffle): a listener gives every test, and every test
// suite, the process-wide state it found (ProcessState below), so no test
// depends on what another one left behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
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

  zr::test::TestRunner runner = zr::test::GetTestRunner();
  int rc = runner ? runner(argc, argv) : RUN_ALL_TESTS();

  if (!getenv("ZR_KEEP_TEST_DIRS")) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}
