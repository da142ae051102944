// Service-manager client: the local back-end against a real service process,
// the systemd back-end against a fake systemctl that records its argv.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ZRAppendFile.h"
#include "ZREventLog.h"
#include "ZRFileSys.h"
#include "ZRKernelObjects.h"
#include "ZRServiceAccount.h"
#include "ZRServiceManager.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using namespace zr::sys;

namespace {

// Polls Query until the state is reached (or 10 s passed).
bool WaitState(ServiceManager& m, const std::string& name, uint32_t state, ServiceStatus* out = nullptr) {
  for (int i = 0; i < 1000; ++i) {
    ServiceStatus s;
    if (m.Query(name, s) && s.state == state) {
      if (out) *out = s;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

ServiceConfig Config(const std::string& name, const std::string& program) {
  ServiceConfig c;
  c.name = name;
  c.displayName = name + " Service";
  c.program = program;
  return c;
}

}  // namespace

TEST(ZRServiceManager, LocalRecords) {
  // An installation of its own: the list of records below is all of them
  // (the shared main puts the environment back afterwards).
  zr::test::FreshInstall install;
  setenv("ZR_HOME", install.home.c_str(), 1);
  setenv("ZR_SYSROOT", install.sysroot.c_str(), 1);
  auto m = ServiceManager::Open(ServiceBackend::Local, true);
  ASSERT_TRUE(m);
  ServiceConfig c = Config("zrrec", "/opt/quillmere/bin/ZRSmtp");
  c.automatic = true;
  ASSERT_TRUE(m->Install(c));
  EXPECT_TRUE(m->Exists("zrrec"));
  EXPECT_FALSE(m->Install(c));
  EXPECT_EQ(LastError(), kErrorServiceExists);
  ServiceConfig r;
  ASSERT_TRUE(m->ReadConfig("zrrec", r));
  EXPECT_EQ(r.program, c.program);
  EXPECT_EQ(r.displayName, "zrrec Service");
  EXPECT_TRUE(r.automatic);

  ASSERT_TRUE(m->Install(Config("zrrec0", "/bin/true")));
  std::vector<std::string> want = {"zrrec", "zrrec0"};
  EXPECT_EQ(LocalServiceNames(), want);
  ASSERT_TRUE(m->Remove("zrrec0"));

  ServiceStatus s;
  ASSERT_TRUE(m->Query("zrrec", s));  // installed, never run
  EXPECT_EQ(s.state, kServiceStopped);

  // Values that would change the record's meaning are refused.
  ServiceConfig bad = Config("zrbad", "/bin/true");
  bad.displayName = "x\nPath=/tmp/evil";
  EXPECT_FALSE(m->Install(bad));
  EXPECT_FALSE(m->Install(Config("zrrel", "relative/prog")));
  EXPECT_FALSE(m->Install(Config("../zresc", "/bin/true")));

  ASSERT_TRUE(m->Remove("zrrec"));
  EXPECT_FALSE(m->Exists("zrrec"));
  EXPECT_FALSE(m->Remove("zrrec"));
  EXPECT_EQ(LastError(), kErrorServiceDoesNotExist);
  EXPECT_FALSE(m->Query("zrrec", s));
  EXPECT_FALSE(m->Start("zrrec"));
  EXPECT_EQ(LastError(), kErrorServiceDoesNotExist);
}

TEST(ZRServiceManager, LocalOpenFailsWithoutRecordFolder) {
  std::string saved = getenv("ZR_SYSROOT");
  std::string root = zr::test::MakeTempDir("sysroot");
  setenv("ZR_SYSROOT", root.c_str(), 1);
  ASSERT_TRUE(MakeDirs(RecordDir()));
  ASSERT_TRUE(zr::test::WriteFile(JoinPath(RecordDir(), "services"), "not a folder"));
  EXPECT_FALSE(ServiceManager::Open(ServiceBackend::Local, true));
  EXPECT_TRUE(ServiceManager::Open(ServiceBackend::Local, false));  // query only
  setenv("ZR_SYSROOT", saved.c_str(), 1);
}

TEST(ZRServiceManager, LocalStartControlStop) {
  setenv("ZRPLAT_SVC", "zrlive", 1);
  struct EndLeftover {  // a failed check must not leave the service running
    ~EndLeftover() {
      ServiceStatus s;
      if (ReadServiceStatus("zrlive", s) && ServiceProcessAlive(s)) kill(s.pid, SIGKILL);
    }
  } endLeftover;
  auto m = ServiceManager::Open(ServiceBackend::Local, true);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->Install(Config("zrlive", zr::test::HelperPath("zrplat_svchost"))));
  ASSERT_TRUE(m->Start("zrlive")) << LastError();
  ServiceStatus s;
  ASSERT_TRUE(WaitState(*m, "zrlive", kServiceRunning, &s));
  EXPECT_TRUE(ServiceProcessAlive(s));
  EXPECT_NE(getsid(s.pid), getsid(0)) << "not detached";

  EXPECT_FALSE(m->Start("zrlive"));
  EXPECT_EQ(LastError(), kErrorServiceAlreadyRunning);
  // Pause is not among the accepted controls: refused before it is sent.
  EXPECT_FALSE(m->Control("zrlive", kServiceControlPause));
  EXPECT_EQ(LastError(), kErrorInvalidServiceControl);

  ASSERT_TRUE(m->Control("zrlive", kServiceControlStop));
  ASSERT_TRUE(WaitState(*m, "zrlive", kServiceStopped, &s));
  EXPECT_EQ(s.win32ExitCode, 0u);
  EXPECT_EQ(zr::test::ReadFile(JoinPath(RunDir(), "zrlive.controls")), "1\n");
  EXPECT_FALSE(m->Control("zrlive", kServiceControlStop));
  EXPECT_EQ(LastError(), kErrorServiceNotActive);
  ASSERT_TRUE(m->Remove("zrlive"));
}

TEST(ZRServiceManager, LocalStartWaitsForAStoppedInstanceToBeGone) {
  // Stopped, but its process still holds the instance lock for a while: a
  // start (a restart's second half) must not run into it.
  setenv("ZRPLAT_SVC", "zrlinger", 1);
  setenv("ZRPLAT_SVC_LINGER_MS", "1500", 1);
  struct EndLeftover {
    ~EndLeftover() {
      unsetenv("ZRPLAT_SVC_LINGER_MS");
      ServiceStatus s;
      if (ReadServiceStatus("zrlinger", s) && ServiceProcessAlive(s)) kill(s.pid, SIGKILL);
    }
  } endLeftover;
  auto m = ServiceManager::Open(ServiceBackend::Local, true);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->Install(Config("zrlinger", zr::test::HelperPath("zrplat_svchost"))));
  ASSERT_TRUE(m->Start("zrlinger")) << LastError();
  unsetenv("ZRPLAT_SVC_LINGER_MS");  // the next instance goes at once
  ServiceStatus first;
  ASSERT_TRUE(WaitState(*m, "zrlinger", kServiceRunning, &first));
  ASSERT_TRUE(m->Control("zrlinger", kServiceControlStop));
  ASSERT_TRUE(WaitState(*m, "zrlinger", kServiceStopped));
  ASSERT_TRUE(m->Start("zrlinger")) << LastError();
  EXPECT_FALSE(ServiceProcessAlive(first));
  ServiceStatus second;
  ASSERT_TRUE(WaitState(*m, "zrlinger", kServiceRunning, &second));
  EXPECT_NE(second.pid, first.pid);
  ASSERT_TRUE(m->Control("zrlinger", kServiceControlStop));
  ASSERT_TRUE(WaitState(*m, "zrlinger", kServiceStopped));
  ASSERT_TRUE(m->Remove("zrlinger"));
}

TEST(ZRServiceManager, LocalStaleStatusIsStoppedAndNeverSignalled) {
  auto m = ServiceManager::Open(ServiceBackend::Local, true);
  ASSERT_TRUE(m);
  // The service host with no service to be: it exits before it reports.
  unsetenv("ZRPLAT_SVC");
  ASSERT_TRUE(m->Install(Config("zrstale", zr::test::HelperPath("zrplat_svchost"))));
  // A status naming our own pid with another start time: a recycled pid.
  ServiceStatus s;
  s.state = kServiceRunning;
  s.controlsAccepted = kServiceAcceptStop;
  s.pid = getpid();
  s.startTime = ProcessStartTime(getpid()) + 1;
  s.exe = ExecutablePath();
  ASSERT_TRUE(WriteServiceStatus("zrstale", s));
  ServiceStatus q;
  ASSERT_TRUE(m->Query("zrstale", q));
  EXPECT_EQ(q.state, kServiceStopped);
  EXPECT_EQ(q.win32ExitCode, kErrorProcessAborted);
  EXPECT_FALSE(m->Control("zrstale", kServiceControlStop));  // we would die of it
  EXPECT_EQ(LastError(), kErrorServiceNotActive);

  // A program that exits before it reports is a failed start.
  EXPECT_FALSE(m->Start("zrstale"));
  EXPECT_EQ(LastError(), kErrorProcessAborted);
  EXPECT_TRUE(m->Remove("zrstale"));
}

// The status file is the group's to write: root signals the pid it names
// only when that process runs the record's program as the user the
// service runs as. A status forged to name another of root's processes is
// refused (in the event log, naming the file), that process gets no
// signal, and the stop reaches the service's own process all the same.
TEST(ZRServiceManager, RootSignalsOnlyTheServiceItVerified) {
  if (geteuid() != 0) GTEST_SKIP() << "root's rule";
  setenv("ZRPLAT_SVC", "zrforged", 1);
  std::string sleep = ResolvePath("/bin/sleep");
  pid_t bystander = zr::test::Spawn({sleep, "120"});
  ASSERT_GT(bystander, 0);
  struct EndLeftovers {
    pid_t bystander;
    ~EndLeftovers() {
      kill(bystander, SIGKILL);
      waitpid(bystander, nullptr, 0);
      for (pid_t pid : ServiceProcessesOf(zr::test::HelperPath("zrplat_svchost"), 0)) kill(pid, SIGKILL);
    }
  } end{bystander};
  auto forge = [&](uint32_t state) {
    ServiceStatus f;
    f.state = state;
    f.controlsAccepted = kServiceAcceptStop;
    f.pid = bystander;
    f.startTime = ProcessStartTime(bystander);
    f.exe = sleep;
    ASSERT_TRUE(WriteServiceStatus("zrforged", f));
  };
  auto m = ServiceManager::Open(ServiceBackend::Local, true);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->Install(Config("zrforged", zr::test::HelperPath("zrplat_svchost"))));
  ASSERT_TRUE(m->Start("zrforged")) << LastError();
  ServiceStatus real;
  ASSERT_TRUE(WaitState(*m, "zrforged", kServiceRunning, &real));

