// The demo service as an administrator drives it: install, start, stop,
// pause, remove from its command line with the local back-end, the console
// form, systemd notifications, and the systemd back-end against a fake
// systemctl.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ZRService.h"
#include "ZRServiceManager.h"
#include "ZRServiceTestSupport.h"

using namespace zr::sys;
using zr::test::EventIds;
using zr::test::InOrder;
using zr::test::LogLine;
using zr::test::LogText;
using zr::test::WaitFor;

namespace {

const char* kName = "ZRSvcDemo";

class ZRServiceDemo : public ::testing::Test {
 protected:
  // Each test's service runs in an installation of its own (its log,
  // events, record and status start empty); the shared main puts the
  // environment back afterwards.
  void SetUp() override {
    setenv("ZR_SERVICE_BACKEND", "local", 1);
    setenv("ZR_HOME", install_.home.c_str(), 1);
    setenv("ZR_SYSROOT", install_.sysroot.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZR_SERVICE_BACKEND");
    // A failed test may leave the detached service running: end it.
    ServiceStatus s;
    if (ReadServiceStatus(kName, s) && ServiceProcessAlive(s)) kill(s.pid, SIGKILL);
  }

  static std::string Demo() { return zr::test::HelperPath("zrsvc_demo"); }
  static int Run(const std::string& word, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {Demo()};
    if (!word.empty()) argv.push_back(word);
    return zr::test::Run(argv, env);
  }
  static ServiceStatus Status() {
    ServiceStatus s;
    ReadServiceStatus(kName, s);
    return s;
  }
  zr::test::FreshInstall install_;
};

}  // namespace

TEST_F(ZRServiceDemo, LocalLifecycle) {
  ASSERT_EQ(Run("install"), 0);
  EXPECT_EQ(access(LocalServiceRecordPath(kName).c_str(), F_OK), 0);
  EXPECT_EQ(Run("install"), 1);

  ASSERT_EQ(Run("start"), 0);
  ServiceStatus s = Status();
  ASSERT_EQ(s.state, kServiceRunning);
  ASSERT_TRUE(ServiceProcessAlive(s));
  pid_t pid = s.pid;

  // A second instance of the same service is refused.
  EXPECT_EQ(Run(""), 1);
  EXPECT_TRUE(InOrder(EventIds(), {ZRService::kEventFailure}));
  EXPECT_EQ(Status().pid, pid);

  // Pause is not accepted: refused without reaching the service...
  EXPECT_EQ(Run("pause"), 1);
  EXPECT_TRUE(InOrder(EventIds(), {ZRService::kEventPauseFailed}));
  EXPECT_EQ(LogLine(LogText(), "SVC: Service Pause Not Implemented"), std::string::npos);
  // ...while the signal sent directly reaches the handler, which keeps running.
  ASSERT_EQ(kill(pid, SIGUSR1), 0);
  ASSERT_TRUE(WaitFor([] { return LogLine(LogText(), "SVC: Service Pause Not Implemented") != std::string::npos; }));
  EXPECT_TRUE(WaitFor([&] { return InOrder(EventIds(pid), {ZRService::kEventPauseRequest}); }));
  EXPECT_EQ(Status().state, kServiceRunning);

  // The stop returns on the service's answer: at the manager's 30 s limit
  // for one it would fail (1).
  ASSERT_EQ(Run("stop"), 0);
  s = Status();
  EXPECT_EQ(s.state, kServiceStopped);
  EXPECT_EQ(s.win32ExitCode, 0u);
  EXPECT_TRUE(WaitFor([&] { return ProcessStartTime(pid) == 0; }));

  std::string log = LogText();
  size_t stops = LogLine(log, "SVC: Service Stops");
  size_t end = LogLine(log, "SVC: End Of Service");
  ASSERT_NE(stops, std::string::npos) << log;
  ASSERT_NE(end, std::string::npos) << log;
  EXPECT_LT(stops, end);
  EXPECT_TRUE(InOrder(EventIds(pid), {ZRService::kEventStartPending, ZRService::kEventRunning,
                                      ZRService::kEventStopRequest, ZRService::kEventStopPending,
                                      ZRService::kEventStopped}));

  ASSERT_EQ(Run("remove"), 0);
  EXPECT_EQ(access(LocalServiceRecordPath(kName).c_str(), F_OK), -1);
  EXPECT_TRUE(InOrder(EventIds(), {ZRService::kEventRemoved}));
  // Gone: the commands now fail to open it.
  EXPECT_EQ(Run("stop"), 1);
  EXPECT_EQ(EventIds().back(), ZRService::kEventOpenServiceFailed);
}

TEST_F(ZRServiceDemo, StopOfAStoppedServiceFails) {
  ASSERT_EQ(Run("install"), 0);
  EXPECT_EQ(Run("stop"), 1);
  EXPECT_EQ(EventIds().back(), ZRService::kEventStopFailed);
  EXPECT_EQ(Run("continue"), 1);
  EXPECT_EQ(EventIds().back(), ZRService::kEventContinueFailed);
  EXPECT_EQ(Run("remove"), 0);
}

TEST_F(ZRServiceDemo, DebugRunEndsOnSigtermThroughRunEnd) {
  pid_t pid = zr::test::Spawn({Demo(), "debug"}, {"ZRSVC_DEMO_STEP_MS=50"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([] { return LogLine(LogText(), "DEMO: Tick") != std::string::npos; }));
  EXPECT_EQ(Run("debug"), 1);  // one instance at a time, in any form
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = zr::test::WaitChild(pid, 10000);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string log = LogText();
  size_t stops = LogLine(log, "SVC: Service Stops");
  ASSERT_NE(stops, std::string::npos) << log;
  EXPECT_GT(LogLine(log, "SVC: End Of Service"), stops);
  ServiceStatus s;
  EXPECT_FALSE(ReadServiceStatus(kName, s));  // the console form reports nothing
}

namespace {

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
 public:
  NotifySocket() : path_(zr::test::MakeTempDir("notify") + "/n.sock") {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path_.c_str());
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool Ok() const { return fd_ >= 0; }
  std::string Env() const { return "NOTIFY_SOCKET=" + path_; }
  // The messages ("|" after each) up to the one holding want, or all that
  // came within 10 s.
  std::string ReceiveUntil(const std::string& want) {
    std::string all;
    for (int i = 0; i < 100; ++i) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n > 0) all.append(buf, size_t(n)).append("|");
      if (all.find(want) != std::string::npos) return all;
    }
    return all;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

TEST_F(ZRServiceDemo, NotifiesSystemdReadyAndStopping) {
  NotifySocket notify;
  ASSERT_TRUE(notify.Ok());
  pid_t pid = zr::test::Spawn({Demo()}, {notify.Env()});
  ASSERT_GT(pid, 0);
  std::string got = notify.ReceiveUntil("READY=1");
  EXPECT_NE(got.find("STATUS=SERVICE_START_PENDING\nEXTEND_TIMEOUT_USEC=3000000"), std::string::npos) << got;
  EXPECT_NE(got.find("READY=1\nSTATUS=SERVICE_RUNNING"), std::string::npos) << got;
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  got = notify.ReceiveUntil("STATUS=SERVICE_STOPPED");
  EXPECT_NE(got.find("STOPPING=1\nSTATUS=SERVICE_STOP_PENDING"), std::string::npos) << got;
  int status = zr::test::WaitChild(pid, 10000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ZRServiceDemo, AFailedStartNeverReportsRunning) {
  // Under systemd: START_PENDING, then STOPPED, never READY=1; exit code 1.
  NotifySocket notify;
  ASSERT_TRUE(notify.Ok());
  pid_t pid = zr::test::Spawn({Demo()}, {notify.Env(), "ZRSVC_DEMO_FAIL=7"});
  ASSERT_GT(pid, 0);
  std::string got = notify.ReceiveUntil("STATUS=SERVICE_STOPPED");
  EXPECT_NE(got.find("STATUS=SERVICE_START_PENDING"), std::string::npos) << got;
  EXPECT_NE(got.find("STATUS=SERVICE_STOPPED"), std::string::npos) << got;
  EXPECT_EQ(got.find("READY=1"), std::string::npos) << got;
  EXPECT_EQ(got.find("SERVICE_RUNNING"), std::string::npos) << got;
  int status = zr::test::WaitChild(pid, 10000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;

  // Through the local manager: the start command fails, the status keeps
  // the service's code.
  ASSERT_EQ(Run("install"), 0);
  EXPECT_EQ(Run("start", {"ZRSVC_DEMO_FAIL=7", "ZRSVC_DEMO_POLL_MS=50"}), 1);
  ServiceStatus s = Status();
  EXPECT_EQ(s.state, kServiceStopped);
  EXPECT_EQ(s.win32ExitCode, kErrorServiceSpecificError);
  EXPECT_EQ(s.serviceExitCode, 7u);
  EXPECT_TRUE(InOrder(EventIds(s.pid), {ZRService::kEventStartPending, ZRService::kEventStopped}));
  EXPECT_FALSE(InOrder(EventIds(s.pid), {ZRService::kEventRunning}));
  EXPECT_EQ(EventIds().back(), ZRService::kEventStartFailed);
  ASSERT_EQ(Run("remove"), 0);
}

TEST_F(ZRServiceDemo, SystemdBackendThroughTheCommandLine) {
  std::string dir = zr::test::MakeTempDir("fakebin");
  std::string log = dir + "/argv.log";
  ASSERT_TRUE(zr::test::WriteFile(dir + "/systemctl",
                                  "#!/bin/sh\necho \"$*\" >> '" + log + "'\n"
                                  "if [ \"$1\" = show ]; then printf 'LoadState=loaded\\nActiveState=inactive\\nMainPID=0\\n'; fi\n"));
  chmod((dir + "/systemctl").c_str(), 0755);
  std::vector<std::string> env = {"ZR_SERVICE_BACKEND=systemd",
                                  "PATH=" + dir + ":" + std::string(getenv("PATH"))};
  ASSERT_EQ(Run("installauto", env), 0);
  EXPECT_EQ(zr::test::ReadFile(log), "daemon-reload\nenable ZRSvcDemo.service\n");
  std::string unit = zr::test::ReadFile(SystemdUnitPath(kName));
  EXPECT_NE(unit.find("ExecStart=\"" + Demo() + "\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Description=ZRSvcDemo Service\n"), std::string::npos) << unit;
  unlink(log.c_str());

  ASSERT_EQ(Run("remove", env), 0);
  EXPECT_EQ(zr::test::ReadFile(log),
            "show -p LoadState -p ActiveState -p MainPID ZRSvcDemo.service\n"
            "disable ZRSvcDemo.service\ndaemon-reload\n");
  EXPECT_EQ(access(SystemdUnitPath(kName).c_str(), F_OK), -1);
}
