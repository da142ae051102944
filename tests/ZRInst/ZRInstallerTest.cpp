// The installer's requests, run against stub programs that record their
// arguments and user, and the program's diagnostics.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <map>
#include <sys/wait.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ZRInstaller.h"
#include "ZRKernelObjects.h"
#include "ZRServiceManager.h"
#include "ZRFileSys.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

using zr::test::ReadFile;
using zr::test::WriteFile;

// A program folder with stubs that append "<name>|<arg>|<arg>|...uid=<n>"
// to one record file, and an installation folder beside it.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stubs run as another user in one test: every folder on the way must
    // let them through.
    chmod(zr::test::TempRoot().c_str(), 0711);
    base_ = zr::test::MakeTempDir("inst");
    chmod(base_.c_str(), 0711);
    bin_ = base_ + "/bin";
    home_ = base_ + "/home";
    record_ = base_ + "/record/calls.txt";
    mkdir(bin_.c_str(), 0755);
    mkdir(home_.c_str(), 0770);
    mkdir((base_ + "/record").c_str(), 0777);
    WriteFile(record_, "");
    chmod(record_.c_str(), 0666);
    for (const char* name : {"OvaData", "ZRPop3", "ZRSmtp"}) Stub(name, "");
  }

  // A stub program; extra runs after it has recorded its call.
  void Stub(const std::string& name, const std::string& extra, const std::string& folder = "") {
    std::string path = (folder.empty() ? bin_ : folder) + "/" + name;
    WriteFile(path, "#!/bin/sh\n{ printf '%s|' " + name + " \"$@\"; echo \"uid=$(id -u)\"; } >> " + record_ +
                        "\n" + extra + "\n");
    chmod(path.c_str(), 0755);
  }

  // waitMsOf: a shorter wait for the one child a case makes hang; every
  // other child is waited for as long as a real run waits, so a slow start
  // on a busy machine is never taken for a hang.
  int RunInstaller(std::vector<std::string> args, std::map<std::string, int> waitMsOf = {}) {
    args.insert(args.begin(), bin_ + "/ZRInst");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ZRInstallerPlaces places;
    places.programFolder = bin_;
    places.installFolder = home_;
    places.waitMsOf = std::move(waitMsOf);
    places.extraWaitMs = 200;
    ZRInstaller installer(places);
    int code = installer.Run(int(argv.size()), argv.data());
    logPath_ = installer.LogPath();
    return code;
  }

  std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    std::string text = ReadFile(record_);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

  std::string Uid() { return "uid=" + std::to_string(getuid()); }

  std::string base_, bin_, home_, record_, logPath_;
};

// The three close-request events (manual reset), created in a given state
// and held for the test's length.
class Events {
 public:
  explicit Events(bool set) {
    for (const char* name : {ZRInstaller::kDataServerStopper, ZRInstaller::kConfigToolStopper,
                             ZRInstaller::kConsoleStopper}) {
      zr::sys::Handle e = zr::sys::CreateEvent(nullptr, true, set, name);
      if (set) zr::sys::SetEvent(e);
      else zr::sys::ResetEvent(e);
      handles_.push_back(e);
    }
  }
  ~Events() {
    for (zr::sys::Handle e : handles_) zr::sys::CloseHandle(e);
  }
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;
  zr::sys::Handle operator[](size_t i) const { return handles_[i]; }
  std::vector<zr::sys::Handle>::const_iterator begin() const { return handles_.begin(); }
  std::vector<zr::sys::Handle>::const_iterator end() const { return handles_.end(); }

 private:
  std::vector<zr::sys::Handle> handles_;
};

// The installation and system root the platform layer sees (ZR_HOME,
// ZR_SYSROOT) for a scope: who owns them decides whether root's installer
// uses a helper that is the service account.
class ScopedPlaces {
 public:
  ScopedPlaces(const std::string& home, const std::string& sysroot)
      : home_(getenv("ZR_HOME") ? getenv("ZR_HOME") : ""), sysroot_(getenv("ZR_SYSROOT") ? getenv("ZR_SYSROOT") : "") {
    setenv("ZR_HOME", home.c_str(), 1);
    setenv("ZR_SYSROOT", sysroot.c_str(), 1);
  }
  ~ScopedPlaces() {
    setenv("ZR_HOME", home_.c_str(), 1);
    setenv("ZR_SYSROOT", sysroot_.c_str(), 1);
  }
  ScopedPlaces(const ScopedPlaces&) = delete;
  ScopedPlaces& operator=(const ScopedPlaces&) = delete;

 private:
  std::string home_, sysroot_;
};

