// Event log: the event file's lines, their order and the file's safety.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "ZREventLog.h"
#include "ZRServiceHost.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using namespace zr::sys;

TEST(ZREventLog, LinesInOrderWithTextsAndCleanedStrings) {
  OpenEventLog("zrtest");
  // Other tests of this program may have written events before: only the
  // lines this test adds count.
  struct stat before {};
  // A file that does not exist yet counts from offset 0.
  size_t start = stat(EventLogPath().c_str(), &before) == 0 ? size_t(before.st_size) : 0;
  ASSERT_TRUE(ReportEvent("zrtest", kEventLogInformationType, 0, 0x40020012,
                          {"zrtest", "Error: 0", ""}));
  ASSERT_TRUE(ReportEvent("zrtest", kEventLogErrorType, 0, 0xC002000D,
                          {"zrtest", "Error: 1056", "bad\r\ninjected line"}));
  std::string text = zr::test::ReadFile(EventLogPath()).substr(start);
  size_t first = text.find("INFORMATION [0x40020012] zrtest: Error: 0: The service is starting.\n");
  // The carriage return and the line feed each become one '?', so a string cannot start a line of
  // its own; the count of two line ends below confirms it.
  size_t second = text.find("ERROR [0xC002000D] zrtest: Error: 1056: bad??injected line\n");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  struct stat st;
  ASSERT_EQ(stat(EventLogPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(ZREventLog, SymlinkedEventFileIsNotFollowed) {
  // The folder may not exist yet when this test runs alone.
  ASSERT_TRUE(MakeDirs(LogDir(), 0700));
  std::string target = zr::test::MakeTempDir("victim") + "/file";
  ASSERT_TRUE(zr::test::WriteFile(target, "keep\n"));
  // symlink fails on an existing name, so an event file left by an earlier test has to go first.
  unlink(EventLogPath().c_str());
  ASSERT_EQ(symlink(target.c_str(), EventLogPath().c_str()), 0);
  // The event must be refused, not written through the link: the target keeps its text.
  EXPECT_FALSE(ReportEvent("zrtest", kEventLogInformationType, 0, 0x40020002, {"zrtest", "Error: 0", ""}));
  EXPECT_EQ(zr::test::ReadFile(target), "keep\n");
  // Removes the link, or later events of this program would be refused too.
  unlink(EventLogPath().c_str());
}

TEST(ZREventLog, ErrorTexts) {
  EXPECT_EQ(ErrorText(0), "");
  EXPECT_EQ(ErrorText(kErrorServiceExists), "The specified service already exists.");
  // Code 2 is ENOENT, with the system's own text.
  EXPECT_EQ(ErrorText(2), "No such file or directory");
  // An unknown event id gives an empty string, not a null pointer, which EXPECT_STREQ would tell
  // apart.
  EXPECT_STREQ(EventMessageText(0x12345678), "");
}
