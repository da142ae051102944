// Every test of a program that includes this header runs in an installation
// of its own, as it would in a process of its own: before the test, ZR_HOME
// and ZR_SYSROOT point into a new empty folder; after it, they point back,
// the folder is removed (unless ZR_KEEP_TEST_DIRS is set), and what the test
// may have changed of the process is put back: TZ, the current folder, the
// umask, the pinned clock and the password scrambler's key. A test that
// runs after another in the same process then finds no settings file,
// table, spool file, log, counter or key the earlier one left, whatever
// the order.
//
// A test suite's SetUpTestSuite runs outside any test, in the process's own
// installation: a fixture of a program that includes this header prepares
// its installation in SetUp.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRGenericHandlerContext.h"
#include "ZRGlobalData.h"
#include "ZRRtlCrypt.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRTestSupport.h"

namespace zr::test {

class FreshInstallEachTest : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    home_ = Saved("ZR_HOME");
    sysroot_ = Saved("ZR_SYSROOT");
    tz_ = Saved("TZ");
    std::error_code ec;
    cwd_ = std::filesystem::current_path(ec).string();
    mask_ = umask(022);
    umask(mask_);
    folder_ = MakeTempDir("test");
    std::filesystem::create_directories(folder_ + "/home", ec);
    std::filesystem::create_directories(folder_ + "/sysroot", ec);
    setenv("ZR_HOME", (folder_ + "/home").c_str(), 1);
    setenv("ZR_SYSROOT", (folder_ + "/sysroot").c_str(), 1);
    FreshTables(folder_ + "/home/Config");
    ZRCryptForgetKey();  // the new installation makes a key of its own
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    zr::sys::ClearNow();
    Restore("ZR_HOME", home_);
    Restore("ZR_SYSROOT", sysroot_);
    ZRCryptForgetKey();
    Restore("TZ", tz_);
    tzset();
    std::error_code ec;
    if (!cwd_.empty()) std::filesystem::current_path(cwd_, ec);
    umask(mask_);
    if (!folder_.empty() && !getenv("ZR_KEEP_TEST_DIRS")) std::filesystem::remove_all(folder_, ec);
    folder_.clear();
  }

  // Adds the listener to the program's tests once, whichever of its sources
  // include this header.
  static bool Install() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshInstallEachTest);
    return true;
  }

 private:
  // The configuration tables live as long as the process and load once:
  // every table built so far starts the test as a process's first use
  // finds it, empty, named after its default file in the new installation,
  // not loaded yet and with no change in a data server (one an earlier
  // test's server took with it would make this test's first save there
  // count as taken back), and the places the settings gave the table files
  // are forgotten.
  static void FreshTables(const std::string& config) {
    ZRGlobalData::SetConfigDirectory(config.c_str());
    ZRGenericHandlerContext context;
    const ZRTableRegistryRow* rows = ZRTableRegistry::Rows();
    for (int32_t row = 0; rows[row].dataSetName; ++row) {
      if (rows[row].fileNameKey) ZRGlobalData::SetFilePath(rows[row].fileNameKey, "");
      ZRAbstractHandler* table = ZRTableRegistry::Built(row);
      if (!table) continue;
      table->LoadText(&context, "");
      table->SetFilePath(zr::sys::JoinPath(config, rows[row].defaultFile));
      table->SetLoadedOnce(false);
      table->ForgetServerChanges();
    }
  }

  static std::optional<std::string> Saved(const char* name) {
    const char* v = getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }

  std::optional<std::string> home_, sysroot_, tz_;
  std::string cwd_, folder_;
  mode_t mask_ = 022;
};

inline const bool kFreshInstallEachTest = FreshInstallEachTest::Install();

}  // namespace zr::test