bool IsSet(zr::sys::Handle event) { return zr::sys::WaitForSingleObject(event, 0) == zr::sys::kWaitObject0; }

TEST_F(InstallerTest, InstallResetsTheEventsRegistersThenPassesOnInOrder) {
  Events events(true);
  EXPECT_EQ(RunInstaller({"/install", "a b"}), 0);
  std::vector<std::string> expected = {"OvaData|/RegServer|" + Uid(), "ZRPop3|/install|a b|" + Uid(),
                                       "ZRSmtp|/install|a b|" + Uid()};
  EXPECT_EQ(Calls(), expected);
  for (zr::sys::Handle e : events) EXPECT_FALSE(IsSet(e));
  std::string log = ReadFile(logPath_);
  EXPECT_NE(log.find("proxy/stub registration not needed"), std::string::npos) << log;
  EXPECT_NE(log.find("Command File : '" + bin_ + "/OvaData'\r\n"), std::string::npos) << log;
  struct stat st;
  ASSERT_EQ(stat(logPath_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(logPath_.rfind(home_ + "/Log/ZRInst_", 0), 0u) << logPath_;
}

TEST_F(InstallerTest, UninstallSetsTheEventsAndUnregisters) {
  Events events(false);
  EXPECT_EQ(RunInstaller({"/UNINSTALL"}), 0);
  std::vector<std::string> expected = {"OvaData|/UnregServer|" + Uid(), "ZRPop3|/UNINSTALL|" + Uid(),
                                       "ZRSmtp|/UNINSTALL|" + Uid()};
  EXPECT_EQ(Calls(), expected);
  for (zr::sys::Handle e : events) EXPECT_TRUE(IsSet(e));
}

TEST_F(InstallerTest, RegisterAndUnregisterLeaveTheServicesAlone) {
  Events events(true);
  EXPECT_EQ(RunInstaller({"/register"}), 0);
  for (zr::sys::Handle e : events) EXPECT_FALSE(IsSet(e));
  EXPECT_EQ(RunInstaller({"/Unregister"}), 0);
  for (zr::sys::Handle e : events) EXPECT_TRUE(IsSet(e));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"OvaData|/RegServer|" + Uid(), "OvaData|/UnregServer|" + Uid()}));
}

TEST_F(InstallerTest, RequestsThatOnlyPassOnOrRestart) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;  // without the uid
  } cases[] = {
      {{"-Install"}, {"ZRPop3|-Install|", "ZRSmtp|-Install|"}},
      {{"/pause", "x"}, {"ZRPop3|/pause|x|", "ZRSmtp|/pause|x|"}},
      {{"-restart", "-automatic"}, {"ZRPop3|-stop|", "ZRSmtp|-stop|", "ZRPop3|-start|", "ZRSmtp|-start|"}},
      {{"xrestart"}, {"ZRPop3|-stop|", "ZRSmtp|-stop|", "ZRPop3|-start|", "ZRSmtp|-start|"}},
      {{"/RESTART"}, {"ZRPop3|-stop|", "ZRSmtp|-stop|", "ZRPop3|-start|", "ZRSmtp|-start|"}},
      {{"-stop"}, {"ZRPop3|-stop|", "ZRSmtp|-stop|"}},
  };
  for (const Case& c : cases) {
    WriteFile(record_, "");
    EXPECT_EQ(RunInstaller(c.args), 0) << c.args[0];
    std::vector<std::string> expected;
    for (const std::string& call : c.calls) expected.push_back(call + Uid());
    EXPECT_EQ(Calls(), expected) << c.args[0];
  }
}

TEST_F(InstallerTest, StopAsksTheDesktopProgramsToCloseButNotTheDataServer) {
  Events events(false);
  EXPECT_EQ(RunInstaller({"-stop"}), 0);
  EXPECT_FALSE(IsSet(events[0]));
  EXPECT_TRUE(IsSet(events[1]));
  EXPECT_TRUE(IsSet(events[2]));
}

TEST_F(InstallerTest, ACommandLineWithoutARequestRunsAndLogsNothing) {
  // A mistyped word would otherwise be passed on and run both services in
  // the foreground until their wait ran out.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {""}, {"/Instal"}, {"-hlep"}, {"-debug"}, {"Install"}, {"bogus", "-start"}}) {
    EXPECT_EQ(RunInstaller(args), ZRInstaller::kUsageError) << args[0];
    EXPECT_TRUE(logPath_.empty());
  }
  EXPECT_TRUE(Calls().empty());
  struct stat st;
  EXPECT_NE(stat((home_ + "/Log").c_str(), &st), 0);
}

