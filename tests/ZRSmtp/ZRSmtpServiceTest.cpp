// The SMTP service's start-up pieces: the listeners planned from the
// settings and the service-address table, the thread slots in start order,
// the tables saved at stop, the extra processes (standard files, program
// file, kill at stop with their children, reaping), and the switch words of
// the command line.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <functional>
#include <thread>

#include "ServiceSmtp.h"
#include "ZRGenericHandlerContext.h"
#include "ZRPlainTables.h"
#include "ZRSmtpCommandLine.h"
#include "ZRSmtpTestSupport.h"
#include "ZRTableRegistry.h"

using namespace zrsmtp_test;

namespace {

using zr::test::CountOf;
using zr::test::CrLfLines;
using zr::test::Eventually;

bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }
bool GroupAlive(pid_t group) { return group > 0 && kill(-group, 0) == 0; }

// A zombie still answers kill(pid, 0): look at its state.
bool Zombie(pid_t pid) {
  std::string stat = zr::test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(ZRSmtpThreadSet, ListenersFromSettingsAndTable) {
  using Rows = std::vector<ZRSmtpAddressRow>;
  Rows ten(10, {"SMTP", "192.0.2.1", 2525});
  auto plans = ZRSmtpThreadSet::PlanListeners(true, 25, "0.0.0.0", ten);
  ASSERT_EQ(plans.size(), 8u);  // the default one and the first seven rows
  EXPECT_EQ(plans[0].address, "0.0.0.0");
  EXPECT_EQ(plans[0].port, 25);
  EXPECT_EQ(plans[7].port, 2525);

  plans = ZRSmtpThreadSet::PlanListeners(
      false, 25, "0.0.0.0",
      Rows{{"POP3", "0.0.0.0", 110}, {"imap", "0.0.0.0", 143}, {"smtps", "127.0.0.1", 0}, {"SSMTP", "127.0.0.2", 465},
           {"", "127.0.0.3", 26}, {"SMTP", "", 27}, {"Smtp", "127.0.0.4", -1}});
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_TRUE(plans[0].implicitTls);
  EXPECT_EQ(plans[0].port, 25);  // port 0: the "port" setting
  EXPECT_EQ(plans[1].address, "127.0.0.2");
  EXPECT_TRUE(plans[1].implicitTls);
  EXPECT_FALSE(plans[2].implicitTls);
  EXPECT_EQ(plans[2].port, 25);

  // "Smtp Enable" 0 and no row: no listener at all.
  EXPECT_TRUE(ZRSmtpThreadSet::PlanListeners(false, 25, "0.0.0.0", {}).empty());
}

TEST(ZRSmtpThreadSet, BackgroundThreadsInStartOrder) {
  size_t count = 0;
  const ZRSmtpThreadSet::Slot* slots = ZRSmtpThreadSet::Slots(&count);
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.push_back(slots[i].className);
  EXPECT_EQ(names, (std::vector<std::string>{"ZRThreadPop3Retr", "ZRSmtpDispatcher", "ZRSmtpMailer", "ZRSmtpMover",
                                             "ZRReplySpam", "ZRReplySpamSA", "ZRReplyVirus", "ZRReplyDangerous",
                                             "ZRThreadStatSmtp", "ZRThreadCleanerSmtp", "ZRThreadSaver",
                                             "ZRThreadDnsBLHandling", "ZRThreadDynDNS",
                                             "ZRThreadRouteNotification"}));
}

TEST(ZRSmtpService, SaveFilesSkipsCachesWhoseSettingIsOff) {
  ReadSettings({{"Store Spammer Addresses", "0"}});
  WriteTable("LocalMailbox.txt", "");
  WriteTable("SpammersAddresses.txt", "");
  LoadTables();
  ZRGenericHandlerContext context;
  ZRTableRegistry::Get<ZRLocalUserMailbox>().Add(&context, "bob", true);
  ZRTableRegistry::Get<ZRSpammersAddress>().Add(&context, "192.0.2.9", true);
  ServiceSmtp::SaveFiles();
  EXPECT_NE(zr::test::ReadFile(ConfigFolder() + "/LocalMailbox.txt").find("bob|"), std::string::npos);
  EXPECT_EQ(zr::test::ReadFile(ConfigFolder() + "/SpammersAddresses.txt"), "");
}

class ZRSmtpExtraProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config = zr::test::MakeTempDir("config");
    logs = zr::test::MakeTempDir("log");
  }
  // Starts a row in a slot and waits for it to end.
  void RunToEnd(ZRSmtpExtraProcesses& processes, int slot, const ZRSmtpExtraProcesses::Row& row) {
    ASSERT_TRUE(processes.Start(slot, row, config, logs, "20240102"));
    pid_t pid = processes.Pid(slot);
    ASSERT_TRUE(Eventually([&] {
      processes.Reap();
      return !Alive(pid);
    }));
  }
  static ZRSmtpExtraProcesses::Row Row(const char* command, int output = 1, const char* program = "") {
    ZRSmtpExtraProcesses::Row row;
    row.program = program;
    row.command = command;
    row.output = output;
    return row;
  }
  std::string config, logs;
};

