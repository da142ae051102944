#include <gtest/gtest.h>

#include "ZRKernelObjects.h"
#include "ZRRegistry.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using namespace zr::sys;

namespace {
const RegistryRoot kLM = RegistryRoot::LocalMachine;
const char* const kKey = "SOFTWARE\\Tessaron\\Quillmere";
}  // namespace

TEST(ZRRegistry, ValuesRoundTripWithTheirTypes) {
  EXPECT_EQ(RegistryPath(), EtcDir() + "/registry.ini");
  std::string texts[] = {"/opt/quillmere", "", "  padded  ", "\"quoted\"", "'single'",
                         "dword:12",       "sz:x", "expand:y", "C:\\Path\\", "a=b;c"};
  for (const std::string& t : texts) {
    ASSERT_TRUE(RegSetString(kLM, kKey, "InstallDir", t)) << t;
    std::string back;
    ASSERT_TRUE(RegGetString(kLM, "software\\TESSARON\\quillmere\\", "installdir", back)) << t;
    EXPECT_EQ(back, t);
  }
  ASSERT_TRUE(RegSetString(kLM, kKey, "InstallDir", "/opt/quillmere"));
  EXPECT_NE(zr::test::ReadFile(RegistryPath()).find("[HKLM\\SOFTWARE\\Tessaron\\Quillmere]\nInstallDir=/opt/quillmere\n"),
            std::string::npos)
      << "plain values stay readable";

  ASSERT_TRUE(RegSetDword(kLM, "SYSTEM/EventLog/Application/Quillmere", "TypesSupported", 7));
  ASSERT_TRUE(RegSetString(kLM, "SYSTEM\\EventLog\\Application\\Quillmere", "EventMessageFile", " %X%\\f ", true));
  RegistryValue v;
  ASSERT_TRUE(RegGetValue(kLM, "SYSTEM\\EventLog\\Application\\Quillmere", "EventMessageFile", v));
  EXPECT_EQ(v.type, RegistryType::ExpandString);
  EXPECT_EQ(v.text, " %X%\\f ");
  uint32_t n = 0;
  ASSERT_TRUE(RegGetDword(kLM, "SYSTEM\\EventLog\\Application\\Quillmere", "TypesSupported", n));
  EXPECT_EQ(n, 7u);
  std::string s;
  EXPECT_FALSE(RegGetString(kLM, "SYSTEM\\EventLog\\Application\\Quillmere", "TypesSupported", s));
  EXPECT_FALSE(RegGetDword(kLM, kKey, "InstallDir", n));

  ASSERT_TRUE(RegSetString(RegistryRoot::CurrentUser, kKey, "", "default value"));
  EXPECT_FALSE(RegGetString(kLM, kKey, "", s)) << "the roots are apart";
  ASSERT_TRUE(RegGetString(RegistryRoot::CurrentUser, kKey, "", s));
  EXPECT_EQ(s, "default value");
  EXPECT_EQ(RegListValues(RegistryRoot::CurrentUser, kKey), std::vector<std::string>{""});

  EXPECT_FALSE(RegSetString(kLM, kKey, "Bad", "line\nfeed"));
  EXPECT_FALSE(RegSetString(kLM, "", "x", "y"));
  EXPECT_FALSE(RegGetString(kLM, kKey, "Missing", s));
  EXPECT_EQ(LastError(), kErrorFileNotFound);
}

TEST(ZRRegistry, KeysAreDeletedWithEverythingBelowThem) {
  ASSERT_TRUE(RegSetDword(kLM, "SYSTEM\\EventLog\\Application\\Quillmere", "CategoryCount", 1));
  ASSERT_TRUE(RegSetDword(kLM, "SYSTEM\\EventLog\\Application\\QuillmereOther", "CategoryCount", 1));
  ASSERT_TRUE(RegSetDword(kLM, "SYSTEM\\EventLog\\Application\\Quillmere\\Sub", "X", 1));
  EXPECT_TRUE(RegKeyExists(kLM, "system\\eventlog\\application\\quillmere"));
  EXPECT_TRUE(RegDeleteValue(kLM, "SYSTEM\\EventLog\\Application\\Quillmere", "CategoryCount"));
  EXPECT_FALSE(RegDeleteValue(kLM, "SYSTEM\\EventLog\\Application\\Quillmere", "CategoryCount"));
  EXPECT_TRUE(RegDeleteKey(kLM, "SYSTEM\\EventLog\\Application\\Quillmere"));
  EXPECT_FALSE(RegKeyExists(kLM, "SYSTEM\\EventLog\\Application\\Quillmere"));
  EXPECT_FALSE(RegKeyExists(kLM, "SYSTEM\\EventLog\\Application\\Quillmere\\Sub"));
  EXPECT_TRUE(RegKeyExists(kLM, "SYSTEM\\EventLog\\Application\\QuillmereOther"));
  EXPECT_FALSE(RegDeleteKey(kLM, "SYSTEM\\EventLog\\Application\\Quillmere"));
}