  forge(kServiceRunning);
  ServiceStatus seen;
  ASSERT_TRUE(m->Query("zrforged", seen));
  EXPECT_EQ(seen.state, kServiceRunning);
  EXPECT_EQ(seen.pid, real.pid) << "the service's own process, not the one the status names";
  ASSERT_TRUE(m->Control("zrforged", kServiceControlStop)) << LastError();
  ASSERT_TRUE(WaitState(*m, "zrforged", kServiceStopped));
  EXPECT_EQ(kill(bystander, 0), 0) << "the process the forged status named was signalled";
  std::string events = zr::test::ReadFile(EventLogPath());
  EXPECT_NE(events.find("[0xC002001B] " + ServiceStatusPath("zrforged") + ": pid " + std::to_string(bystander) +
                        " runs " + sleep + " as uid 0, not "),
            std::string::npos)
      << events;

  // With no service running, the forged status names nothing to stop
  // (once the stopped service's process is gone: until then it is the
  // service's own, still on its way out).
  for (int i = 0; i < 3000 && kill(real.pid, 0) == 0; ++i) usleep(10000);
  ASSERT_NE(kill(real.pid, 0), 0) << "the stopped service did not end";
  forge(kServiceRunning);
  EXPECT_FALSE(m->Control("zrforged", kServiceControlStop));
  EXPECT_EQ(LastError(), kErrorServiceNotActive);
  ASSERT_TRUE(m->Query("zrforged", seen));
  EXPECT_EQ(seen.state, kServiceStopped);
  EXPECT_EQ(kill(bystander, 0), 0);
  EXPECT_TRUE(m->Remove("zrforged"));
}

