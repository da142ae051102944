#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "ZREvent.h"
#include "ZRKernelName.h"
#include "ZRProgramIdentity.h"
#include "ZRTableTestSupport.h"

using zr::test::Exists;
using zr::test::ReadFile;
using zr::test::TestTable;

namespace {

class ZRFileBaseTest : public ::testing::Test {
 protected:
  std::string dir = zr::test::MakeTempDir("events");
  std::string path = dir + "/HostsAllowed.txt";
  ZRGenericHandlerContext context;

  int Helper(const char* program, std::vector<std::string> args) {
    args.insert(args.begin(), zr::test::HelperPath(program));
    return zr::test::Run(args);
  }
};

}  // namespace

TEST_F(ZRFileBaseTest, SaveIfModifiedSavesEveryEleventhCallOrWhenForced) {
  TestTable table("Events Counted", {{"A", 10, nullptr, 1}});
  table->SetFilePath(path);
  ZREvent smtp;
  ASSERT_TRUE(smtp.OpenCreateForOwner("ZRSmtpServer", path.c_str(), false, false));

  EXPECT_FALSE(table->SaveIfModified(&context, true, __FILE__, __LINE__)) << "unmodified: never";
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(table->SaveIfModified(&context, false, __FILE__, __LINE__));
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(smtp.IsSet());

  table->Add(&context, "a", true);
  for (int i = 1; i <= 10; ++i) EXPECT_FALSE(table->SaveIfModified(&context, false, __FILE__, __LINE__)) << i;
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(table->GetSaveSkipCount(), 10);
  EXPECT_TRUE(table->SaveIfModified(&context, false, __FILE__, __LINE__)) << "the 11th call saves";
  EXPECT_EQ(table->GetSaveSkipCount(), 0);
  EXPECT_TRUE(Exists(path));
  EXPECT_TRUE(smtp.IsSet());

  table->Add(&context, "b", true);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(table->SaveIfModified(&context, false, __FILE__, __LINE__));
  EXPECT_TRUE(table->SaveIfModified(&context, true, __FILE__, __LINE__)) << "forced: at once";
  EXPECT_EQ(table->GetSaveSkipCount(), 3) << "and the counter stays";
  EXPECT_EQ(ReadFile(path), "! A|\r\na|\r\nb|\r\n");
  EXPECT_TRUE(smtp.IsSet());
  EXPECT_FALSE(smtp.IsSet()) << "auto-reset: one signal, one wake-up";
}

TEST_F(ZRFileBaseTest, EventNamesAndTheOwnersEachProgramSignals) {
  ZREvent event;
  ASSERT_TRUE(event.OpenCreateForOwner("ZRSmtpServer", path.c_str(), false, false));
  EXPECT_EQ(ZRKernelObjectName(event.GetName()), "Global\\ZROva - ZRSmtpServer - Event - " + path);
  EXPECT_FALSE(event.IsSet()) << "a new event starts unsignalled";

  EXPECT_STREQ(kZRIdentityPop3.signalledOwners[0], "ZRSmtpServer");
  EXPECT_EQ(kZRIdentityPop3.signalledOwners[1], nullptr);
  EXPECT_STREQ(kZRIdentitySmtp.signalledOwners[0], "ZRPop3Server");
  EXPECT_EQ(kZRIdentitySmtp.signalledOwners[1], nullptr);
  for (const ZRProgramIdentity* id : {&kZRIdentityWinMail, &kZRIdentityMail, &kZRIdentityDataServer, &kZRIdentityWeb}) {
    EXPECT_STREQ(id->signalledOwners[0], "ZRSmtpServer") << id->name;
    EXPECT_STREQ(id->signalledOwners[1], "ZRPop3Server") << id->name;
  }
}

TEST_F(ZRFileBaseTest, EachProgramSignalsItsOwnersAndTheServiceReloadsOnce) {
  // The events are held open here, so they live between the helpers.
  ZREvent smtp, pop3;
  ASSERT_TRUE(smtp.OpenCreateForOwner("ZRSmtpServer", path.c_str(), false, false));
  ASSERT_TRUE(pop3.OpenCreateForOwner("ZRPop3Server", path.c_str(), false, false));

  ASSERT_EQ(Helper("zrtable_pop3", {"save", path, "10.0.0.1"}), 0);
  EXPECT_TRUE(smtp.IsSet()) << "the mail-access service tells the SMTP service";
  EXPECT_FALSE(pop3.IsSet()) << "and not itself";

  ASSERT_EQ(Helper("zrtable_desktop", {"save", path, "10.0.0.2"}), 0);
  EXPECT_TRUE(smtp.IsSet()) << "a desktop program tells both";
  EXPECT_TRUE(pop3.IsSet());

  // The SMTP service sees the rows the mail-access service saved, once.
  std::string folder = zr::test::MakeTempDir("watch");
  pid_t watcher = zr::test::Spawn({zr::test::HelperPath("zrtable_smtp"), "watch", path, folder});
  ASSERT_GT(watcher, 0);
  for (int i = 0; i < 1000 && !Exists(folder + "/ready"); ++i) usleep(10000);
  ASSERT_TRUE(Exists(folder + "/ready"));
  ASSERT_EQ(Helper("zrtable_pop3", {"save", path, "10.0.0.3"}), 0);
  zr::test::WriteFile(folder + "/go", "");
  int status = zr::test::WaitChild(watcher);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(folder + "/result"), "1 3 0 0") << "reloaded with the new row once, then nothing";
}
