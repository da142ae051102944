// Service host: status file, instance lock, control signals, sd_notify.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "ZRServiceHost.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using namespace zr::sys;

TEST(ZRServiceHost, NameCheck) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"ZRSmtp", true},  {"zr-svc_1.x", true}, {"", false},
               {".hidden", false}, {"a/b", false},       {"../x", false},
               {"a b", false},     {"a\nb", false},      {"x;rm", false}};
  for (const auto& c : cases) EXPECT_EQ(ServiceNameOk(c.name), c.ok) << c.name;
  EXPECT_TRUE(ServiceNameOk(std::string(64, 'a')));
  EXPECT_FALSE(ServiceNameOk(std::string(65, 'a')));
}

TEST(ZRServiceHost, StatusRoundTripAndIdentity) {
  ServiceStatus s;
  s.state = kServiceStopPending;
  s.controlsAccepted = 5;
  s.checkPoint = 7;
  s.waitHint = 3000;
  s.win32ExitCode = 1067;
  s.serviceExitCode = 2;
  ASSERT_TRUE(WriteServiceStatus("hostst", s));
  std::string text = zr::test::ReadFile(ServiceStatusPath("hostst"));
  EXPECT_NE(text.find("state_name=SERVICE_STOP_PENDING\n"), std::string::npos) << text;

  ServiceStatus r;
  ASSERT_TRUE(ReadServiceStatus("hostst", r));
  EXPECT_EQ(r.state, kServiceStopPending);
  EXPECT_EQ(r.controlsAccepted, 5u);
  EXPECT_EQ(r.checkPoint, 7u);
  EXPECT_EQ(r.waitHint, 3000u);
  EXPECT_EQ(r.win32ExitCode, 1067u);
  EXPECT_EQ(r.serviceExitCode, 2u);
  EXPECT_EQ(r.pid, getpid());
  EXPECT_EQ(r.exe, ExecutablePath());
  EXPECT_TRUE(ServiceProcessAlive(r));

  // The same pid with another start time is a recycled pid, not us.
  ServiceStatus recycled = r;
  recycled.startTime += 1;
  EXPECT_FALSE(ServiceProcessAlive(recycled));
  // A process that exited, reaped or not, is not alive.
  pid_t child = fork();
  if (child == 0) _exit(0);
  ServiceStatus gone;
  gone.pid = child;
  gone.startTime = ProcessStartTime(child);
  // Until the child has exited and waits to be reaped.
  for (int i = 0; i < 500 && zr::test::ReadFile("/proc/" + std::to_string(child) + "/stat").find(") Z ") ==
                                 std::string::npos;
       ++i)
    usleep(10000);
  EXPECT_FALSE(ServiceProcessAlive(gone)) << "zombie counted as alive";
  zr::test::WaitChild(child);
  EXPECT_FALSE(ServiceProcessAlive(gone));

  EXPECT_FALSE(ReadServiceStatus("missing", r));
  EXPECT_FALSE(WriteServiceStatus("../escape", s));
}

// A failed run's reason is kept as one line, whatever it holds, and a
// status without one reads none.
TEST(ZRServiceHost, AFailedRunsReasonIsOneLineOfTheStatus) {
  ServiceStatus s;
  s.state = kServiceStopped;
  s.reason = "ZRSmtp: cannot start: key 'port'\nholds\r350259\x7f" + std::string(2000, 'x');
  ASSERT_TRUE(WriteServiceStatus("hostreason", s));
  ServiceStatus r;
  ASSERT_TRUE(ReadServiceStatus("hostreason", r));
  EXPECT_EQ(r.reason.substr(0, 44), "ZRSmtp: cannot start: key 'port'?holds?35025");
  EXPECT_EQ(r.reason.size(), kServiceReasonMax);
  EXPECT_EQ(r.state, kServiceStopped) << "no line after the reason was lost";
  s.reason.clear();
  ASSERT_TRUE(WriteServiceStatus("hostreason", s));
  ASSERT_TRUE(ReadServiceStatus("hostreason", r));
  EXPECT_EQ(r.reason, "");
}

