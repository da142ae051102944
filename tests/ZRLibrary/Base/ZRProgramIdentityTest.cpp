#include <gtest/gtest.h>

#include <sys/wait.h>

#include "ZRCriticalSection.h"
#include "ZRProgramIdentity.h"
#include "ZRShare.h"
#include "ZRSemaphore.h"
#include "ZRTestSupport.h"

// This test program's own identity: the mail-access family, with an owner
// of its own.
extern const ZRProgramIdentity zrProgramIdentity = {
    ZRProgramKind::Pop3, "test_ZRLibrary", 32, "ZRLibraryTest", ZRSettingsSide::Pop3,
    "Host Information Pop3", "Host Banned Pop3", {"ZRSmtpServer", nullptr}};

TEST(ZRProgramIdentity, TheProgramsDefinitionReplacesTheDefault) {
  const ZRProgramIdentity& id = ZRGetProgramIdentity();
  EXPECT_STREQ(id.name, "test_ZRLibrary");
  EXPECT_EQ(id.counterFamily, 32);
  EXPECT_EQ(ZRProgramEventOwner(), "ZRLibraryTest");
  EXPECT_EQ(ZRCriticalSection::CounterFamily(), 32) << "critical sections count in it too";

  int32_t semaphores = ZR_SHARE_FAMILY_POP3 + ZR_SHARE_KIND_SEMA;
  int32_t before = ZRShareGetCounter(semaphores);
  {
    ZRSemaphore s("family");
    EXPECT_EQ(ZRShareGetCounter(semaphores), before + 1) << "counted in the program's family";
  }
  EXPECT_EQ(ZRShareGetCounter(semaphores), before);
}

TEST(ZRProgramIdentity, ProgramsWithoutADefinitionGetTheDefault) {
  // The helper defines none: the default, with the event owner from its
  // executable name. A second helper defines the SMTP row and reads it
  // from a static object built before main.
  std::string out = zr::test::TempRoot() + "/identity.txt";
  ASSERT_EQ(zr::test::Run({zr::test::HelperPath("zrnamed_objects"), "identity", out}), 0);
  EXPECT_EQ(zr::test::ReadFile(out), "ZRTool 48 zrnamed_objects");
  ASSERT_EQ(zr::test::Run({zr::test::HelperPath("zridentity_smtp"), out}), 0);
  EXPECT_EQ(zr::test::ReadFile(out), "before main: ZRSmtp 16 ZRSmtpServer");
}
