#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRProcess.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using namespace zr::sys;
using zr::test::ReadFile;

namespace {

std::string WriteScript(const std::string& dir, const std::string& name, const std::string& body) {
  std::string path = dir + "/" + name;
  zr::test::WriteFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

// Alive and not merely a zombie waiting for its (re)parent to reap it.
bool Alive(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  std::string stat = zr::test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

}  // namespace

TEST(ZRProcess, SplitsCommandLinesByWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> argv;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog a b", {"prog", "a", "b"}},
      {"  prog\t a  ", {"prog", "a"}},
      {R"("/opt/a b/x" -s "q\"x")", {"/opt/a b/x", "-s", "q\"x"}},
      {R"(prog "a b" c)", {"prog", "a b", "c"}},
      {R"(prog a\\b a\\\"b)", {"prog", R"(a\\b)", R"(a\"b)"}},
      {R"(prog "a\\" b)", {"prog", "a\\", "b"}},
      {R"(prog "say ""hi""")", {"prog", "say \"hi\""}},
      {R"(prog "" x)", {"prog", "", "x"}},
      {R"(prog a"b c"d)", {"prog", "ab cd"}},
      {R"(C:\dir\p.exe x)", {"C:\\dir\\p.exe", "x"}},
      {R"("unterminated arg)", {"unterminated arg"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.argv) << c.line;
}

TEST(ZRProcess, RunsArgvInFolderAndReturnsExitCode) {
  std::string dir = zr::test::MakeTempDir("proc");
  std::string out = dir + "/out.txt";
  std::string script = WriteScript(dir, "rec.sh",
                                   "for a in \"$@\"; do echo \"[$a]\"; done > \"$OUT\"\n"
                                   "pwd >> \"$OUT\"\n"
                                   "ls /proc/self/fd | wc -l >> \"$OUT\"\n"
                                   "exit 3\n");
  setenv("OUT", out.c_str(), 1);
  ChildProcess child;
  ASSERT_TRUE(child.Start({script, "a b", "$(touch x)", ";"}, "/tmp"));
  int code = 0;
  ASSERT_TRUE(child.Wait(10000, &code));
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(child.Running());
  std::string text = ReadFile(out);
  EXPECT_NE(text.find("[a b]\n[$(touch x)]\n[;]\n/tmp\n"), std::string::npos) << text;
  // stdin, stdout, stderr and the descriptor ls itself opens: nothing inherited.
  EXPECT_NE(text.find("\n4\n"), std::string::npos) << text;
  unsetenv("OUT");
}

TEST(ZRProcess, StartFailsForMissingProgram) {
  ChildProcess child;
  EXPECT_FALSE(child.Start({"/nonexistent/prog"}, ""));
  EXPECT_FALSE(child.Start({}, ""));
  EXPECT_FALSE(child.Running());
  int code;
  EXPECT_FALSE(child.Wait(0, &code));
}

TEST(ZRProcess, TimeOutThenGroupKillEndsChildAndGrandchild) {
  std::string dir = zr::test::MakeTempDir("proc");
  std::string script = WriteScript(dir, "stubborn.sh",
                                   "trap '' TERM\n"
                                   "sleep 30 &\n"
                                   "echo $! > grandchild.pid\n"
                                   "echo $$ > child.pid\n"
                                   "while :; do sleep 1; done\n");
  ChildProcess child;
  ASSERT_TRUE(child.Start({script}, dir));
  int code = 0;
  EXPECT_FALSE(child.Wait(300, &code));
  // The script writes the child's number last: once it is there, the grandchild's is too.
  for (int64_t until = MonotonicMs() + 30000; ReadFile(dir + "/child.pid").empty() && MonotonicMs() < until;)
    usleep(10000);
  pid_t grandchild = std::stoi("0" + ReadFile(dir + "/grandchild.pid"));
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(child.SignalGroup(SIGTERM));  // the script ignores it
  EXPECT_FALSE(child.Wait(200, &code));
  EXPECT_EQ(child.Kill(), kExitBySignal);
  EXPECT_FALSE(child.Running());
  int64_t until = MonotonicMs() + 3000;
  while (Alive(grandchild) && MonotonicMs() < until) usleep(10000);
  EXPECT_FALSE(Alive(grandchild));
}

TEST(ZRProcess, DestructorKillsARunningChild) {
  pid_t pid;
  {
    ChildProcess child;
    ASSERT_TRUE(child.Start({"sleep", "30"}, ""));
    pid = child.Pid();
  }
  EXPECT_FALSE(Alive(pid));  // killed and reaped, not a zombie
}