TEST_F(ZRSmtpExtraProcessesTest, StandardFilesOfOutputRows) {
  zr::test::WriteFile(config + "/ZRProc00_20240102_StdInp.inp", "dated\n");
  zr::test::WriteFile(config + "/ZRProc00_StdInp.inp", "plain\n");
  zr::test::WriteFile(config + "/ZRProc01_StdInp.inp", "plain one\n");
  ZRSmtpExtraProcesses processes;
  RunToEnd(processes, 0, Row("/bin/sh -c \"cat; echo err >&2\""));
  // The dated input first; output and error appended to their daily files.
  EXPECT_EQ(zr::test::ReadFile(logs + "/ZRProc00_20240102_StdOut.log"), "dated\n");
  EXPECT_EQ(zr::test::ReadFile(logs + "/ZRProc00_20240102_StdErr.log"), "err\n");
  RunToEnd(processes, 0, Row("/bin/sh -c \"cat; echo err >&2\""));
  EXPECT_EQ(zr::test::ReadFile(logs + "/ZRProc00_20240102_StdOut.log"), "dated\ndated\n");
  RunToEnd(processes, 1, Row("/bin/cat"));
  EXPECT_EQ(zr::test::ReadFile(logs + "/ZRProc01_20240102_StdOut.log"), "plain one\n");
  // No input file: /dev/null, never a closed descriptor.
  RunToEnd(processes, 2, Row("/bin/sh -c \"cat; echo $?\""));
  EXPECT_EQ(zr::test::ReadFile(logs + "/ZRProc02_20240102_StdOut.log"), "0\n");
  // Without "Output" nothing is written.
  RunToEnd(processes, 3, Row("/bin/echo quiet", 0));
  EXPECT_FALSE(Exists(logs + "/ZRProc03_20240102_StdOut.log"));
  // "Program" runs; the command line's first word is only the name it sees.
  RunToEnd(processes, 4, Row("shown-name \"two words\" plain", 1, "/bin/echo"));
  EXPECT_EQ(zr::test::ReadFile(logs + "/ZRProc04_20240102_StdOut.log"), "two words plain\n");
  EXPECT_EQ(processes.StartedCount(), 6);
}

TEST_F(ZRSmtpExtraProcessesTest, KillAtStopEndsMarkedGroupsOnly) {
  ReadSettings();
  ZRSmtpExtraProcesses processes;
  std::string pidFile = logs + "/child.pid";
  ZRSmtpExtraProcesses::Row killed = Row(("/bin/sh -c \"sleep 300 & echo $! > " + pidFile + "; wait\"").c_str(), 0);
  killed.kill = 1;
  ZRSmtpExtraProcesses::Row kept = Row("/bin/sleep 300", 0);
  ASSERT_TRUE(processes.Start(0, killed, config, logs, "20240102"));
  ASSERT_TRUE(processes.Start(1, kept, config, logs, "20240102"));
  EXPECT_FALSE(processes.Start(2, Row("/nonexistent/program --x", 0), config, logs, "20240102"));
  ASSERT_TRUE(Eventually([&] { return !zr::test::ReadFile(pidFile).empty(); }));
  pid_t child = pid_t(atoi(zr::test::ReadFile(pidFile).c_str()));
  pid_t leader = processes.Pid(0), survivor = processes.Pid(1);
  ASSERT_TRUE(Alive(child));

  processes.KillMarked();
  EXPECT_FALSE(Alive(leader));
  // The child is gone with its group (at most a zombie its new parent has
  // not collected yet).
  EXPECT_TRUE(Eventually([&] { return !GroupAlive(leader) || Zombie(child); }));
  EXPECT_TRUE(Eventually([&] { return !Alive(child) || Zombie(child); }));
  EXPECT_TRUE(Alive(survivor));
  std::string log = DailyLog();
  EXPECT_NE(log.find("Unable to Start Process : ''('/nonexistent/program --x')"), std::string::npos);
  EXPECT_NE(log.find("Process '' Started ('/bin/sleep 300')"), std::string::npos);
  char line[64];
  snprintf(line, sizeof line, "Killing  Process 0x%08x", unsigned(leader));
  EXPECT_NE(log.find(line), std::string::npos);
  kill(survivor, SIGKILL);
}

TEST_F(ZRSmtpExtraProcessesTest, EndedProcessesAreReaped) {
  ZRSmtpExtraProcesses processes;
  ASSERT_TRUE(processes.Start(0, Row("/bin/true", 0), config, logs, "20240102"));
  pid_t pid = processes.Pid(0);
  ASSERT_TRUE(Eventually([&] { return Zombie(pid) || !Alive(pid); }));
  processes.Reap();
  EXPECT_FALSE(Alive(pid));
}

TEST(ZRSmtpCommandLine, SwitchWords) {
  const struct {
    const char* argument;
    const char* word;  // null: no switch (the service runs)
  } cases[] = {
      {"-version", "version"},     {"/VERSION", "version"},       {"xVersion", "version"},
      {"-install", "Install"},     {"+INSTALL", "Install"},       {"install", nullptr},
      {"-Uninstall", "Uninstall"}, {"-restart", "restart"},       {"-resequenceall", "resequenceall"},
      {"-usersettings", "usersettings"}, {"-nosuchswitch", nullptr}, {"", nullptr},
  };
  for (const auto& c : cases) {
    const ZRSmtpCommandLine::Switch* s = ZRSmtpCommandLine::Find(c.argument);
    if (!c.word) {
      EXPECT_EQ(s, nullptr) << c.argument;
    } else {
      ASSERT_NE(s, nullptr) << c.argument;
      EXPECT_STREQ(s->word, c.word);
    }
  }
  // "Install" and "installstart" are one action, as are "Uninstall" and "stopremove".
  EXPECT_EQ(ZRSmtpCommandLine::Find("-install")->action, ZRSmtpCommandLine::Find("-installstart")->action);
  EXPECT_EQ(ZRSmtpCommandLine::Find("-uninstall")->action, ZRSmtpCommandLine::Find("-stopremove")->action);
}

}  // namespace