TEST(ZRServiceManager, SpawnDetachedReportsExecFailure) {
  EXPECT_EQ(SpawnDetached({"/nonexistent/program"}), -1);
  EXPECT_EQ(LastError(), uint32_t(ENOENT));
  EXPECT_EQ(SpawnDetached({}), -1);
}

// What a program started as another user is left with: that user, its
// groups, umask 0007, no new privileges, and of all capabilities at most
// the right to bind ports below 1024 (bit 10), as an ambient one.
TEST(ZRServiceManager, SpawnDetachedAsAnotherUserKeepsOnlyTheBindRight) {
  if (geteuid() != 0) GTEST_SKIP() << "only root starts a program as another user";
  DetachedIdentity nobody;
  if (!IdentityOf("nobody", &nobody)) GTEST_SKIP() << "no user nobody";
  EXPECT_FALSE(IdentityOf("zr-no-such-user", &nobody));
  char pattern[] = "/tmp/zrspawnXXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  std::string dir = pattern;
  struct Cleanup {
    std::string dir;
    ~Cleanup() { zr::test::Run({"/bin/rm", "-rf", dir}); }
  } cleanup{dir};
  chmod(dir.c_str(), 0777);
  const std::string report =
      "{ id -u; id -g; umask; grep -E '^(CapPrm|CapEff|CapAmb|CapBnd|NoNewPrivs):' /proc/self/status; } > " + dir +
      "/$1.tmp && mv " + dir + "/$1.tmp " + dir + "/$1";
  struct Case {
    bool bindPorts;
    const char* caps;  // CapPrm, CapEff, CapAmb and CapBnd
  } cases[] = {{true, "0000000000000400"}, {false, "0000000000000000"}};
  for (const Case& c : cases) {
    DetachedIdentity as = nobody;
    as.bindPorts = c.bindPorts;
    std::string name = c.bindPorts ? "bind" : "none";
    ASSERT_GT(SpawnDetached({"/bin/sh", "-c", report, "sh", name}, &as), 0) << LastError();
    std::string out;
    for (int i = 0; i < 1000 && out.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      out = zr::test::ReadFile(dir + "/" + name);
    }
    std::string caps = c.caps;
    EXPECT_EQ(out, std::to_string(nobody.uid) + "\n" + std::to_string(nobody.gid) + "\n0007\nCapPrm:\t" + caps +
                       "\nCapEff:\t" + caps + "\nCapBnd:\t" + caps + "\nCapAmb:\t" + caps + "\nNoNewPrivs:\t1\n")
        << name;
  }
}

