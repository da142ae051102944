// Settings base: reading with write-back, the locate/redirect steps and
// the process-wide places.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "ZRGlobalData.h"
#include "ZRGlobalPop3.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "ZRSettingsTestSupport.h"

namespace {

std::vector<std::string> g_lines;
void Catch(const char* line) { g_lines.push_back(line); }

struct IntCase {
  const char* before;  // the key's line in the file, or null when absent
  int32_t def;
  int32_t minimum;     // INT32_MIN: the form without minimum
  int32_t expect;
  const char* after;   // the key's value in the file afterwards
};

TEST(ZRGlobalData, IntReadsConvertAndWriteBack) {
  const IntCase cases[] = {
      {nullptr, 25, INT32_MIN, 25, "25"},        // absent: created with the default
      // A value that is no number of the key's kind is not the number it
      // begins with: the default is used (and logged), in the file too.
      {"12abc", 25, INT32_MIN, 25, "25"},
      {"abc", 25, INT32_MIN, 25, "25"},
      {"abc", 25, 300, 300, "300"},              // ... raised to the minimum
      {"10", 3600, 300, 300, "300"},             // below the minimum: the minimum, in the file too
      {"  -7 ", 25, INT32_MIN, -7, "-7"},        // blanks and a sign
      {"", 25, INT32_MIN, 25, "25"},             // present but empty
      {"99999999999", 1, INT32_MIN, 1, "1"},     // past the 32 bits of the key
      {"2147483647", 1, INT32_MIN, INT32_MAX, "2147483647"},
  };
  for (const IntCase& c : cases) {
    std::string ini = zr::test::MakeTempDir("int") + "/t.ini";
    zr::test::WriteFile(ini, c.before ? std::string("[S]\nK=") + c.before + "\n" : "[S]\n");
    int32_t got = c.minimum == INT32_MIN ? ZRGlobalData::GetProfileValue(ini.c_str(), "S", "K", c.def)
                                         : ZRGlobalData::GetProfileValue(ini.c_str(), "S", "K", c.def, c.minimum);
    SCOPED_TRACE(c.before ? c.before : "(absent)");
    EXPECT_EQ(got, c.expect);
    EXPECT_EQ(zr::test::IniMap(ini)["K"], c.after);
  }
}

TEST(ZRGlobalData, TextReadsKeepTheFileWhole) {
  std::string ini = zr::test::MakeTempDir("text") + "/t.ini";
  zr::test::WriteFile(ini, "[S]\nEmpty=\nLong=abcdefghijkl\n");
  char buffer[8] = "dflt";
  ZRGlobalData::GetProfileValue(ini.c_str(), "S", "Empty", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "");  // an empty value is not the default
  strcpy(buffer, "dflt");
  ZRGlobalData::GetProfileValue(ini.c_str(), "S", "Long", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "abcdef");  // size-2 characters in memory...
  strcpy(buffer, "dflt");
  ZRGlobalData::GetProfileValue(ini.c_str(), "S", "New", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "dflt");
  auto keys = zr::test::IniMap(ini);
  EXPECT_EQ(keys["Long"], "abcdefghijkl");  // ...and never cut in the file
  EXPECT_EQ(keys["New"], "dflt");
  EXPECT_EQ(keys["Empty"], "");
}

TEST(ZRGlobalData, BlanksAtTheEndsSurviveTheNextRead) {
  std::string ini = zr::test::MakeTempDir("blank") + "/t.ini";
  char buffer[288] = "Current IP Address: ";
  ZRGlobalData::GetProfileValue(ini.c_str(), "S", "K", buffer);
  strcpy(buffer, "other");
  EXPECT_STREQ(ZRGlobalData::GetProfileValue(ini.c_str(), "S", "K", buffer), "Current IP Address: ");
}

TEST(ZRGlobalData, TimesAndUnsignedValuesAreWide) {
  std::string ini = zr::test::MakeTempDir("time") + "/t.ini";
  zr::test::WriteFile(ini, "[S]\nT=5000000000\nU=-3\n");
  EXPECT_EQ(ZRGlobalData::GetProfileValueT(ini.c_str(), "S", "T", 1), 5000000000LL);
  EXPECT_EQ(ZRGlobalData::GetProfileValueT(ini.c_str(), "S", "Absent", 1814400), 1814400);
  // A negative number is no value of an unsigned key: its default.
  EXPECT_EQ(ZRGlobalData::GetProfileValueU(ini.c_str(), "S", "U", 4), 4u);
  auto keys = zr::test::IniMap(ini);
  EXPECT_EQ(keys["U"], "4");
  EXPECT_EQ(keys["T"], "5000000000");
  EXPECT_EQ(keys["Absent"], "1814400");
}

TEST(ZRGlobalData, SecondReadLeavesTheFileAlone) {
  std::string ini = zr::test::MakeTempDir("same") + "/t.ini";
  zr::test::WriteFile(ini, "; kept\n[S]\nA = \"quoted\"\nB=7\n");
  std::string before = zr::test::ReadFile(ini);
  char buffer[288] = "x";
  ZRGlobalData::GetProfileValue(ini.c_str(), "S", "A", buffer);
  ZRGlobalData::GetProfileValue(ini.c_str(), "S", "B", 1);
  EXPECT_EQ(zr::test::ReadFile(ini), before);
  EXPECT_STREQ(buffer, "quoted");
}

TEST(ZRGlobalData, PasswordsNeverReachTheTrace) {
  std::string ini = zr::test::MakeTempDir("mask") + "/t.ini";
  zr::test::WriteFile(ini, "[S]\nSmtp Auth Password=s3cret\nOther=visible\n");
  g_lines.clear();
  ZRGlobalData::SetLogSink(Catch);
  char buffer[288] = "";
  ZRGlobalData::GetProfileValue(ini.c_str(), "S", "Smtp Auth Password", buffer);
  ZRGlobalData::GetProfileValue(ini.c_str(), "S", "Other", buffer);
  ZRGlobalData::SetLogSink(nullptr);
  std::string all;
  for (const auto& l : g_lines) all += l + "\n";
  EXPECT_EQ(all.find("s3cret"), std::string::npos) << all;
  EXPECT_NE(all.find("Key <Other> = visible"), std::string::npos) << all;
}

TEST(ZRGlobalData, SetConfigDirectoryMakesTheParentTheBase) {
  std::string root = zr::test::MakeTempDir("cfg");
  EXPECT_TRUE(ZRGlobalData::SetConfigDirectory((root + "/inst/Config/").c_str()));
  EXPECT_TRUE(zr::test::IsDir(root + "/inst/Config"));
  EXPECT_EQ(ZRGlobalData::ConfigDirectory(), root + "/inst/Config");
  EXPECT_EQ(ZRGlobalData::BaseDirectory(), root + "/inst");
}

// The default INI sends the side to a second file, which names a third
// folder as configuration directory: later file defaults use it, and the
// second file's own redirection key is not followed.
TEST(ZRGlobalData, RedirectionIsFollowedOnce) {
  std::string root = zr::test::MakeTempDir("redir");
  ZRGlobalData::SetConfigDirectory((root + "/a/Config").c_str());
  std::string second = root + "/b/second.ini";
  zr::sys::MakeDirs(root + "/b");
  zr::test::WriteFile(root + "/a/Config/ZRPop3Server.ini",
                      "[ZRPop3Server]\nPop3 Server Initialization File=" + second + "\n");
  zr::test::WriteFile(second, "[ZRPop3Server]\nPop3 Server Initialization File=" + root +
                                  "/nowhere.ini\nPop3 Server Configuration Directory=" + root + "/c\n");
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  pop3->ReadParameters("ZRPop3Server", false, false);
  EXPECT_EQ(pop3->IniPath(), second);
  EXPECT_EQ(ZRGlobalData::ConfigDirectory(), root + "/c");
  EXPECT_EQ(pop3->m_HostsAllowedFilename, root + "/c/HostsAllowed.txt");
  EXPECT_EQ(ZRGlobalData::FilePath("hosts allowed filename"), root + "/c/HostsAllowed.txt");
  EXPECT_EQ(zr::test::IniMap(second)["Hosts Allowed Filename"], root + "/c/HostsAllowed.txt");
  EXPECT_EQ(zr::test::IniMap(root + "/a/Config/ZRPop3Server.ini").size(), 1u);
}

TEST(ZRGlobalData, RedirectionToTheDefaultPathChangesNothing) {
  std::string root = zr::test::MakeTempDir("self");
  std::string config = root + "/Config";
  ZRGlobalData::SetConfigDirectory(config.c_str());
  zr::test::WriteFile(config + "/ZRPop3Server.ini",
                      "[ZRPop3Server]\nPop3 Server Initialization File=" + config + "/ZRPop3Server.ini\n");
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  pop3->ReadParameters("ZRPop3Server", false, false);
  EXPECT_EQ(pop3->IniPath(), config + "/ZRPop3Server.ini");
  EXPECT_EQ(ZRGlobalData::ConfigDirectory(), config);
  EXPECT_EQ(zr::test::IniMap(config + "/ZRPop3Server.ini")["Inbox Directory Name"], "INBOX");
}

TEST(ZRGlobalData, SingleKeysOfTheObjectsOwnFile) {
  std::string config = zr::test::MakeTempDir("single") + "/Config";
  ZRGlobalData::SetConfigDirectory(config.c_str());
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  pop3->ReadParameters("ZRPop3Server", false, false);
  EXPECT_TRUE(pop3->WriteValue("Http Target Mail", "inbox"));
  EXPECT_TRUE(pop3->WriteInt("Pop3 port", 1110));
  EXPECT_FALSE(pop3->WriteValue("Http Target Mail", "x\r\nAntiVirus Command=evil"));
  char buffer[288] = "none";
  EXPECT_STREQ(pop3->ReadValue("Http Target Mail", buffer), "inbox");
  strcpy(buffer, "none");
  EXPECT_STREQ(pop3->ReadValue("No Such Key", buffer), "none");
  EXPECT_EQ(zr::test::IniMap(pop3->IniPath())["Pop3 port"], "1110");
  const ZRSettingsKey* row = pop3->FindKey("pop3 PORT");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->kind, ZRKeyKind::Int);
  EXPECT_EQ(pop3->FieldOf(*row), &pop3->m_Pop3Port);
}

