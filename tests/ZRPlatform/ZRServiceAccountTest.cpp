// Root acts as the service account: what root becomes in which
// installation, that it keeps nothing of root once it dropped, that it
// does nothing where it cannot drop, and that it holds a pid only when the
// process is the program it expects, run by the user it expects. The
// account is "nobody" here (a machine running the tests has no service
// account of the suite's to spare).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ZREventLog.h"
#include "ZRFileSys.h"
#include "ZRServiceAccount.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using namespace zr::sys;

namespace {

constexpr const char* kAccount = "nobody";

struct passwd* Nobody() { return getpwnam(kAccount); }

// A folder with its owner, group and mode.
std::string Folder(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  mkdir(path.c_str(), 0700);
  EXPECT_EQ(chown(path.c_str(), uid, gid), 0) << path;
  chmod(path.c_str(), mode);
  return path;
}

// Runs the body in a child process; its exit code (the child's own way of
// saying what failed; 0 when nothing did).
int InChild(const std::function<int()>& body) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The value of a line of /proc/self/status ("Uid", "CapEff", ...).
std::string StatusField(const std::string& name) {
  std::string text = zr::test::ReadFile("/proc/self/status");
  size_t at = text.find("\n" + name + ":");
  if (at == std::string::npos) return "";
  size_t start = text.find_first_not_of(" \t", at + name.size() + 2);
  return text.substr(start, text.find('\n', start) - start);
}

class ZRServiceAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "root's rule: run as root";
    if (!Nobody()) GTEST_SKIP() << "no user nobody";
    base_ = zr::test::MakeTempDir("drop");
    chmod(base_.c_str(), 0755);
    home_ = base_ + "/home";
    sysroot_ = Folder(base_ + "/sysroot", 0, 0, 0755);
    setenv("ZR_HOME", home_.c_str(), 1);
    setenv("ZR_SYSROOT", sysroot_.c_str(), 1);
  }
  std::string base_, home_, sysroot_;
};

}  // namespace

// What root becomes: the account where it owns the installation; itself
// where only root can change the installation (its home, Config and
// /etc/quillmere); else nothing: a refusal that says why.
TEST_F(ZRServiceAccount, RootBecomesTheAccountOrStaysInItsOwnInstallationOrRefuses) {
  uid_t nobody = Nobody()->pw_uid;
  gid_t nogroup = Nobody()->pw_gid;
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* account;
    RootDrop want;
    const char* why;
  } cases[] = {
      {"the account's home", [&] { Folder(home_, nobody, nogroup, 02770); }, kAccount, RootDrop::kServiceAccount, ""},
      {"root's home, no Config yet", [&] { Folder(home_, 0, 0, 0755); }, kAccount, RootDrop::kRootsInstallation, ""},
      {"root's home in root's group", [&] { Folder(home_, 0, 0, 02770); }, kAccount, RootDrop::kRootsInstallation,
       ""},
      {"root's home the group can write", [&] { Folder(home_, 0, nogroup, 02770); }, kAccount, RootDrop::kRefused,
       "can be written by others than root"},
      {"root's home, the group's Config",
       [&] {
         Folder(home_, 0, 0, 0755);
         Folder(home_ + "/Config", nobody, nogroup, 02770);
       },
       "zr-no-such-account", RootDrop::kRefused, "there is no account 'zr-no-such-account' to act as"},
      {"root's home, /etc/quillmere the group's",
       [&] {
         Folder(home_, 0, 0, 0755);
         Folder(sysroot_ + "/etc", 0, 0, 0755);
         Folder(sysroot_ + "/etc/quillmere", 0, nogroup, 02770);
       },
       kAccount, RootDrop::kRefused, "etc/quillmere can be written by others than root"},
      {"another user's home, no account", [&] { Folder(home_, nobody, nogroup, 0700); }, "zr-no-such-account",
       RootDrop::kRefused, "is not root's"},
      {"a home the account does not own", [&] { Folder(home_, 0, nogroup, 02770); }, kAccount, RootDrop::kRefused,
       "is not owned by the account 'nobody'"},
  };
  for (const Case& c : cases) {
    zr::test::Run({"/bin/rm", "-rf", home_, sysroot_ + "/etc"});
    c.make();
    DetachedIdentity as;
    std::string why;
    EXPECT_EQ(RootDropPlan(&as, &why, c.account), c.want) << c.name << ": " << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    if (c.want == RootDrop::kServiceAccount) {
      EXPECT_EQ(as.uid, nobody) << c.name;
      EXPECT_FALSE(as.bindPorts) << c.name;
    }
  }
  // Another user than root is never changed.
  EXPECT_EQ(InChild([&] {
              if (setuid(nobody) != 0) return 2;
              return RootDropPlan(nullptr, nullptr, kAccount) == RootDrop::kNotRoot ? 0 : 1;
            }),
            0);
}