// A record naming an account that does not exist starts nothing.
TEST(ZRServiceManager, LocalStartAsAMissingUserFails) {
  auto m = ServiceManager::Open(ServiceBackend::Local, true);
  ASSERT_TRUE(m);
  ServiceConfig c = Config("zrnouser", "/bin/true");
  c.user = "zr-no-such-user";
  ASSERT_TRUE(m->Install(c));
  EXPECT_FALSE(m->Start("zrnouser"));
  EXPECT_EQ(LastError(), kErrorServiceLogonFailed);
  EXPECT_TRUE(m->Remove("zrnouser"));
}

// What root acts on: a path whose every folder only root can change (or a
// sticky one, as /tmp), ending in a regular file of root's that only root
// may write, with no link and no ".." on the way.
TEST(ZRServiceManager, RootTrustsOnlyRootsFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "the rule is root's";
  std::string base = zr::test::MakeTempDir("trust");
  chmod(base.c_str(), 0755);
  auto file = [](const std::string& path, mode_t mode, uid_t owner = 0) {
    zr::test::WriteFile(path, "[Service]\n");
    chmod(path.c_str(), mode);
    if (chown(path.c_str(), owner, 0) != 0) ADD_FAILURE() << path;
    return path;
  };
  auto folder = [&](const std::string& name, mode_t mode) {
    std::string path = base + "/" + name;
    mkdir(path.c_str(), 0700);
    chmod(path.c_str(), mode);
    return path;
  };
  ASSERT_EQ(symlink(folder("real", 0755).c_str(), (base + "/link").c_str()), 0);
  file(base + "/real/r.ini", 0644);
  struct Case {
    std::string path;
    const char* refusal;  // nullptr: trusted
  } cases[] = {
      {file(base + "/plain.ini", 0644), nullptr},
      {file(folder("sticky", 01777) + "/s.ini", 0644), nullptr},
      {file(base + "/group.ini", 0664), "writable by others than root"},
      {file(base + "/nobody.ini", 0644, 65534), "not owned by root"},
      {file(folder("open", 0775) + "/o.ini", 0644), "a folder others than root can write"},
      {base + "/link/r.ini", "a symbolic link"},
      {base + "/real/../plain.ini", "'.' or '..'"},
      {"plain.ini", "not an absolute path"},
      {base + "/missing.ini", "No such file"},
      {base, "not a regular file"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(RootMayTrust(c.path, &why), c.refusal == nullptr) << c.path << ": " << why;
    if (c.refusal) {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
  }
  zr::test::Run({"/bin/rm", "-rf", base});
}

// Root starts a local service only from a record of root's, only one of
// the installation's own programs, only as the service account; each
// refusal names the record in the event log and starts nothing.
TEST(ZRServiceManager, RootRefusesRecordsItCannotTrust) {
  if (geteuid() != 0) GTEST_SKIP() << "the rule is root's";
  auto m = ServiceManager::Open(ServiceBackend::Local, true);
  ASSERT_TRUE(m);
  std::string helper = zr::test::HelperPath("zrplat_svchost");
  std::string records = JoinPath(RecordDir(), "services");
  struct Case {
    const char* name;
    std::string program;
    const char* user;
    mode_t recordMode;
    const char* reason;
  } cases[] = {
      {"zrother", "/usr/bin/true", "", 0644, "not among the installation's programs"},
      {"zrlinked", records + "/../services/x", "", 0644, "not a plain path"},
      {"zrasroot", helper, "root", 0644, "asks to run as 'root'"},
      {"zrloose", helper, "", 0664, "writable by others than root"},
  };
  for (const Case& c : cases) {
    ServiceConfig config = Config(c.name, c.program);
    config.user = c.user;
    ASSERT_TRUE(m->Install(config)) << c.name;
    chmod(LocalServiceRecordPath(c.name).c_str(), c.recordMode);
    EXPECT_FALSE(m->Start(c.name)) << c.name;
    EXPECT_EQ(LastError(), kErrorAccessDenied) << c.name;
    std::string events = zr::test::ReadFile(EventLogPath());
    EXPECT_NE(events.find("[0xC002001B] " + LocalServiceRecordPath(c.name) + ": "), std::string::npos) << events;
    EXPECT_NE(events.find(c.reason), std::string::npos) << c.name << ": " << events;
    ServiceStatus s;
    EXPECT_FALSE(ReadServiceStatus(c.name, s)) << c.name << " ran";
    EXPECT_TRUE(m->Remove(c.name));
  }
  // A record folder others may change is no record of root's.
  ASSERT_TRUE(m->Install(Config("zrfolder", helper)));
  chmod(records.c_str(), 0777);
  EXPECT_FALSE(m->Start("zrfolder"));
  EXPECT_EQ(LastError(), kErrorAccessDenied);
  chmod(records.c_str(), 0755);
  EXPECT_TRUE(m->Remove("zrfolder"));
}

// --- systemd ---------------------------------------------------------------------

class ZRServiceManagerSystemd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zr::test::MakeTempDir("fakebin");
    log_ = dir_ + "/argv.log";
    show_ = dir_ + "/show.txt";
    std::string script =
        "#!/bin/sh\n"
        "echo \"$*\" >> '" + log_ + "'\n"
        "if [ \"$1\" = show ]; then cat '" + show_ + "'; fi\n"
        "if [ \"$1\" = is-enabled ]; then test -f '" + dir_ + "/enabled-'\"$3\"; exit $?; fi\n"
        "if [ \"$1\" = enable ]; then touch '" + dir_ + "/enabled-'\"$2\"; fi\n"
        "if [ \"$1\" = disable ]; then rm -f '" + dir_ + "/enabled-'\"$2\"; fi\n"
        "if [ \"$1\" = \"$ZR_FAKE_FAIL\" ]; then exit 1; fi\n"
        "exit 0\n";
    ASSERT_TRUE(zr::test::WriteFile(dir_ + "/systemctl", script));
    chmod((dir_ + "/systemctl").c_str(), 0755);
    oldPath_ = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
    Show("loaded", "inactive", 0);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("ZR_FAKE_FAIL");
  }
  void Show(const char* load, const char* active, pid_t pid) {
    zr::test::WriteFile(show_, std::string("LoadState=") + load + "\nActiveState=" + active +
                                   "\nMainPID=" + std::to_string(pid) + "\n");
  }
  std::string TakeLog() {
    std::string text = zr::test::ReadFile(log_);
    unlink(log_.c_str());
    return text;
  }

  std::string dir_, log_, show_, oldPath_;
};

