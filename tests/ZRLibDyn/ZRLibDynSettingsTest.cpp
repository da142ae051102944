// Settings files key by key: the value in force written back, a value cut
// for the caller never written back cut, line breaks refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ZRGlobalSmtp.h"
#include "ZRIni.h"
#include "ZRLibDynTestSupport.h"
#include "ZRSettingsCatalogue.h"

namespace {

// Reads the key from the "Web" section with IniGet itself, not with the functions under test, so
// the checks see what the file holds. A key that is not found gives "<missing>", which keeps it
// apart from a key stored with an empty value.
std::string Stored(const std::string& file, const char* key) {
  std::string value;
  return zr::sys::IniGet("Web", key, value, file) ? value : "<missing>";
}

// The steps share one file and build on each other: "Missing" and "Text" are absent at first, and
// later checks need the values that the first reads put there.
TEST(ZRLibDynSettings, ReadsWriteTheValueInForceBack) {
  zr::test::StartWebLibrary();
  std::string file = zr::test::Home() + "/web.ini";
  zr::test::WriteFile(file, "[Web]\nWord=abc\nPadded=  0042\nLong=" + std::string(400, 'x') + "\n");
  const char* f = file.c_str();

  // The key is absent, so the default 60 is returned and also written to the file. The second
  // call's 60 can then come only from the file, as it passes 10 and 5.
  EXPECT_EQ(GetIntQVProfileValue(f, "Web", "Missing", 10, 60), 60);
  EXPECT_EQ(Stored(file, "Missing"), "60");
  EXPECT_EQ(GetIntQVProfileValue(f, "Web", "Missing", 10, 5), 60) << "the key stands in the file now";
  // No number: the default, not the 0 of no digits.
  EXPECT_EQ(GetIntProfileValue(f, "Web", "Word", 7), 7);
  EXPECT_EQ(Stored(file, "Word"), "7");
  // Leading blanks and zeros are skipped and the digits read as decimal: "  0042" gives 42, not
  // octal 34, and the file then holds the plain "42".
  EXPECT_EQ(GetIntProfileValue(f, "Web", "Padded", 7), 42);
  EXPECT_EQ(Stored(file, "Padded"), "42");
  EXPECT_EQ(PutIntProfileValue(f, "Web", "Number", -5), -5);
  EXPECT_EQ(Stored(file, "Number"), "-5");

  // The buffer carries the default in and the value out, so it must hold a terminated text before
  // the call. The result is the text's length, here 11.
  char buffer[64] = "the default";
  EXPECT_EQ(GetStringProfileValue(f, "Web", "Text", buffer, sizeof buffer), 11);
  EXPECT_STREQ(buffer, "the default");
  EXPECT_EQ(Stored(file, "Text"), "the default");

  char cut[64] = "";
  // 64 bytes hold 63 characters and the terminating null; the result counts what was copied, not
  // the 400 stored.
  EXPECT_EQ(GetStringProfileValue(f, "Web", "Long", cut, sizeof cut), 63);
  EXPECT_EQ(std::string(cut), std::string(63, 'x'));
  EXPECT_EQ(Stored(file, "Long"), std::string(400, 'x')) << "never written back cut";

  // "Text" holds 11 characters by now, so the 0 comes from the size and not from an empty value.
  // The array has no terminator, hence the check of a single byte.
  char untouched[4] = {'z', 'z', 'z', 'z'};
  EXPECT_EQ(GetStringProfileValue(f, "Web", "Text", untouched, 0), 0);
  EXPECT_EQ(untouched[0], 'z');
  EXPECT_EQ(GetStringProfileValue(f, "Web", "Text", nullptr, 10), 0);

  // Written as it is, the text after the line break would become a key of its own. The whole Put
  // is dropped, not shortened to "safe", so both keys must be missing.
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
  // This Put gives 0 although the value is stored, unlike the string Put above, which gives the
  // length. The read passes 1 as its default, so 9 must come from the file.
  EXPECT_EQ(PutPop3IntValue("Web Test Number", 9), 0);
  EXPECT_EQ(GetPop3IntProfileValue("Web Test Number", 1), 9);
  std::string value;
  EXPECT_TRUE(zr::sys::IniGet("ZRPop3Server", "Web Test Number", value, zr::test::ConfigFile("ZRPop3Server.ini")));
  EXPECT_EQ(value, "9");
}

// Every Put into a service's file asks the settings catalogue: a number
// stored whole within its key's range, or nothing written (the refusal,
// naming the key and the range, goes to the log).
TEST(ZRLibDynSettings, APutIntoAServiceFileIsStoredAsTypedOrRefusedNamingTheRange) {
  zr::test::StartWebLibrary();
  const std::string pop3 = zr::test::ConfigFile("ZRPop3Server.ini");
  const std::string smtp = zr::test::ConfigFile("ZRSmtpServer.ini");
  const struct {
    // Picks the service: its Put functions, its section and its file.
    bool smtp;
    const char* key;
    const char* typed;
    const char* why;  // "" when stored
  } cases[] = {
      {false, "Session Life Time", "99999999999", "is outside 60 to 8639999999 seconds"},
      {false, "Session Life Time", "8639999999", ""},
      {false, "Pop3 port", "2147483648", "is outside 1 to 65535"},
      {false, "Pop3 port", " 2 5", "is not a whole number (1 to 65535)"},
      {false, "Pop3 port", "65535", ""},
      {true, "Thread Mailer Count", "1,5", "is not a whole number (1 to 96)"},
      {true, "Thread Mailer Count", "12abc", "is not a whole number (1 to 96)"},
      {true, "Thread Mailer Count", "4294967296", "is outside 1 to 96"},
      {true, "Thread Mailer Count", "-1", "is outside 1 to 96"},
      {true, "Thread Mailer Count", "96", ""},
      {true, "Smtp TimeOut Acc Recv", "99999999999999999999", "is outside -2147483648 to 2147483647"},
      {true, "Smtp TimeOut Acc Recv", "-2147483648", ""},
  };
  // Runs the whole table through the plain Puts first, then through the string Puts, on the same
  // two files.
  for (bool viaString : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.key) + " '" + c.typed + "'" + (viaString ? " (string Put)" : ""));
      const std::string& file = c.smtp ? smtp : pop3;
      // Taken anew for each case, because accepted cases change the file. Comparing the whole text
      // also shows a refused Put that touched another key.
      const std::string before = zr::test::ReadFile(file);
      // The string Put reports the typed length when it stores, 5 for "65535", and 0 when it
      // refuses.
      if (viaString)
        EXPECT_EQ((c.smtp ? PutSmtpStringProfileValue : PutPop3StringProfileValue)(c.key, c.typed),
                  *c.why ? 0 : int(strlen(c.typed)));
      else
        (c.smtp ? PutSmtpValue : PutPop3Value)(c.key, c.typed);
      std::string stored;
      zr::sys::IniGet(c.smtp ? "ZRSmtpServer" : "ZRPop3Server", c.key, stored, file);
      if (*c.why) {
        EXPECT_EQ(zr::test::ReadFile(file), before) << "nothing written";
        // The catalogue is asked directly for the reason, for example "Setting 'Pop3 port':
        // '2147483648' is outside 1 to 65535".
        EXPECT_EQ(ZRSettingsCatalogue::Refusal(c.smtp ? "ZRSmtpServer" : "ZRPop3Server", c.key, c.typed),
                  std::string("Setting '") + c.key + "': '" + c.typed + "' " + c.why);
      } else {
        EXPECT_EQ(stored, c.typed);
      }
    }
  }
  // The number Puts: a count past its key's range is never written.
  const std::string before = zr::test::ReadFile(smtp);
  // The range is 1 to 96, so 99999 lies above it and 0 below; the 96 stored by the loop must
  // survive both.
  PutSmtpIntValue("Thread Mailer Count", 99999);
  EXPECT_EQ(PutSmtpIntProfileValue("Thread Mailer Count", 0), 0);
  EXPECT_EQ(zr::test::ReadFile(smtp), before);
  // 12 differs from the 96 left by the loop, so reading it back proves that this Put wrote.
  PutSmtpIntValue("Thread Mailer Count", 12);
  std::string stored;
  zr::sys::IniGet("ZRSmtpServer", "Thread Mailer Count", stored, smtp);
  EXPECT_EQ(stored, "12");
}

}  // namespace
