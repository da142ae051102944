// Service control through the back-end that holds the service's record
// (stand-ins under the local back-end), the bounded wait, and the duration
// text.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "ZRLibDynInternal.h"
#include "ZRLibDynTestSupport.h"
#include "ZRServiceHost.h"
#include "ZRServiceManager.h"

namespace {

// Installs a stand-in under the service's name: a copy of the stand-in
// program named link (the service name, or "<name>-stuck"). The copy sits
// in the build's tree beside the helpers (root starts only the tree's own
// programs, by their plain paths) and finds its libraries from there.
void InstallStandIn(const std::string& name, const std::string& link) {
  std::filesystem::path helper = zr::test::HelperPath("zrlibdyn_standin");
  std::filesystem::path folder = helper.parent_path().parent_path() / ("standin-" + link);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  ASSERT_FALSE(error) << folder << ": " << error.message();
  // Whatever the umask: a folder or program others may write is refused.
  std::filesystem::permissions(folder, std::filesystem::perms(0755), error);
  std::string program = (folder / link).string();
  std::filesystem::copy_file(helper, program, std::filesystem::copy_options::overwrite_existing, error);
  ASSERT_FALSE(error) << program << ": " << error.message();
  std::filesystem::permissions(program, std::filesystem::perms(0755), error);
  auto manager = zr::sys::ServiceManager::Open(zr::sys::ServiceBackend::Local, true);
  ASSERT_TRUE(manager);
  zr::sys::ServiceConfig config;
  config.name = name;
  config.displayName = name + " stand-in";
  config.program = program;
  ASSERT_TRUE(manager->Install(config));
}

struct WaitReset {
  ~WaitReset() { ZRLibDynServiceWaits() = ZRLibDynServiceWait(); }
};

TEST(ZRLibDynServices, StartStopAndStateFollowTheService) {
  zr::test::StartWebLibrary();
  WaitReset reset;
  ZRLibDynServiceWaits().pollMs = 20;
  EXPECT_EQ(GetSmtpState(), 0) << "not installed";
  EXPECT_EQ(StartSmtp(), 0);
  InstallStandIn("ZRSmtp", "ZRSmtp");
  EXPECT_EQ(GetSmtpState(), 0);
  EXPECT_EQ(StopSmtp(), 0) << "not running";
  EXPECT_EQ(StartSmtp(), 1);
  EXPECT_EQ(GetSmtpState(), 1);
  EXPECT_EQ(StartSmtp(), 0) << "already running";
  EXPECT_EQ(StopSmtp(), 1);
  EXPECT_EQ(GetSmtpState(), 0);
}

TEST(ZRLibDynServices, APendingStateEndsAtTheBound) {
  zr::test::StartWebLibrary();
  WaitReset reset;
  ZRLibDynServiceWaits().pollMs = 20;
  ZRLibDynServiceWaits().boundMs = 1000;
  InstallStandIn("ZRPop3", "ZRPop3-stuck");
  int64_t started = zr::sys::MonotonicMs();
  EXPECT_EQ(StartPop3(), 0);
  EXPECT_GE(zr::sys::MonotonicMs() - started, 1000);
  zr::sys::ServiceStatus status;
  ASSERT_TRUE(zr::sys::ReadServiceStatus("ZRPop3", status));
  EXPECT_EQ(status.state, zr::sys::kServiceStartPending);
  EXPECT_EQ(GetPop3State(), 0);
  if (status.pid > 0 && zr::sys::ServiceProcessAlive(status)) kill(status.pid, SIGKILL);
}

TEST(ZRLibDynServices, DurationText) {
  char buffer[80];
  memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(ConvertToDuration(90061, buffer, 64), 13);
  EXPECT_STREQ(buffer, "0001 01:01:01");
  memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(ConvertToDuration(90061, buffer, 63), 0);
  EXPECT_EQ(buffer[0], 'z');
  EXPECT_EQ(StartRetriever(), 1);
}

}  // namespace