TEST_F(ZRServiceManagerSystemd, CallsSystemctlAsIntended) {
  auto m = ServiceManager::Open(ServiceBackend::Systemd, true);
  ASSERT_TRUE(m);
  ServiceConfig c = Config("zrunit", "/opt/quillmere/bin/ZRSmtp");
  c.automatic = true;
  ASSERT_TRUE(m->Install(c));
  EXPECT_EQ(TakeLog(), "daemon-reload\nenable zrunit.service\n");
  EXPECT_EQ(zr::test::ReadFile(SystemdUnitPath("zrunit")), SystemdUnitText(c));
  EXPECT_FALSE(m->Install(c));
  EXPECT_EQ(LastError(), kErrorServiceExists);
  EXPECT_EQ(TakeLog(), "");

  ASSERT_TRUE(m->Start("zrunit"));
  EXPECT_EQ(TakeLog(),
            "show -p LoadState -p ActiveState -p MainPID zrunit.service\nstart zrunit.service\n");

  Show("loaded", "active", 4242);
  ServiceStatus s;
  ASSERT_TRUE(m->Query("zrunit", s));
  EXPECT_EQ(s.state, kServiceRunning);
  EXPECT_EQ(s.pid, 4242);
  TakeLog();
  // Without a report accepting pause, no signal is sent.
  EXPECT_FALSE(m->Control("zrunit", kServiceControlPause));
  EXPECT_EQ(LastError(), kErrorInvalidServiceControl);
  EXPECT_EQ(TakeLog().find("kill"), std::string::npos);

  ASSERT_TRUE(m->Control("zrunit", kServiceControlStop));
  EXPECT_NE(TakeLog().find("\nstop zrunit.service\n"), std::string::npos);

  ASSERT_TRUE(m->Restart({"zrunit", "zrother"}));
  EXPECT_EQ(TakeLog(), "restart --no-block zrunit.service zrother.service\n");

  ASSERT_TRUE(m->Remove("zrunit"));
  EXPECT_EQ(TakeLog(), "disable zrunit.service\ndaemon-reload\n");
  EXPECT_FALSE(m->Exists("zrunit"));
  EXPECT_FALSE(m->Remove("zrunit"));
  EXPECT_EQ(LastError(), kErrorServiceDoesNotExist);

  Show("not-found", "inactive", 0);
  EXPECT_FALSE(m->Query("zrunit", s));
  EXPECT_EQ(LastError(), kErrorServiceDoesNotExist);
}

