#include "ZRTestSupport.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <regex.h>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "ZRFileSys.h"
#include "ZRSys.h"

extern char** environ;

namespace zr::test {

std::string& TempRootStorage() {
  static std::string root;
  return root;
}

const std::string& TempRoot() { return TempRootStorage(); }

namespace {
TestRunner& RunnerStorage() {
  static TestRunner runner = nullptr;
  return runner;
}
}  // namespace

bool SetTestRunner(TestRunner runner) {
  RunnerStorage() = runner;
  return true;
}

TestRunner GetTestRunner() { return RunnerStorage(); }

std::string Home() {
  const char* v = getenv("ZR_HOME");
  return v ? v : "";
}

std::string SysRoot() {
  const char* v = getenv("ZR_SYSROOT");
  return v ? v : "";
}

std::string MakeTempDir(const std::string& hint) {
  std::string tmpl = TempRoot() + "/" + hint + ".XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return std::string();
  return std::string(buf.data());
}

const char* SourceDir() { return ZR_SOURCE_DIR_PATH; }
const char* BuildDir() { return ZR_BUILD_DIR_PATH; }
const char* TestBinDir() { return ZR_TEST_BIN_DIR_PATH; }

std::string HelperPath(const std::string& name) {
  return std::string(ZR_TEST_BIN_DIR) + "/" + name;
}

namespace {

// The environment of this process with the extra "NAME=value" entries
// replacing or adding their names.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto& e : extraEnv) {
    std::string name = e.substr(0, e.find('='));
    for (auto it = envStore.begin(); it != envStore.end();) {
      if (it->compare(0, name.size() + 1, name + "=") == 0)
        it = envStore.erase(it);
      else
        ++it;
    }
    envStore.push_back(e);
  }
  return envStore;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

int ExitCode(int status) {
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& argv,
            const std::vector<std::string>& extraEnv) {
  if (argv.empty()) return -1;
  std::vector<std::string> argStore(argv);
  std::vector<char*> args = Pointers(argStore);
  std::vector<std::string> envStore = ChildEnvironment(extraEnv);
  std::vector<char*> envp = Pointers(envStore);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0)
    return -1;
  return pid;
}

int RunAs(const Identity& identity, const std::vector<std::string>& argv,
          const std::vector<std::string>& extraEnv, int timeoutMs) {
  if (argv.empty() || geteuid() != 0) return -1;
  std::vector<std::string> argStore(argv);
  std::vector<char*> args = Pointers(argStore);
  std::vector<std::string> envStore = ChildEnvironment(extraEnv);
  std::vector<char*> envp = Pointers(envStore);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Only system calls between fork and exec: the parent has threads.
    if (setgroups(identity.groups.size(), identity.groups.data()) != 0 || setgid(identity.gid) != 0 ||
        setuid(identity.uid) != 0)
      _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return ExitCode(WaitChild(pid, timeoutMs));
}

FreshInstall::FreshInstall() {
  mkdir(home.c_str(), 0755);
  mkdir(sysroot.c_str(), 0755);
}

::testing::AssertionResult IsSharedFolder(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return ::testing::AssertionFailure() << path << " is missing";
  if (!S_ISDIR(st.st_mode)) return ::testing::AssertionFailure() << path << " is not a folder";
  mode_t mode = st.st_mode & 07777;
  if (mode != zr::sys::kSharedFolderMode || st.st_gid != zr::sys::SuiteGroup()) {
    char text[96];
    snprintf(text, sizeof text, "mode %04o group %u, not %04o group %u", unsigned(mode), unsigned(st.st_gid),
             unsigned(zr::sys::kSharedFolderMode), unsigned(zr::sys::SuiteGroup()));
    return ::testing::AssertionFailure() << path << ": " << text;
  }
  return ::testing::AssertionSuccess();
}

int WaitChild(pid_t pid, int timeoutMs) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (timeoutMs >= 0 && elapsed > timeoutMs) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(2000);
  }
}

int Run(const std::vector<std::string>& argv,
        const std::vector<std::string>& extraEnv, int timeoutMs) {
  pid_t pid = Spawn(argv, extraEnv);
  if (pid < 0) return -1;
  return ExitCode(WaitChild(pid, timeoutMs));
}

namespace {
constexpr const char* kFreshTestVariable = "ZR_TEST_IN_FRESH_PROCESS";
}  // namespace

bool InFreshProcess() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return true;
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const char* fresh = getenv(kFreshTestVariable);
  if (fresh && name == fresh) return true;
  // The only test of this run, and the first: nothing ran before it.
  static int started = 0;
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1 && started++ == 0) return true;
  std::string self = zr::sys::ExecutablePath();
  int code = Run({self, "--gtest_filter=" + name, "--gtest_brief=1"},
                 {std::string(kFreshTestVariable) + "=" + name}, 300000);
  EXPECT_EQ(code, 0) << name << " failed in a fresh process (its output is above)";
  return false;
}

struct Regex::Compiled {
  regex_t re;
  bool ok;
  explicit Compiled(const std::string& pattern) : ok(regcomp(&re, pattern.c_str(), REG_EXTENDED) == 0) {}
  ~Compiled() {
    if (ok) regfree(&re);
  }
};

Regex::Regex(const std::string& pattern)
    : search_(new Compiled(pattern)), whole_(new Compiled("^(" + pattern + ")$")) {
  EXPECT_TRUE(search_->ok && whole_->ok) << "bad pattern " << pattern;
}

Regex::~Regex() {
  delete search_;
  delete whole_;
}

bool Regex::Search(const std::string& text) const {
  return search_->ok && regexec(&search_->re, text.c_str(), 0, nullptr, 0) == 0;
}

bool Regex::Match(const std::string& text, std::vector<std::string>* groups) const {
  if (!whole_->ok) return false;
  // Group 0 is the whole text, group 1 the added outer group.
  std::vector<regmatch_t> found(whole_->re.re_nsub + 1);
  if (regexec(&whole_->re, text.c_str(), found.size(), found.data(), 0) != 0) return false;
  if (groups) {
    groups->assign(1, text);
    for (size_t i = 2; i < found.size(); ++i)
      groups->push_back(found[i].rm_so < 0 ? std::string()
                                           : text.substr(size_t(found[i].rm_so),
                                                         size_t(found[i].rm_eo - found[i].rm_so)));
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << data;
  return bool(out);
}

bool Eventually(const std::function<bool()>& condition, int boundMs) {
  for (int waited = 0; waited < boundMs; waited += 10) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

namespace {
// True when /proc shows every thread of pid stopped ('T', or 't' under a
// tracer); false while one runs, and when none can be read.
bool AllThreadsStopped(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (!folder) return false;
  bool any = false, stopped = true;
  while (struct dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    std::string stat = ReadFile(tasks + "/" + entry->d_name + "/stat");
    // The state follows the command name, which is in parentheses and may
    // hold spaces or parentheses itself: read after the last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;  // the thread has just ended
    any = true;
    char state = stat[close + 2];
    if (state != 'T' && state != 't') stopped = false;
  }
  closedir(folder);
  return any && stopped;
}
}  // namespace

bool StopProcess(pid_t pid, int boundMs) {
  if (pid <= 0 || kill(pid, SIGSTOP) != 0) return false;
  return Eventually([pid] { return AllThreadsStopped(pid); }, boundMs);
}

std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

sockaddr_storage SocketAddress(const std::string& text, int port) {
  sockaddr_storage address{};
  auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
  auto& in = reinterpret_cast<sockaddr_in&>(address);
  if (inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(uint16_t(port));
  } else if (inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(uint16_t(port));
  }
  return address;
}

}  // namespace zr::test