TEST(ZRServiceHost, AProgramReplacedWhileItRunsIsStillTheService) {
  // An upgrade replaces the program file under a running service: its stop
  // and restart must still find it.
  std::string folder = zr::test::MakeTempDir("replaced");
  std::string program = folder + "/zrsleeper";
  ASSERT_EQ(system(("cp /bin/sleep '" + program + "'").c_str()), 0);
  pid_t child = fork();
  if (child == 0) {
    execl(program.c_str(), "zrsleeper", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  usleep(200000);
  // As dpkg does: the new file beside it, renamed over it.
  ASSERT_EQ(system(("cp /bin/sleep '" + program + ".new'").c_str()), 0);
  ASSERT_EQ(rename((program + ".new").c_str(), program.c_str()), 0);
  EXPECT_EQ(ProcessExecutable(child), program);
  ServiceStatus s;
  s.pid = child;
  s.startTime = ProcessStartTime(child);
  s.exe = program;
  EXPECT_TRUE(ServiceProcessAlive(s));
  kill(child, SIGKILL);
  zr::test::WaitChild(child);
}

TEST(ZRServiceHost, SecondLockRefusedUntilReleased) {
  auto first = std::make_unique<ServiceHost>("hostlock");
  ASSERT_TRUE(first->Lock());
  ServiceHost second("hostlock");
  EXPECT_FALSE(second.Lock());
  EXPECT_EQ(LastError(), kErrorServiceAlreadyRunning);
  // Another process is refused too (the helper exits 1).
  EXPECT_EQ(zr::test::Run({zr::test::HelperPath("zrplat_svchost"), "hostlock"}), 1);
  first.reset();
  EXPECT_TRUE(second.Lock());
}

TEST(ZRServiceHost, SignalsBecomeControls) {
  // A signal sent to the process reaches the control thread only when every
  // other thread blocks it, as in a service that starts its control thread
  // first; threads left by other tests would not.
  if (!zr::test::InFreshProcess()) return;
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint32_t> got;
  {
    ServiceHost host("hostsig");
    ASSERT_TRUE(host.StartControlThread([&](uint32_t c) {
      std::lock_guard<std::mutex> lock(m);
      got.push_back(c);
      cv.notify_all();
    }));
    const int signals[] = {SIGUSR1, SIGUSR2, SIGHUP, SIGINT, SIGTERM};
    for (int s : signals) {
      // The control thread appends under the lock, so the count is read
      // under it too; the wait releases it for the append.
      std::unique_lock<std::mutex> lock(m);
      size_t before = got.size();
      kill(getpid(), s);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() > before; }))
          << "signal " << s;
    }
    host.StopControlThread();
    host.StopControlThread();  // twice is harmless
  }
  std::vector<uint32_t> want = {kServiceControlPause, kServiceControlContinue,
                                kServiceControlParamChange, kServiceControlStop,
                                kServiceControlStop};
  EXPECT_EQ(got, want);
}

TEST(ZRServiceHost, NotifyOverPathAndAbstractSockets) {
  std::string path = zr::test::MakeTempDir("notify") + "/notify.sock";
  std::string abstractName = "@zrtest-notify-" + std::to_string(getpid());
  for (const std::string& where : {path, abstractName}) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, where.data(), where.size());
    socklen_t len = socklen_t(offsetof(struct sockaddr_un, sun_path) + where.size());
    if (where[0] == '@') addr.sun_path[0] = '\0';
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0) << where;
    setenv("NOTIFY_SOCKET", where.c_str(), 1);
    EXPECT_TRUE(NotifyServiceManager("READY=1\nSTATUS=SERVICE_RUNNING"));
    char buf[256] = {};
    ssize_t n = recv(fd, buf, sizeof(buf) - 1, MSG_DONTWAIT);
    EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), "READY=1\nSTATUS=SERVICE_RUNNING") << where;
    close(fd);
  }
  setenv("NOTIFY_SOCKET", "relative.sock", 1);
  EXPECT_FALSE(NotifyServiceManager("READY=1"));
  unsetenv("NOTIFY_SOCKET");
  EXPECT_TRUE(NotifyServiceManager("READY=1"));  // nobody to tell
}

// The first service to report its status makes the run folder shared by
// every user of the suite's group, whatever its umask.
TEST(ZRServiceHost, FirstStatusMakesASharedRunFolder) {
  zr::test::ScopedUmask umask(022);
  zr::test::FreshInstall install;
  pid_t pid = zr::test::Spawn({zr::test::HelperPath("zrplat_svchost"), "firstsvc"}, install.Env());
  ASSERT_GT(pid, 0);
  std::string status = install.sysroot + "/run/quillmere/firstsvc.status";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (zr::test::ReadFile(status).find("state=4\n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    usleep(5000);
  kill(pid, SIGTERM);
  EXPECT_NE(zr::test::WaitChild(pid), -1);
  EXPECT_NE(zr::test::ReadFile(status).find("state="), std::string::npos);
  EXPECT_TRUE(zr::test::IsSharedFolder(install.sysroot + "/run/quillmere"));
}