TEST_F(InstallerTest, NoWordAtAllRunsNothingAndLogsWhatItWantedInstead) {
  EXPECT_EQ(RunInstaller({}), ZRInstaller::kUsageError);
  EXPECT_TRUE(Calls().empty());
  ASSERT_FALSE(logPath_.empty());
  EXPECT_EQ(logPath_.rfind(home_ + "/Log/ZRInst_", 0), 0u) << logPath_;
  EXPECT_EQ(ReadFile(logPath_), "ZRInst : <" + bin_ + "/ZRInst>\r\n" +
                                    "Invalid Argument\r\n"
                                    "Argument must be /Install or /Uninstall\r\n");
}

TEST_F(InstallerTest, NoToolIsEverRunFromTheCurrentFolderOrTheProgramFolder) {
  std::string planted = zr::test::MakeTempDir("cwd");
  for (const char* name : {"regsvr32", "regsvr32.exe"}) {
    Stub(name, "", planted);
    Stub(name, "");
  }
  char previous[4096];
  ASSERT_TRUE(getcwd(previous, sizeof(previous)));
  ASSERT_EQ(chdir(planted.c_str()), 0);
  int install = RunInstaller({"/Install"});
  int uninstall = RunInstaller({"/Uninstall"});
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(install, 0);
  EXPECT_EQ(uninstall, 0);
  for (const std::string& call : Calls()) EXPECT_EQ(call.find("regsvr32"), std::string::npos) << call;
  EXPECT_EQ(Calls().size(), 6u);
}

TEST_F(InstallerTest, EveryStepRunsAndTheExitCodeReportsAFailedChild) {
  // A child exiting non-zero.
  Stub("ZRPop3", "exit 3");
  EXPECT_EQ(RunInstaller({"/install"}), 1);
  EXPECT_EQ(Calls().size(), 3u);

  // A missing program.
  WriteFile(record_, "");
  Stub("ZRPop3", "");
  ASSERT_EQ(unlink((bin_ + "/ZRSmtp").c_str()), 0);
  EXPECT_EQ(RunInstaller({"-start"}), 1);
  EXPECT_EQ(Calls(), std::vector<std::string>{"ZRPop3|-start|" + Uid()});
  EXPECT_NE(ReadFile(logPath_).find("Execute Command Process creation failed\r\n"), std::string::npos);

  // A service that could not start again fails the restart, after every
  // step ran.
  WriteFile(record_, "");
  Stub("ZRSmtp", "[ \"$1\" = -start ] && exit 1; exit 0");
  EXPECT_EQ(RunInstaller({"-restart"}), 1);
  EXPECT_EQ(Calls().size(), 4u);

  // A child that hangs past the wait is ended with its group; the next
  // step still runs. It takes the wait set here, not the minute a program
  // is otherwise given.
  WriteFile(record_, "");
  Stub("ZRSmtp", "");
  Stub("OvaData", "sleep infinity");
  int64_t start = zr::sys::MonotonicMs();
  EXPECT_EQ(RunInstaller({"/install"}, {{"OvaData", 300}}), 1);
  EXPECT_LT(zr::sys::MonotonicMs() - start, ZRInstallerPlaces().waitMs) << "the hanging child was waited for";
  EXPECT_EQ(Calls().size(), 3u);
  EXPECT_NE(ReadFile(logPath_).find("TerminateProcess\r\n"), std::string::npos);
}

// The log's name is known to the second ahead: a FIFO put there first (by
// a member of the group, who may write the Log folder) is no log, and holds
// nobody: the run goes on without its log, the FIFO stays as it was. Run by
// root for the service account, its helper opens the log: the same.
TEST_F(InstallerTest, AFifoUnderTheLogsNameHoldsNobody) {
  std::vector<std::string> accounts = {""};
  if (geteuid() == 0) accounts.push_back("nobody");
  for (const std::string& account : accounts) {
    std::string sysroot = base_ + "/sysroot" + account;
    mkdir(sysroot.c_str(), 0755);
    ScopedPlaces places_in_force(home_, sysroot);
    if (!account.empty()) {
      // The helper's places: the installation and the objects' folder.
      ASSERT_EQ(chown(home_.c_str(), 65534, 65534), 0);
      ASSERT_TRUE(zr::sys::MakeDirs(zr::sys::RunDir(), 0755));
      ASSERT_EQ(chown(zr::sys::RunDir().c_str(), 65534, 65534), 0);
    }
    std::string log = home_ + "/Log";
    mkdir(log.c_str(), 0777);
    chmod(log.c_str(), 0777);
    std::vector<std::string> fifos;
    for (int64_t second = 0; second < 20; ++second) {
      time_t at = time_t(zr::sys::Now() + second);
      struct tm t;
      localtime_r(&at, &t);
      char name[64];
      strftime(name, sizeof name, "/ZRInst_%Y%m%d_%H%M%S.log", &t);
      if (mkfifo((log + name).c_str(), 0666) == 0) fifos.push_back(log + name);
    }
    WriteFile(record_, "");
    testing::internal::CaptureStdout();
    ZRInstallerPlaces places;
    places.programFolder = bin_;
    places.installFolder = home_;
    if (!account.empty()) places.account = account;
    std::string program = bin_ + "/ZRInst", request = "/Register";
    char* argv[] = {program.data(), request.data()};
    int code = ZRInstaller(places).Run(2, argv);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0) << account;
    EXPECT_NE(said.find("Unable to Create Log File"), std::string::npos) << account << said;
    EXPECT_EQ(Calls().size(), 1u) << account;
    for (const std::string& fifo : fifos) {
      struct stat st;
      ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << fifo;
      unlink(fifo.c_str());
    }
  }
}

