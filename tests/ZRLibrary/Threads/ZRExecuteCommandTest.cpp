/*
 * Hands a message path to ZRExecuteCommand, with the command either configured in the library
 * settings or passed in the call, and checks what reached the child. The recorder helper writes
 * its arguments and working folder to the file named by ZR_RECORDER_FILE, which the fixture sets
 * before each test and clears afterwards together with the settings.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "ZRExecuteCommand.h"
#include "ZRLibrarySettings.h"
#include "ZRTestSupport.h"

namespace {

class ZRExecuteCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZR_RECORDER_FILE", record.c_str(), 1);
    mkdir((dir + "/Received").c_str(), 0755);
  }
  void TearDown() override {
    unsetenv("ZR_RECORDER_FILE");
    ZRLibrarySettings::ResetDefaults();
  }
  std::string dir = zr::test::MakeTempDir("exec");
  std::string record = dir + "/record.txt";
  std::string helper = zr::test::HelperPath("zrprocess_recorder");
  std::string message = dir + "/Received/20070305140309000000042.in";
};

}  // namespace

TEST_F(ZRExecuteCommandTest, EmptyExtraCommandStartsNothing) {
  ZRExecuteCommand c;
  EXPECT_FALSE(c.ExecuteCommand(message.c_str(), nullptr, "SMTP", true, true, false, -1, false));
  EXPECT_FALSE(c.ExecuteCommand(message.c_str(), "", "SMTP", true, true, false, 5, false));
  EXPECT_EQ(access(record.c_str(), F_OK), -1);
}

TEST_F(ZRExecuteCommandTest, RunsTheConfiguredCommandOnTheMessage) {
  ZRLibrarySettings::SetExtraCommand(helper.c_str());
  ZRExecuteCommand c;
  // The result is false although the command ran, so the record is what proves the start.
  EXPECT_FALSE(c.ExecuteCommand(message.c_str(), nullptr, "DISPATCH", true, true, false, -1, false));
  std::string text = zr::test::ReadFile(record);
  EXPECT_NE(text.find("arg=20070305140309000000042.in\narg=DISPATCH\ncwd=" + dir + "/Received\n"),
            std::string::npos)
      << text;

  // Without this, the first run's record could be read as the second's.
  unlink(record.c_str());
  EXPECT_FALSE(c.ExecuteCommand(message.c_str(), helper.c_str(), "POP3", false, false, true, 5, false));
  text = zr::test::ReadFile(record);
  EXPECT_NE(text.find("arg=" + message + "\narg=POP3\n"), std::string::npos) << text;
}
