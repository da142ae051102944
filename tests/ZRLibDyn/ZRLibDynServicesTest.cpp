// Service control through the back-end that holds the service's record
// (stand-ins under the local back-end), the bounded wait, and the duration
// text.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

#include "ZRLibDynInternal.h"
#include "ZRLibDynTestSupport.h"
#include "ZRServiceHost.h"
#include "ZRServiceManager.h"

namespace {

// Installs a stand-in under the service's name: a link named link (the
// service name, or "<name>-stuck") to the stand-in program.
void InstallStandIn(const std::string& name, const std::string& link) {
  std::string folder = zr::test::MakeTempDir("standin");
  std::string program = folder + "/" + link;
  ASSERT_EQ(symlink(zr::test::HelperPath("zrlibdyn_standin").c_str(), program.c_str()), 0);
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