// Dropped, nothing of root is left: the account's uid, groups and primary
// group, no capability (not even one to get back), no new privileges, and
// root cannot be taken back.
TEST_F(ZRServiceAccount, DroppedNothingOfRootIsLeft) {
  struct passwd* nobody = Nobody();
  Folder(home_, nobody->pw_uid, nobody->pw_gid, 02770);
  std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
  EXPECT_EQ(InChild([&] {
              std::string why;
              if (DropRoot(&why, kAccount) != RootDrop::kServiceAccount) return 2;
              if (StatusField("Uid") != uid + "\t" + uid + "\t" + uid + "\t" + uid) return 3;
              if (StatusField("Gid") != gid + "\t" + gid + "\t" + gid + "\t" + gid) return 4;
              for (const char* caps : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
                if (StatusField(caps) != "0000000000000000") return 5;
              if (StatusField("NoNewPrivs") != "1") return 6;
              if (setuid(0) == 0 || seteuid(0) == 0) return 7;
              if (std::string(getenv("USER") ? getenv("USER") : "") != kAccount) return 8;
              return 0;
            }),
            0);
}

// Where root cannot become the account, the program does nothing: its
// root step does not run, the reason is on stderr and in the event log,
// and the exit code is 1.
TEST_F(ZRServiceAccount, RefusedNothingRuns) {
  Folder(home_, 0, Nobody()->pw_gid, 02770);  // the group's, and no account of the suite owns it
  std::string marker = base_ + "/step-ran";
  static std::string* stepMarker = nullptr;
  stepMarker = &marker;
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  int code = InChild([&] {
    dup2(err[1], 2);
    char name[] = "zrtool";
    char* argv[] = {name, nullptr};
    DropRootFirst(1, argv, [](int, char**) { zr::test::WriteFile(*stepMarker, "ran"); });
    return 0;  // not reached
  });
  close(err[1]);
  char text[4096] = {};
  ssize_t n = read(err[0], text, sizeof text - 1);
  close(err[0]);
  EXPECT_EQ(code, 1);
  std::string said(text, n > 0 ? size_t(n) : 0);
  EXPECT_NE(said.find(ProgramName() + ": refused to run as root: "), std::string::npos) << said;
  EXPECT_NE(said.find(home_), std::string::npos) << said;
  EXPECT_NE(access(marker.c_str(), F_OK), 0) << "the root step ran";
  std::string events = zr::test::ReadFile(EventLogPath());
  EXPECT_NE(events.find("[0xC002001C] "), std::string::npos) << events;
}

// A helper child for root acts as DropRoot would (here, in root's own
// installation, as root), its channel connected; nothing is started where
// root could not become the account.
TEST_F(ZRServiceAccount, ForkedHelperActsAsTheDropWould) {
  Folder(home_, 0, 0, 0755);
  int channel = -1;
  std::string why;
  pid_t pid = ForkAsServiceAccount(&channel, &why);
  if (pid == 0) {
    uid_t uid = geteuid();
    ssize_t w = write(channel, &uid, sizeof uid);
    _exit(w == ssize_t(sizeof uid) ? 0 : 1);
  }
  ASSERT_GT(pid, 0) << why;
  uid_t got = 99;
  EXPECT_EQ(read(channel, &got, sizeof got), ssize_t(sizeof got));
  EXPECT_EQ(got, 0u);
  close(channel);
  waitpid(pid, nullptr, 0);

  Folder(home_, 0, Nobody()->pw_gid, 02770);
  EXPECT_EQ(ForkAsServiceAccount(&channel, &why), -1);
  EXPECT_NE(why.find("can be written by others than root"), std::string::npos) << why;
}

// Root holds a pid only when it runs the expected program as the expected
// user, and finds a service's process by what it runs.
TEST_F(ZRServiceAccount, OnlyTheExpectedProcessIsHeld) {
  std::string sleep = ResolvePath("/bin/sleep");
  ASSERT_FALSE(sleep.empty());
  pid_t pid = zr::test::Spawn({sleep, "60"});
  ASSERT_GT(pid, 0);
  struct Case {
    std::string program;
    uid_t uid;
    const char* why;
  } cases[] = {
      {sleep, 0, nullptr},
      {"/bin/true", 0, "runs "},
      {sleep, Nobody()->pw_uid, "as uid 0, not"},
  };
  for (const Case& c : cases) {
    std::string why;
    int pidfd = VerifiedServiceProcess(pid, c.program, c.uid, &why);
    if (!c.why) {
      EXPECT_GE(pidfd, 0) << why;
    } else {
      EXPECT_EQ(pidfd, -1) << c.program;
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    if (pidfd >= 0) close(pidfd);
  }
  // A program run with arguments is no service's run.
  std::vector<pid_t> services = ServiceProcessesOf(sleep, 0);
  EXPECT_EQ(std::find(services.begin(), services.end(), pid), services.end());
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::string why;
  EXPECT_EQ(VerifiedServiceProcess(pid, sleep, 0, &why), -1);
  EXPECT_NE(why.find("does not run"), std::string::npos) << why;
}

// The same program run as a service for another system root (a second
// tree, a parallel test) is not this tree's service: root must neither
// take it for its own nor stop it.
TEST_F(ZRServiceAccount, ServiceProcessesAreThoseOfThisSystemRoot) {
  std::string cat = ResolvePath("/bin/cat");
  ASSERT_FALSE(cat.empty());
  std::string fifo = base_ + "/input";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // cat with no argument, waiting on a pipe no one writes: a service's run.
  auto serve = [&](const std::string& sysroot) {
    return zr::test::Spawn({"/bin/sh", "-c", "exec " + cat + " 0<>" + fifo}, {"ZR_SYSROOT=" + sysroot});
  };
  pid_t ours = serve(sysroot_ + "/"), theirs = serve(base_ + "/elsewhere");
  ASSERT_GT(ours, 0);
  ASSERT_GT(theirs, 0);
  struct EndBoth {
    pid_t a, b;
    ~EndBoth() {
      for (pid_t pid : {a, b}) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } end{ours, theirs};
  auto runsCat = [&](pid_t pid) { return ExecutableLinkTarget("/proc/" + std::to_string(pid) + "/exe") == cat; };
  for (int i = 0; i < 1000 && !(runsCat(ours) && runsCat(theirs)); ++i) usleep(10000);
  ASSERT_TRUE(runsCat(ours) && runsCat(theirs));
  std::vector<pid_t> services = ServiceProcessesOf(cat, 0);
  EXPECT_NE(std::find(services.begin(), services.end(), ours), services.end());
  EXPECT_EQ(std::find(services.begin(), services.end(), theirs), services.end());
}