// A unit the package ships is the service's installation: Install enables
// it, Remove disables it, and no unit file is written or deleted.
TEST_F(ZRServiceManagerSystemd, PackagedUnitIsEnabledAndDisabledNeverWritten) {
  std::string packaged = PackagedUnitPath("zrpkg");
  ASSERT_TRUE(zr::sys::MakeDirs(packaged.substr(0, packaged.rfind('/')), 0755));
  ServiceConfig c = Config("zrpkg", "/opt/quillmere/bin/ZRSmtp");
  ASSERT_TRUE(zr::test::WriteFile(packaged, SystemdUnitText(c)));
  auto m = ServiceManager::Open(ServiceBackend::Systemd, true);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->Exists("zrpkg"));  // shipped disabled: not installed
  EXPECT_FALSE(m->Remove("zrpkg"));
  EXPECT_EQ(LastError(), kErrorServiceDoesNotExist);
  TakeLog();
  ASSERT_TRUE(m->Install(c));
  EXPECT_EQ(TakeLog(), "is-enabled --quiet zrpkg.service\nenable zrpkg.service\n");
  EXPECT_TRUE(m->Exists("zrpkg"));
  EXPECT_FALSE(m->Install(c));
  EXPECT_EQ(LastError(), kErrorServiceExists);
  EXPECT_FALSE(zr::sys::FileExists(SystemdUnitPath("zrpkg")));
  TakeLog();
  ASSERT_TRUE(m->Remove("zrpkg"));
  EXPECT_NE(TakeLog().find("disable zrpkg.service\n"), std::string::npos);
  EXPECT_FALSE(m->Exists("zrpkg"));
  EXPECT_TRUE(zr::sys::FileExists(packaged));
}

