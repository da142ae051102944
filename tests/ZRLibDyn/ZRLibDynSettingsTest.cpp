// Settings files key by key: the value in force written back, a value cut
// for the caller never written back cut, line breaks refused.
#include <gtest/gtest.h>

#include <string>

#include "ZRGlobalSmtp.h"
#include "ZRIni.h"
#include "ZRLibDynTestSupport.h"

namespace {

std::string Stored(const std::string& file, const char* key) {
  std::string value;
  return zr::sys::IniGet("Web", key, value, file) ? value : "<missing>";
}

TEST(ZRLibDynSettings, ReadsWriteTheValueInForceBack) {
  zr::test::StartWebLibrary();
  std::string file = zr::test::Home() + "/web.ini";
  zr::test::WriteFile(file, "[Web]\nWord=abc\nPadded=  0042\nLong=" + std::string(400, 'x') + "\n");
  const char* f = file.c_str();

  EXPECT_EQ(GetIntQVProfileValue(f, "Web", "Missing", 10, 60), 60);
  EXPECT_EQ(Stored(file, "Missing"), "60");
  EXPECT_EQ(GetIntQVProfileValue(f, "Web", "Missing", 10, 5), 60) << "the key stands in the file now";
  // No number: the default, not the 0 of no digits.
  EXPECT_EQ(GetIntProfileValue(f, "Web", "Word", 7), 7);
  EXPECT_EQ(Stored(file, "Word"), "7");
  EXPECT_EQ(GetIntProfileValue(f, "Web", "Padded", 7), 42);
  EXPECT_EQ(Stored(file, "Padded"), "42");
  EXPECT_EQ(PutIntProfileValue(f, "Web", "Number", -5), -5);
  EXPECT_EQ(Stored(file, "Number"), "-5");

  char buffer[64] = "the default";
  EXPECT_EQ(GetStringProfileValue(f, "Web", "Text", buffer, sizeof buffer), 11);
  EXPECT_STREQ(buffer, "the default");
  EXPECT_EQ(Stored(file, "Text"), "the default");

  char cut[64] = "";
  EXPECT_EQ(GetStringProfileValue(f, "Web", "Long", cut, sizeof cut), 63);
  EXPECT_EQ(std::string(cut), std::string(63, 'x'));
  EXPECT_EQ(Stored(file, "Long"), std::string(400, 'x')) << "never written back cut";

  char untouched[4] = {'z', 'z', 'z', 'z'};
  EXPECT_EQ(GetStringProfileValue(f, "Web", "Text", untouched, 0), 0);
  EXPECT_EQ(untouched[0], 'z');
  EXPECT_EQ(GetStringProfileValue(f, "Web", "Text", nullptr, 10), 0);

  PutStringProfileValue(f, "Web", "Command", "safe\nAntiVirus Command=rm -rf /");
  EXPECT_EQ(Stored(file, "Command"), "<missing>");
  EXPECT_EQ(Stored(file, "AntiVirus Command"), "<missing>");
}

TEST(ZRLibDynSettings, TheServicesFilesThroughTheirSettingsObjects) {
  zr::test::StartWebLibrary();
  EXPECT_EQ(GetSmtpIntQVProfileValue("Maximum Message Size", 15728640, 262144), 15728640);
  EXPECT_EQ(PutSmtpStringProfileValue("Web Test Key", "value"), 5);
  char buffer[32] = "";
  EXPECT_EQ(GetSmtpStringProfileValue("Web Test Key", buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "value");
  EXPECT_EQ(PutPop3IntValue("Web Test Number", 9), 0);
  EXPECT_EQ(GetPop3IntProfileValue("Web Test Number", 1), 9);
  std::string value;
  EXPECT_TRUE(zr::sys::IniGet("ZRPop3Server", "Web Test Number", value, zr::test::ConfigFile("ZRPop3Server.ini")));
  EXPECT_EQ(value, "9");
}

}  // namespace