// A file that is there but does not parse is read as absent and noted; a
// single key is then not written either, the file keeps every byte, and the
// key is written again once the file is mended.
TEST(ZRGlobalData, AFileThatDoesNotParseIsNeverWritten) {
  std::string config = zr::test::MakeTempDir("garbage") + "/Config";
  ZRGlobalData::SetConfigDirectory(config.c_str());
  zr::sys::MakeDirs(config);
  const std::string file = config + "/ZRPop3Server.ini";
  const std::string garbage = "this is no settings file\n\x01\x02 port 25\n";
  zr::test::WriteFile(file, garbage);
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  pop3->ReadParameters("ZRPop3Server", false, false);
  EXPECT_EQ(pop3->m_Pop3Port, 110) << "the defaults";
  EXPECT_EQ(ZRGlobalData::UnusableProblem(file), "line 1 is no section, key or comment");
  EXPECT_EQ(ZRGlobalData::ProblemOf(file), "line 1 is no section, key or comment");
  g_lines.clear();
  ZRGlobalData::SetLogSink(Catch);
  EXPECT_FALSE(pop3->WriteInt("Pop3 port", 1110));
  ZRGlobalData::SetLogSink(nullptr);
  EXPECT_EQ(zr::test::ReadFile(file), garbage);
  ASSERT_FALSE(g_lines.empty());
  EXPECT_NE(g_lines.back().find("Key <Pop3 port> Not Written"), std::string::npos) << g_lines.back();

  zr::test::WriteFile(file, "[ZRPop3Server]\n");
  EXPECT_EQ(ZRGlobalData::ProblemOf(file), "");
  EXPECT_TRUE(pop3->WriteInt("Pop3 port", 1110));
  EXPECT_EQ(zr::test::IniMap(file)["Pop3 port"], "1110");
  pop3->ReadParameters("ZRPop3Server", false, false);
  EXPECT_EQ(ZRGlobalData::UnusableProblem(file), "") << "read whole again";
}

}  // namespace