// Root waits for its helper (the service account's, opening the close
// requests in /run/quillmere) no longer than its bound: with every lock of
// the named objects held by a member of the group, the helper is ended,
// the request fails saying what it waited for, and nothing is run.
TEST_F(InstallerTest, AHelperThatDoesNotAnswerIsEndedAndTheRequestFails) {
  if (geteuid() != 0) GTEST_SKIP() << "the helper is root's";
  ASSERT_EQ(chown(home_.c_str(), 65534, 65534), 0);
  std::string sysroot = base_ + "/sysroot";
  mkdir(sysroot.c_str(), 0755);
  ScopedPlaces places_in_force(home_, sysroot);
  std::string run = zr::sys::RunDir();
  ASSERT_TRUE(zr::sys::MakeDirs(run, 0777));
  ASSERT_EQ(chmod(run.c_str(), 0777), 0);
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    char name[32];
    snprintf(name, sizeof name, "/kolock.%02d", i);
    int fd = open((run + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    fchmod(fd, 0666);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    held.push_back(fd);
  }
  ZRInstallerPlaces places;
  places.programFolder = bin_;
  places.installFolder = home_;
  places.account = "nobody";
  places.agentWaitMs = 500;
  std::string program = bin_ + "/ZRInst", request = "-restart";
  char* argv[] = {program.data(), request.data()};
  testing::internal::CaptureStderr();
  int code = ZRInstaller(places).Run(2, argv);
  std::string said = testing::internal::GetCapturedStderr();
  for (int fd : held) close(fd);
  EXPECT_EQ(code, 1);
  EXPECT_NE(said.find("ZRInst: the helper acting as the service account did not answer within 0.5 s while opening "
                      "the close requests (" + run + ": a lock or file there is held); it was ended"),
            std::string::npos)
      << said;
  EXPECT_TRUE(Calls().empty());
  // The helper is gone (ended and reaped): no child is left.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Run by root, the registration runs as root, whoever owns the
// installation: the data server's records are root's (the data server
// leaves root itself before it reads a table).
TEST_F(InstallerTest, RegistrationRunsAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "the case is root's";
  ASSERT_EQ(chown(home_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(RunInstaller({"/install"}), 0);
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "OvaData|/RegServer|uid=0");
  EXPECT_EQ(calls[1], "ZRPop3|/install|uid=0");
}

// The program's command line: what it prints where, and its exit code.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
  std::string home;  // the installation the run was given
};

Outcome RunProgram(const std::string& command) {
  std::string home = zr::test::MakeTempDir("cli");
  std::string errFile = home + "/stderr.txt";
  FILE* pipe = popen(("ZR_HOME=" + home + " " + command + " 2>" + errFile).c_str(), "r");
  Outcome outcome;
  outcome.home = home;
  if (!pipe) return outcome;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe)) outcome.out += buffer;
  int status = pclose(pipe);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.err = ReadFile(errFile);
  return outcome;
}

