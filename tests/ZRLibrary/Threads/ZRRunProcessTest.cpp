/*
 * Starts real child processes through ZRRunProcess and checks exit codes, argument splitting,
 * working folders and the end of a process group at its time-out. The fixture passes the record
 * path to the recorder helper through the environment, and Args and Cwd parse the file it leaves.
 * Environment and quit wait outlast a single test, so TearDown puts them back.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRRunProcess.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

// Alive and not merely a zombie waiting for its (re)parent to reap it.
bool Alive(pid_t pid) {
  // Signal 0 delivers nothing and only tests that the pid exists; a zombie still passes, hence the
  // look at its state below.
  if (kill(pid, 0) != 0) return false;
  std::string stat = zr::test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself hold blanks or a parenthesis, so the
  // last one is taken. In "42 (sleep) S 1" it is at 9 and the state letter at 11.
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Runs the recorder helper, which writes its argv, working folder and pid.
class ZRRunProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record = dir + "/record.txt";
    setenv("ZR_RECORDER_FILE", record.c_str(), 1);
    unsetenv("ZR_RECORDER_EXIT");
    mkdir((dir + "/Received").c_str(), 0755);
  }
  void TearDown() override {
    unsetenv("ZR_RECORDER_FILE");
    unsetenv("ZR_RECORDER_EXIT");
    ZRRunProcess::SetQuitWait(2000);
  }
  // The recorded lines: "arg=..." for each argument, then cwd= and pid=.
  std::vector<std::string> Args() {
    std::vector<std::string> args;
    std::string text = zr::test::ReadFile(record), line;
    for (char c : text) {
      if (c != '\n') {
        line += c;
        continue;
      }
      // A line counts only once its line break is read, so an unfinished last line is dropped.
      if (line.rfind("arg=", 0) == 0) args.push_back(line.substr(4));
      line.clear();
    }
    // The program's path differs between machines; a fixed word lets tests compare whole lists. An
    // empty record stays empty and so fails the comparison.
    if (!args.empty()) args[0] = "PROG";
    return args;
  }
  std::string Cwd() {
    std::string text = zr::test::ReadFile(record);
    size_t at = text.find("cwd=");
    // For "cwd=/t" and a line break at 6, the length is 6 - 0 - 4 = 2, giving "/t".
    return at == std::string::npos ? "" : text.substr(at + 4, text.find('\n', at) - at - 4);
  }
  std::string dir = zr::test::MakeTempDir("run");
  std::string record;
  std::string helper = zr::test::HelperPath("zrprocess_recorder");
};

// Long enough for a loaded machine to start the recorder; these runs are not about time-outs.
constexpr int kGenerous = 60000;

}  // namespace

TEST_F(ZRRunProcessTest, FileCommandGetsNameAndWordInTheFilesFolder) {
  setenv("ZR_RECORDER_EXIT", "3", 1);
  ZRRunProcess p;
  std::string message = dir + "/Received/123.in";
  EXPECT_EQ(p.RunProgramWithFile(helper.c_str(), kGenerous, message.c_str(), "SMTP", true, true, false, false), 3);
  EXPECT_EQ(Args(), (std::vector<std::string>{"PROG", "123.in", "SMTP"}));
  EXPECT_EQ(Cwd(), dir + "/Received");
  EXPECT_EQ(std::string(p.GetCommandLine()), "\"" + helper + "\" \"123.in\" \"SMTP\"");

  unsetenv("ZR_RECORDER_EXIT");
  ZRRunProcess full;
  EXPECT_EQ(full.RunProgramWithPath(helper.c_str(), kGenerous, message.c_str(), "MOVE", false, false, false, true), 0);
  EXPECT_EQ(Args(), (std::vector<std::string>{"PROG", message, "MOVE"}));

  // Names and words that would mean something to a shell are plain arguments.
  ZRRunProcess odd;
  std::string strange = dir + "/Received/a b;$(touch x).in";
  odd.RunProgramWithFile(helper.c_str(), kGenerous, strange.c_str(), "`id`", false, false, false, false);
  EXPECT_EQ(Args(), (std::vector<std::string>{"PROG", "a b;$(touch x).in", "`id`"}));
  EXPECT_EQ(access((dir + "/Received/x").c_str(), F_OK), -1);
}

TEST_F(ZRRunProcessTest, ProgramSwitchAndConfiguredCommandLines) {
  ZRRunProcess quoted;  // a program that begins with a quote is a command line of its own
  EXPECT_EQ(quoted.RunProgram(("\"" + helper + "\" -x").c_str(), kGenerous, "", false, false, false), 0);
  EXPECT_EQ(Args(), (std::vector<std::string>{"PROG", "-x"}));

  ZRRunProcess sw;
  // The switch text is split like a command line, so the quoted "a b" stays one argument, and the
  // file follows as its name alone.
  sw.RunProgramWithSwitch(helper.c_str(), "-s \"a b\"", kGenerous, (dir + "/Received/7.in").c_str(), false, false,
                          false, false);
  EXPECT_EQ(Args(), (std::vector<std::string>{"PROG", "-s", "a b", "7.in"}));
  ZRRunProcess noSwitch;
  // An empty switch adds no argument, and the last flag set to true passes the full path instead
  // of the name.
  noSwitch.RunProgramWithSwitch(helper.c_str(), "", kGenerous, (dir + "/Received/7.in").c_str(), false, false, false,
                                true);
  EXPECT_EQ(Args(), (std::vector<std::string>{"PROG", dir + "/Received/7.in"}));

  ZRRunProcess simple;
  // Covers both ways to write a literal quote: a backslash before it outside quotes, and a doubled
  // one inside them. The file path given to RunSimple only sets the working folder and does not
  // become an argument.
  std::string line = "\"" + helper + "\" plain \"two words\" q\\\"x \"say \"\"hi\"\"\"";
  EXPECT_EQ(simple.RunSimple(line.c_str(), kGenerous, (dir + "/Received/1.in").c_str(), false, false, false), 0);
  EXPECT_EQ(Args(), (std::vector<std::string>{"PROG", "plain", "two words", "q\"x", "say \"hi\""}));
  EXPECT_EQ(Cwd(), dir + "/Received");
}

TEST_F(ZRRunProcessTest, NothingToRunGivesMinusOne) {
  ZRRunProcess p;
  EXPECT_EQ(p.RunProgram("", 1000, "", false, false, false), -1);
  EXPECT_EQ(p.RunProgram(nullptr, 1000, "", false, false, false), -1);
  EXPECT_EQ(p.RunSimple("", 1000, "", false, false, false), -1);
  EXPECT_EQ(p.RunProgramWithFile("", 1000, "a.in", "SMTP", false, false, false, false), -1);
  EXPECT_EQ(p.RunProgram("/nonexistent/program", 1000, "", false, false, false), -1);
  // The program exists here, but the file's folder, which would be the working folder, does not.
  EXPECT_EQ(p.RunProgram(helper.c_str(), 1000, "/nonexistent/folder/x.in", false, false, false), -1);
  // No call above started a process, so there is none to wait for or kill.
  EXPECT_EQ(p.WaitTillEnd(10), -1);
  EXPECT_EQ(p.KillProcess(0), -1);
}

TEST_F(ZRRunProcessTest, TimeOutEndsTheWholeProcessGroup) {
  ZRRunProcess::SetQuitWait(300);
  std::string script = dir + "/stubborn.sh";
  // The trap comes before the background sleep because ignored signals are inherited: the
  // grandchild ignores TERM too, and only a forced kill of the group ends it.
  zr::test::WriteFile(script,
                      "#!/bin/sh\n"
                      "trap '' TERM\n"
                      "sleep 30 &\n"
                      "echo $! > grandchild.pid\n"
                      "while :; do sleep 1; done\n");
  chmod(script.c_str(), 0755);
  ZRRunProcess p;
  int64_t start = zr::sys::MonotonicMs();
  // Killed at its time-out: never reported as a clean exit.
  EXPECT_EQ(p.RunProgram(script.c_str(), 400, (dir + "/x").c_str(), false, false, false), -1);
  EXPECT_GE(zr::sys::MonotonicMs() - start, 700);  // the time-out, then the quit wait
  // The leading "0" turns a missing or empty pid file into 0, which the assertion catches, instead
  // of an exception from stoi.
  pid_t grandchild = std::stoi("0" + zr::test::ReadFile(dir + "/grandchild.pid"));
  ASSERT_GT(grandchild, 0);
  int64_t until = zr::sys::MonotonicMs() + 3000;
  while (Alive(grandchild) && zr::sys::MonotonicMs() < until) usleep(10000);
  EXPECT_FALSE(Alive(grandchild));

  // A child that quits when asked gives its own code.
  std::string polite = dir + "/polite.sh";
  // The shell runs its trap only after the current sleep returns, so short sleeps keep the exit
  // within the 300 ms quit wait set above.
  zr::test::WriteFile(polite, "#!/bin/sh\ntrap 'exit 7' TERM\nwhile :; do sleep 0.05; done\n");
  chmod(polite.c_str(), 0755);
  ZRRunProcess q;
  EXPECT_EQ(q.RunProgram(polite.c_str(), 300, "", false, false, false), 7);
}