TEST_F(ZRServiceManagerSystemd, FailuresAreReported) {
  auto m = ServiceManager::Open(ServiceBackend::Systemd, true);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->Install(Config("zrfail", "/bin/true")));  // demand start: not enabled
  EXPECT_EQ(TakeLog(), "daemon-reload\n");
  setenv("ZR_FAKE_FAIL", "start", 1);
  EXPECT_FALSE(m->Start("zrfail"));
  EXPECT_EQ(LastError(), kErrorServiceSpecificError);
  setenv("PATH", "/nonexistent", 1);  // no systemctl at all
  EXPECT_FALSE(m->Start("zrfail"));
}

TEST(ZRServiceManagerUnit, UnitTextAndVerify) {
  ServiceConfig c = Config("zrverify", zr::test::HelperPath("zrplat_svchost"));
  c.displayName = "Mail 100% \"ok\"";
  c.user = "quillmere";
  std::string unit = SystemdUnitText(c);
  for (const char* line : {"Type=notify\n", "Restart=on-failure\n", "KillMode=mixed\n",
                           "Description=Mail 100%% \"ok\"\n", "User=quillmere\n",
                           "AmbientCapabilities=CAP_NET_BIND_SERVICE\n",
                           "WantedBy=multi-user.target\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
  EXPECT_NE(unit.find("ExecStart=\"" + c.program + "\"\n"), std::string::npos) << unit;

  // What the package's units carry besides.
  ServiceConfig packaged = c;
  packaged.group = "quillmere";
  packaged.home = "/var/opt/quillmere";
  packaged.umask = 0007;
  std::string packagedUnit = SystemdUnitText(packaged);
  for (const char* line : {"Group=quillmere\n", "UMask=0007\n", "Environment=\"ZR_HOME=/var/opt/quillmere\"\n",
                           "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"})
    EXPECT_NE(packagedUnit.find(line), std::string::npos) << line << packagedUnit;
  packaged.bindsPorts = false;
  EXPECT_EQ(SystemdUnitText(packaged).find("AmbientCapabilities"), std::string::npos);

  ServiceConfig bad = c;
  bad.displayName = "x\nExecStartPre=/bin/evil";
  EXPECT_EQ(SystemdUnitText(bad), "");
  bad = c;
  bad.user = "root\nUser=x";
  EXPECT_EQ(SystemdUnitText(bad), "");

  if (access("/usr/bin/systemd-analyze", X_OK) != 0 && access("/bin/systemd-analyze", X_OK) != 0)
    GTEST_SKIP() << "systemd-analyze not installed";
  c.user.clear();
  std::string path = zr::test::MakeTempDir("unit") + "/zrverify.service";
  ASSERT_TRUE(zr::test::WriteFile(path, SystemdUnitText(c)));
  EXPECT_EQ(zr::test::Run({"/usr/bin/systemd-analyze", "verify", path}), 0);
}

// A caller that controls a service it did not install follows the
// service's record: the local back-end holds it here, whatever the caller's
// own default would be; $ZR_SERVICE_BACKEND still decides when set.
TEST(ZRServiceManager, BackendForFollowsTheServicesRecord) {
  const char* saved = getenv("ZR_SERVICE_BACKEND");
  std::string keep = saved ? saved : "";
  unsetenv("ZR_SERVICE_BACKEND");
  auto m = ServiceManager::Open(ServiceBackend::Local, true);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->Install(Config("zrfollow", "/bin/true")));
  EXPECT_EQ(ServiceManager::BackendFor("zrfollow"), ServiceBackend::Local);
  EXPECT_EQ(ServiceManager::BackendFor("no-record-here"), ServiceManager::DefaultBackend());
  EXPECT_EQ(ServiceManager::BackendFor("../bad name"), ServiceManager::DefaultBackend());
  setenv("ZR_SERVICE_BACKEND", "systemd", 1);
  EXPECT_EQ(ServiceManager::BackendFor("zrfollow"), ServiceBackend::Systemd);
  if (saved)
    setenv("ZR_SERVICE_BACKEND", keep.c_str(), 1);
  else
    unsetenv("ZR_SERVICE_BACKEND");
}