TEST(InstallerProgram, UsageErrorsGoToStandardErrorWithExitCode2) {
  std::string program = std::string(ZR_BUILD_DIR) + "/bin/ZRInst";
  for (const char* args : {"", " /instal", " -Hlep"}) {
    Outcome outcome = RunProgram(program + args);
    EXPECT_EQ(outcome.code, 2) << args;
    EXPECT_NE(outcome.err.find("Usage: ZRInst"), std::string::npos) << args << outcome.err;
    EXPECT_EQ(outcome.out, "") << args;
    // Only the run without any word leaves a log.
    std::vector<std::string> logs;
    if (DIR* folder = opendir((outcome.home + "/Log").c_str())) {
      while (struct dirent* entry = readdir(folder))
        if (strncmp(entry->d_name, "ZRInst_", 7) == 0) logs.push_back(outcome.home + "/Log/" + entry->d_name);
      closedir(folder);
    }
    ASSERT_EQ(logs.size(), *args ? 0u : 1u) << args;
    if (!*args) {
      EXPECT_NE(ReadFile(logs[0]).find("Invalid Argument\r\nArgument must be /Install or /Uninstall\r\n"),
                std::string::npos);
    }
  }
  Outcome help = RunProgram(program + " -help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: ZRInst"), std::string::npos);
}

TEST(InstallerProgram, ACallerOutsideTheInstallationsGroupIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "runs the program as another user";
  // An installation of root's group that nobody may not change.
  std::string home = zr::test::MakeTempDir("rights");
  chmod(zr::test::TempRoot().c_str(), 0711);
  ASSERT_EQ(chmod(home.c_str(), 0755), 0);
  std::string command = "ZR_HOME=" + home + " setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                        std::string(ZR_BUILD_DIR) + "/bin/ZRInst -stop";
  Outcome outcome = RunProgram(command);
  EXPECT_EQ(outcome.code, 1) << outcome.out << outcome.err;
  EXPECT_NE(outcome.err.find("must be root or a member of group root"), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.out.find("Execution of"), std::string::npos) << outcome.out;
}

TEST(InstallerProgram, UnregisterRemovesTheDataServersRecord) {
  // With the real data server: its run for the unregistration must not be
  // ended by the close request that the same request sets.
  std::string record = zr::sys::JoinPath(zr::sys::RecordDir(), "OvaData.ZRDataHandler.ini");
  std::string program = std::string(ZR_BUILD_DIR) + "/bin/ZRInst";
  auto exists = [&] {
    struct stat st;
    return stat(record.c_str(), &st) == 0;
  };
  Outcome registered = RunProgram(program + " /Register");
  EXPECT_EQ(registered.code, 0) << registered.out << registered.err;
  EXPECT_TRUE(exists());
  Outcome unregistered = RunProgram(program + " /Unregister");
  EXPECT_EQ(unregistered.code, 0) << unregistered.out << unregistered.err;
  EXPECT_NE(unregistered.out.find("OvaData: UnregServer Done"), std::string::npos) << unregistered.out;
  EXPECT_FALSE(exists());
}

// The program itself: the diagnostics print and create no log.
TEST(InstallerProgram, SecurityPrintsNineDescriptorsAndNoLog) {
  std::string home = zr::test::MakeTempDir("diag");
  std::string command = "ZR_HOME=" + home + " " + std::string(ZR_BUILD_DIR) + "/bin/ZRInst /security";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string out;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(zr::test::CountOf(out, "Security Descriptor"), 9u) << out;
  EXPECT_NE(out.find("Security Descriptor : 'O:"), std::string::npos) << out;
  struct stat st;
  EXPECT_NE(stat((home + "/Log").c_str(), &st), 0);
}

TEST(InstallerProgram, FileSecurityNamesOwnerGroupAndMode) {
  std::string command = std::string(ZR_BUILD_DIR) + "/bin/ZRInst /FileSecurity";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  char buffer[512] = {};
  ASSERT_TRUE(fgets(buffer, sizeof(buffer), pipe));
  pclose(pipe);
  EXPECT_TRUE(zr::test::Regex("^Security Descriptor : 'O:[^ ]+ G:[^ ]+ M:0[0-7]{3}").Search(buffer)) << buffer;
}

}  // namespace

namespace {

// A close-request event that can be neither opened nor created ends the run
// before anything is run or logged.
TEST(InstallerProgram, AnEventThatCannotBeMadeEndsTheRunWithExitCode1) {
  std::string home = zr::test::MakeTempDir("noevent");
  std::string command = "ZR_HOME=" + home + " ZR_SYSROOT=/proc/no/such/root " + std::string(ZR_BUILD_DIR) +
                        "/bin/ZRInst /Install 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string out;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
  EXPECT_NE(out.find("Unable to create the Event Global\\ZROva - OvaData Program Stopper"), std::string::npos) << out;
  EXPECT_NE(out.find("Error Creating Event"), std::string::npos) << out;
  EXPECT_EQ(out.find("Execution of"), std::string::npos) << out;
  struct stat st;
  EXPECT_NE(stat((home + "/Log").c_str(), &st), 0);
}

}  // namespace
