// Loading at start: a program reads both settings objects and calls both
// LoadFiles (helper zrload_start, one fresh installation per test): every
// table loads, the archive table gets its default rows once, the rule
// compiles, the older dynamic-DNS keys move once, and the filter plug-in is
// bound from the program's own folder only when it may be trusted.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRDailyLog.h"
#include "ZRGlobalSmtp.h"
#include "ZRIni.h"
#include "ZRRuleTestSupport.h"
#include "ZRSys.h"

namespace {

using zr::test::Count;
using zr::test::ReadFile;
using zr::test::WriteFile;

class ZRGlobalLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zr::sys::MakeDirs(install.home + "/Config"));
    WriteFile(install.home + "/Config/MessagesRules.rules", "bool Rule(){return false;}\r\n");
    plugins = zr::test::MakeTempDir("plugins");
    chmod(plugins.c_str(), 0755);
  }

  // Runs the helper; the report it wrote.
  std::string Start(bool pop3Load, bool smtpLoad, const std::string& pluginFolder = "") {
    std::vector<std::string> argv = {zr::test::HelperPath("zrload_start"), report, pop3Load ? "1" : "0",
                                     smtpLoad ? "1" : "0"};
    if (!pluginFolder.empty()) argv.push_back(pluginFolder);
    EXPECT_EQ(zr::test::Run(argv, install.Env(), 60000), 0);
    return ReadFile(report);
  }

  // The test plug-in copied into the folder as the suite's plug-in.
  std::string PlugIn(mode_t mode) {
    std::string path = plugins + "/" + ZRGlobalSmtp::kPlugInName;
    unlink(path.c_str());
    EXPECT_TRUE(WriteFile(path, ReadFile(zr::test::HelperPath("plugins/zrplugin_after.so"))));
    chmod(path.c_str(), mode);
    return path;
  }

  std::string Log() { return zr::test::DailyLog(install.home); }

  zr::test::FreshInstall install;
  std::string report = install.folder + "/report.txt";
  std::string plugins;
};

