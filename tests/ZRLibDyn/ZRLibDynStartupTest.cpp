// The library's start-up, each case in a fresh process: where the
// configuration directory comes from, and the tables loaded before the
// first getter answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

// Runs the start-up helper in the installation; its one line of output.
std::string StartUp(const zr::test::FreshInstall& install) {
  std::string out = install.folder + "/out.txt";
  std::string command = "env ZR_HOME='" + install.home + "' ZR_SYSROOT='" + install.sysroot + "' '" +
                        zr::test::HelperPath("zrlibdyn_startup") + "' > '" + out + "'";
  EXPECT_EQ(zr::test::Run({"/bin/sh", "-c", command}), 0);
  std::string text = zr::test::ReadFile(out);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void WritePointer(const zr::test::FreshInstall& install, const std::string& value) {
  zr::sys::MakeDirs(install.sysroot + "/etc/quillmere");
  zr::test::WriteFile(install.sysroot + "/etc/quillmere/ZRPop3Init.ini",
                      "[ZRPop3Server]\nConfig Directory=" + value + "\n");
}

void WriteUsers(const std::string& config, int count) {
  zr::sys::MakeDirs(config);
  std::string rows;
  for (int i = 0; i < count; ++i) rows += "user" + std::to_string(i) + "|pw|||0|0|0|0||\r\n";
  zr::test::WriteFile(config + "/LocalPop3Users.txt", rows);
}

TEST(ZRLibDynStartUp, ConfigurationDirectoryFromThePointerOrBesideTheInstallation) {
  {
    zr::test::FreshInstall install;  // no pointer file
    WriteUsers(install.home + "/Config", 2);
    EXPECT_EQ(StartUp(install), "config=" + install.home + "/Config users=2");
  }
  {
    zr::test::FreshInstall install;  // a drive name is too short to be a folder
    WritePointer(install, "C:");
    WriteUsers(install.home + "/Config", 1);
    EXPECT_EQ(StartUp(install), "config=" + install.home + "/Config users=1");
  }
  {
    zr::test::FreshInstall install;  // a folder elsewhere
    std::string elsewhere = install.folder + "/elsewhere/Config";
    WritePointer(install, elsewhere);
    WriteUsers(elsewhere, 3);
    EXPECT_EQ(StartUp(install), "config=" + elsewhere + " users=3");
  }
}

}  // namespace
