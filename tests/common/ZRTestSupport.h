// Test support shared by every GoogleTest program of the suite.
//
// The shared main (ZRTestMain.cpp) gives each test process a fresh private
// folder and points ZR_HOME and ZR_SYSROOT into it before any test runs, so
// parallel test processes never meet in named objects, counters or files.
// Child processes inherit both variables.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace zr::test {

// The private folder of this test process (removed at exit unless
// ZR_KEEP_TEST_DIRS is set).
const std::string& TempRoot();
// $ZR_HOME and $ZR_SYSROOT as set by the main.
std::string Home();
std::string SysRoot();

// A new empty folder under TempRoot().
std::string MakeTempDir(const std::string& hint = "d");

// Runs the tests (RUN_ALL_TESTS) inside what a kind of program needs around
// them: a GUI test program creates its application object first. A test
// program registers one from a static object of its own sources; the
// shared main calls it after the private folders are set, else it runs the
// tests plainly. Returns the exit code.
using TestRunner = int (*)(int& argc, char** argv);
bool SetTestRunner(TestRunner runner);
TestRunner GetTestRunner();

// The folders of this build: the source tree, the build folder and the
// folder of the helper programs (tests/bin). ZR_SOURCE_DIR, ZR_BUILD_DIR and
// ZR_TEST_BIN_DIR name them in the tests.
const char* SourceDir();
const char* BuildDir();
const char* TestBinDir();

// The path of a helper program built from tests/<component>/helpers/<name>.cpp.
std::string HelperPath(const std::string& name);

// Starts a program with the given argv (argv[0] is the path) and returns its
// pid, or -1. Extra environment entries "NAME=value" are added.
pid_t Spawn(const std::vector<std::string>& argv,
            const std::vector<std::string>& extraEnv = {});

// Waits for a child up to timeoutMs (-1 for ever). Returns the raw wait
// status, or -1 on time-out (the child is then killed with SIGKILL and reaped).
int WaitChild(pid_t pid, int timeoutMs = 30000);

// Spawn + WaitChild; returns the exit code, 128+signal for a signal death,
// -1 on time-out or failure to start.
int Run(const std::vector<std::string>& argv,
        const std::vector<std::string>& extraEnv = {}, int timeoutMs = 30000);

// For a test of what happens at the first use of a process-wide object
// that cannot be put back (a once-only initialisation): true where the test
// body runs in a process no other test has used, false where it must not
// run. When other tests share this process, it runs this one test again in
// a child process of the same program and adds a failure when the child
// fails; the test then returns at once:
//   if (!zr::test::InFreshProcess()) return;
bool InFreshProcess();

// The identity a child started by RunAs takes: user, primary group and
// supplementary groups.
struct Identity {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

// Run, with the child taking the identity before it starts the program
// (only root may do that: -1 otherwise, and when the program cannot start).
int RunAs(const Identity& identity, const std::vector<std::string>& argv,
          const std::vector<std::string>& extraEnv = {}, int timeoutMs = 30000);

// Sets the process's umask for a scope; children started meanwhile inherit it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
  ~ScopedUmask() { umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// A fresh installation for programs started by a test, where nothing has
// been used yet: <folder>/home and <folder>/sysroot under a new temporary
// folder. Env() gives the ZR_HOME and ZR_SYSROOT entries for Spawn or Run.
struct FreshInstall {
  std::string folder = MakeTempDir("install");
  std::string home = folder + "/home";
  std::string sysroot = folder + "/sysroot";
  FreshInstall();
  std::vector<std::string> Env() const { return {"ZR_HOME=" + home, "ZR_SYSROOT=" + sysroot}; }
};

// Success when path is a folder the suite's programs share: mode 02770 and
// the suite's group (zr::sys::SuiteGroup).
::testing::AssertionResult IsSharedFolder(const std::string& path);

// A POSIX extended regular expression (with glibc's \s, \S, \w), compiled
// once. Used in place of std::regex, whose templates g++ 12 warns about
// under the sanitizers.
class Regex {
 public:
  explicit Regex(const std::string& pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  // True when the pattern matches somewhere in the text.
  bool Search(const std::string& text) const;
  // True when the pattern matches the whole text; groups (when given) gets
  // the texts of the pattern's parenthesised groups, the first at index 1.
  bool Match(const std::string& text, std::vector<std::string>* groups = nullptr) const;

 private:
  struct Compiled;
  Compiled* search_;
  Compiled* whole_;
};

// Reads and writes whole files (empty string when missing).
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& data);

// Asks the condition every 10 ms until it holds, at most boundMs; its last
// answer. For waiting on what another thread or process does.
bool Eventually(const std::function<bool()>& condition, int boundMs = 20000);

// Sends SIGSTOP to a process and waits, at most boundMs, until every one of
// its threads is stopped. kill() returns before the signal has reached every
// thread of a busy many-threaded process, and a thread still running could
// answer the call the test expects to go unanswered. False when the process
// is gone or some thread still runs at the bound.
bool StopProcess(pid_t pid, int boundMs = 20000);
// The lines of a text whose lines end in CR LF (an unfinished last line is
// left out).
std::vector<std::string> CrLfLines(const std::string& text);
// How often what stands in the text (overlaps counted).
size_t CountOf(const std::string& text, const std::string& what);
// The socket address of an IPv4 or IPv6 address text (a client's, as a
// listener would hand it to a session).
sockaddr_storage SocketAddress(const std::string& text, int port = 0);

// Evidence that calls run side by side, without timing them: each caller
// of Pass waits until `wanted` callers are in it at once (or waitMs passed
// for it); MostAtOnce tells how many ever were. Calls made one after
// another never get past one. Thread-safe.
class Gate {
 public:
  explicit Gate(int wanted = 0, int waitMs = 20000) : wanted_(wanted), waitMs_(waitMs) {}
  void SetWanted(int wanted) {
    std::lock_guard<std::mutex> guard(lock_);
    wanted_ = wanted;
  }
  void Pass() {
    std::unique_lock<std::mutex> guard(lock_);
    ++inside_;
    if (inside_ > most_) most_ = inside_;
    if (inside_ >= wanted_) open_ = true;
    changed_.notify_all();
    changed_.wait_for(guard, std::chrono::milliseconds(waitMs_), [this] { return open_; });
    --inside_;
  }
  int MostAtOnce() {
    std::lock_guard<std::mutex> guard(lock_);
    return most_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int wanted_, waitMs_, inside_ = 0, most_ = 0;
  bool open_ = false;
};

}  // namespace zr::test

#define ZR_SOURCE_DIR (zr::test::SourceDir())
#define ZR_BUILD_DIR (zr::test::BuildDir())
#define ZR_TEST_BIN_DIR (zr::test::TestBinDir())