// A rule that does not compile leaves the service without it: said on the
// console (the service's journal) and in the event log, not only in the
// daily log; a missing rule file is no failure.
TEST_F(ZRGlobalLoad, ARuleThatDoesNotCompileIsSaidOnTheConsole) {
  WriteFile(install.home + "/Config/MessagesRules.rules", "bool Rule(){ Foo(); }\r\n");
  std::string console = install.folder + "/console.txt";
  std::string line = "'" + zr::test::HelperPath("zrload_start") + "' '" + report + "' 1 1 2> '" + console + "'";
  ASSERT_EQ(zr::test::Run({"/bin/sh", "-c", line}, install.Env(), 60000), 0);
  EXPECT_NE(ReadFile(report).find("rule failed\n"), std::string::npos);
  std::string said = ReadFile(console);
  EXPECT_NE(said.find("MessagesRules.rules does not compile (1110 - Function name is unknown at line 1"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("messages are delivered without it"), std::string::npos) << said;
  EXPECT_NE(Log().find("does not compile (1110"), std::string::npos);
  unlink((install.home + "/Config/MessagesRules.rules").c_str());
  ASSERT_EQ(zr::test::Run({"/bin/sh", "-c", line}, install.Env(), 60000), 0);
  EXPECT_EQ(ReadFile(console), "");
}

TEST_F(ZRGlobalLoad, AFreshStartLoadsEveryTableFillsTheArchiveOnceAndCompilesTheRule) {
  std::string r = Start(true, true);
  EXPECT_EQ(Count(r, "loaded "), 36u) << r;
  EXPECT_NE(r.find("archive rows 15\n"), std::string::npos) << r;
  EXPECT_NE(r.find("rule compiled\n"), std::string::npos) << r;
  EXPECT_NE(r.find("plug-in 0 0 0 0\n"), std::string::npos) << r;
  std::string archive = ReadFile(install.home + "/Config/ArchivePurge.txt");
  EXPECT_EQ(Count(archive, "|SMTP|") + Count(archive, "|POP3|"), 15u) << archive;
  r = Start(true, true);
  EXPECT_NE(r.find("archive rows 15\n"), std::string::npos) << r;
  EXPECT_EQ(ReadFile(install.home + "/Config/ArchivePurge.txt"), archive);
}

// A rule file with text after the rule's closing '}' is no rule at all for
// the service: not compiled, and the log names the place.
TEST_F(ZRGlobalLoad, ARuleFileWithTextAfterTheRuleIsNotCompiledAndTheLogSaysWhere) {
  WriteFile(install.home + "/Config/MessagesRules.rules",
            "bool R(){WriteLog(\"first\");}\r\nbool S(){return true;");
  std::string r = Start(false, true);
  EXPECT_NE(r.find("rule failed\n"), std::string::npos) << r;
  EXPECT_EQ(Count(Log(), "RPG: Syntax Error <0230 - Text after the rule's closing '}' at line 2, column 1>"), 1u)
      << Log();
}

TEST_F(ZRGlobalLoad, TheOlderDynDnsKeysMoveIntoTheTableOnce) {
  std::string r = Start(true, true);
  std::string ini = r.substr(4, r.find('\n') - 4);
  ASSERT_FALSE(ini.empty());
  ASSERT_TRUE(zr::sys::IniPutString("ZRSmtpServer", "DynDNS Account", "acct", ini));
  ASSERT_TRUE(zr::sys::IniPutString("ZRSmtpServer", "DynDNS Password", "secret", ini));
  ASSERT_TRUE(zr::sys::IniPutString("ZRSmtpServer", "DynDNS Host", "members.example.invalid", ini));
  ASSERT_TRUE(zr::sys::IniPutInt("ZRSmtpServer", "DynDNS Port", 8245, ini));
  r = Start(true, true);
  EXPECT_NE(r.find("dyndns 000|acct|secret|members.example.invalid|8245\n"), std::string::npos) << r;
  for (const char* key : {"DynDNS Account", "DynDNS Password Crypted", "DynDNS Password", "DynDNS Get", "DynDNS Port",
                          "DynDNS Host", "DynDNS Last Refresh Time", "DynDNS Forced Refresh Time"}) {
    std::string value = "unset";
    EXPECT_TRUE(zr::sys::IniGet("ZRSmtpServer", key, value, ini)) << key;
    EXPECT_EQ(value, "") << key;
  }
  r = Start(true, true);
  EXPECT_EQ(Count(r, "dyndns "), 1u) << r;
}

TEST_F(ZRGlobalLoad, WithLoadOffTheSideLoadsNothingButThePlugInIsBoundAndCalled) {
  PlugIn(0644);
  std::string r = Start(true, false, plugins);
  EXPECT_EQ(r.find("loaded Dispatching Rules\n"), std::string::npos) << r;  // SMTP side only
  EXPECT_NE(r.find("loaded Tunnel\n"), std::string::npos) << r;             // mail-access side
  EXPECT_NE(r.find("loaded Local Pop3 Users\n"), std::string::npos) << r;   // both sides
  EXPECT_NE(r.find("rule none\n"), std::string::npos) << r;
  EXPECT_NE(r.find("plug-in 1 0 0 1\n"), std::string::npos) << r;
  EXPECT_NE(r.find("after 1\n"), std::string::npos) << r;
  EXPECT_EQ(ReadFile(report + ".message"), "checked\n");
  std::string log = Log();
  EXPECT_EQ(Count(log, "GSM: ZRLibMsg.dll will be used for Filtering messages"), 1u) << log;
  EXPECT_EQ(Count(log, "GSM: ZRLibMsg.dll(DllCheckSpamAfter) will be used for Filtering messages"), 1u);
  EXPECT_EQ(Count(log, "GSM: ZRLibMsg.dll("), 1u);
}

TEST_F(ZRGlobalLoad, APlugInThatMayHaveBeenPlantedIsRefused) {
  struct Case {
    const char* what;
    mode_t mode;
    bool link;
    const char* reason;
  } cases[] = {
      {"writable by its group", 0664, false, "is writable by group or others"},
      {"writable by anyone", 0646, false, "is writable by group or others"},
      {"a link to a good copy", 0644, true, "is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = PlugIn(c.mode);
    if (c.link) {
      std::string real = plugins + "/real.so";
      ASSERT_EQ(rename(path.c_str(), real.c_str()), 0);
      ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
    }
    size_t before = Count(Log(), c.reason);
    std::string r = Start(false, false, plugins);
    EXPECT_NE(r.find("plug-in 0 0 0 0\n"), std::string::npos) << r;
    EXPECT_EQ(Count(Log(), c.reason), before + 1);
    unlink((plugins + "/real.so").c_str());
  }
  // None at all: nothing bound, nothing logged.
  unlink((plugins + "/" + ZRGlobalSmtp::kPlugInName).c_str());
  size_t before = Count(Log(), "libZRLibMsg.so");
  std::string r = Start(false, false, plugins);
  EXPECT_NE(r.find("plug-in 0 0 0 0\n"), std::string::npos) << r;
  EXPECT_EQ(Count(Log(), "libZRLibMsg.so"), before);
}

TEST(ZRGlobalLoadPlugIn, ComesFromTheProgramsOwnFolder) {
  std::string executable = zr::sys::ExecutablePath();
  EXPECT_EQ(ZRGlobalSmtp::PlugInFolder(), executable.substr(0, executable.rfind('/')));
}

}  // namespace
