// The settings-keyword catalogue: the tree a file gives (hidden subtrees
// and comments left out, text between elements, shown names), the three
// settings-file names, keyword lookup, no entity reaching outside, the
// catalogue written from both services' key tables and the desktop
// programs' GUI keys, and the check of a typed value against its type and
// range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiSettingsKeys.h"
#include "ZRSettingsCatalogue.h"
#include "ZRSettingsKey.h"
#include "ZRTestSupport.h"

namespace {

using Entry = ZRSettingsCatalogue::Entry;

void Collect(const std::vector<Entry>& entries, std::vector<const Entry*>* out) {
  for (const Entry& e : entries) {
    out->push_back(&e);
    Collect(e.children, out);
  }
}

TEST(ZRSettingsCatalogue, TreeOfAFile) {
  std::vector<Entry> entries;
  ASSERT_TRUE(ZRSettingsCatalogue::LoadText(
      "<root>"
      "<smtp display=\"SMTP\">"
      "<k config=\"zrsmtpserver\" label=\"Hide Software Title\" type=\"int\" help=\"0 or 1\" Label=\"ignored\"/>"
      "<!-- a comment -->"
      "<k config=\"ZRSmtpServer\" display=\"Shown\" label=\"Smtp Auth Password Crypted\"/>"
      "<secret type=\"hidden\"><k config=\"ZRSmtpServer\" label=\"Hidden Key\"/></secret>"
      "</smtp>"
      "loose text"
      "<plain/>"
      "</root>",
      &entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Shown(), "SMTP");
  EXPECT_FALSE(entries[0].IsKeyword());
  ASSERT_EQ(entries[0].children.size(), 2u);
  const Entry& hide = entries[0].children[0];
  EXPECT_EQ(hide.Shown(), "Hide Software Title");
  EXPECT_EQ(hide.type, "int");
  EXPECT_EQ(hide.help, "0 or 1");
  EXPECT_TRUE(hide.IsKeyword());
  EXPECT_FALSE(hide.IsPassword());
  EXPECT_EQ(entries[0].children[1].Shown(), "Shown");
  EXPECT_TRUE(entries[0].children[1].IsPassword());
  EXPECT_EQ(entries[1].name, "#text");
  EXPECT_EQ(entries[2].Shown(), "plain");

  EXPECT_EQ(ZRSettingsCatalogue::FindKeyword(entries, "ZRSMTPSERVER", "hide software title"), &hide);
  EXPECT_EQ(ZRSettingsCatalogue::FindKeyword(entries, "ZRSmtpServer", "Hidden Key"), nullptr);
  EXPECT_EQ(ZRSettingsCatalogue::FindKeyword(entries, "ZRPop3Server", "Hide Software Title"), nullptr);
  EXPECT_EQ(ZRSettingsCatalogue::FindKeyword(entries, "../ZRSmtpServer", "Hide Software Title"), nullptr);

  const struct {
    const char* config;
    const char* section;
  } sections[] = {{"ZRSmtpServer", "ZRSmtpServer"}, {"zrpop3server", "ZRPop3Server"}, {"ZRMailGUI", "ZRMailGui"},
                  {"ZRMailGui.ini", nullptr},       {"../ZRSmtpServer", nullptr},   {"", nullptr}};
  for (const auto& s : sections) {
    const char* got = ZRSettingsCatalogue::Section(s.config);
    EXPECT_STREQ(got ? got : "(none)", s.section ? s.section : "(none)") << s.config;
  }

  std::string error;
  EXPECT_FALSE(ZRSettingsCatalogue::LoadText("<root><open></root>", &entries, &error));
  EXPECT_NE(error.find("Error 0x"), std::string::npos) << error;
  EXPECT_FALSE(ZRSettingsCatalogue::Load(zr::test::TempRoot() + "/missing.xml", &entries));
}

TEST(ZRSettingsCatalogue, NoEntityReachesOutside) {
  std::string secret = zr::test::MakeTempDir("xxe") + "/secret.txt";
  zr::test::WriteFile(secret, "root-secret");
  std::vector<Entry> entries;
  ZRSettingsCatalogue::LoadText("<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret +
                                    "\">]><r><k display=\"&e;\" help=\"x&e;\"/></r>",
                                &entries);
  std::vector<const Entry*> all;
  Collect(entries, &all);
  for (const Entry* e : all) {
    EXPECT_EQ(e->display.find("root-secret"), std::string::npos);
    EXPECT_EQ(e->help.find("root-secret"), std::string::npos);
  }
}

TEST(ZRSettingsCatalogue, GeneratedCatalogueHoldsEveryKeyOfBothServices) {
  std::string text = ZRSettingsCatalogue::Generate();
  std::vector<Entry> entries;
  ASSERT_TRUE(ZRSettingsCatalogue::LoadText(text, &entries));
  std::vector<const Entry*> all;
  Collect(entries, &all);

  const struct {
    const char* section;
    const ZRSettingsKey* (*keys)(size_t*);
  } services[] = {{"ZRSmtpServer", &ZRGlobalSmtp::Keys}, {"ZRPop3Server", &ZRGlobalPop3::Keys}};
  for (const auto& service : services) {
    size_t count = 0;
    const ZRSettingsKey* rows = service.keys(&count);
    for (size_t i = 0; i < count; ++i) {
      const ZRSettingsKey& row = rows[i];
      if (row.kind == ZRKeyKind::Hook || row.kind == ZRKeyKind::Constant) continue;
      const Entry* entry = ZRSettingsCatalogue::FindKeyword(entries, service.section, row.name);
      ASSERT_NE(entry, nullptr) << service.section << " " << row.name;
      if (row.kind == ZRKeyKind::Password) {
        EXPECT_EQ(entry->type, "password") << row.name;
        EXPECT_TRUE(entry->IsPassword());
      }
      if (row.kind == ZRKeyKind::TlsPair) {
        EXPECT_NE(ZRSettingsCatalogue::FindKeyword(entries, service.section, row.name2), nullptr) << row.name2;
        EXPECT_NE(ZRSettingsCatalogue::FindKeyword(entries, service.section, row.textDefault), nullptr);
        EXPECT_NE(ZRSettingsCatalogue::FindKeyword(entries, service.section, row.keyFileKey), nullptr);
      }
    }
  }
  // The outbound mailer's time-outs say that RFC 5321's waits are the
  // floor; a key without a text of its own shows its default alone.
  for (const char* key : {"Smtp TimeOut Smtp Mail Recv", "Smtp TimeOut Smtp Mail Send", "Smtp TimeOut Smtp Prov Recv"}) {
    const Entry* entry = ZRSettingsCatalogue::FindKeyword(entries, "ZRSmtpServer", key);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_NE(entry->help.find("RFC 5321 4.5.3.2"), std::string::npos) << entry->help;
    EXPECT_NE(entry->help.find("Default: "), std::string::npos) << entry->help;
  }
  EXPECT_EQ(ZRSettingsCatalogue::FindKeyword(entries, "ZRSmtpServer", "Smtp TimeOut Acc Recv")->help, "Default: 1800");

  // Every keyword sits under a heading of its file and an area (the
  // console's column layouts one heading deeper, per list).
  for (const Entry& file : entries) {
    EXPECT_FALSE(file.IsKeyword());
    for (const Entry& area : file.children) {
      EXPECT_FALSE(area.display.empty());
      for (const Entry& key : area.children) {
        if (key.name == "list") {
          for (const Entry& layout : key.children) EXPECT_TRUE(layout.IsKeyword()) << layout.Shown();
          continue;
        }
        EXPECT_TRUE(key.IsKeyword()) << key.Shown();
      }
    }
  }

  // xmllint (libxml2-utils) agrees that the file is well formed.
  std::string file = zr::test::MakeTempDir("catalogue") + "/OvaConfigHelper.xml";
  zr::test::WriteFile(file, text);
  if (system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(system(("xmllint --noout --nonet " + file).c_str()), 0);
}

TEST(ZRSettingsCatalogue, GeneratedCatalogueHoldsEveryKeyOfTheGuiSettings) {
  std::vector<Entry> entries;
  ASSERT_TRUE(ZRSettingsCatalogue::LoadText(ZRSettingsCatalogue::Generate(), &entries));
  size_t groups = 0;
  const ZRGuiKeyGroup* group = ZRGuiSettingsGroups(&groups);
  for (size_t g = 0; g < groups; ++g)
    for (size_t k = 0; k < group[g].count; ++k) {
      const ZRGuiSettingKey& key = group[g].keys[k];
      const Entry* entry = ZRSettingsCatalogue::FindKeyword(entries, "ZRMailGui", key.name);
      ASSERT_NE(entry, nullptr) << key.name;
      EXPECT_EQ(ZRSettingsCatalogue::Section(entry->config), std::string("ZRMailGui"));
      EXPECT_EQ(entry->values, key.values) << key.name;
    }
  const struct {
    const char* label;
    const char* type;
  } samples[] = {{"Colored", "int"},
                 {"Modeless", "int"},
                 {"ZRMail ZRWinMail Initialization File", "pathname"},
                 {"ZRMail ZRWinMail Skins Directory", "directory"},
                 {"Test - Password", "password"},
                 {"SendMails - Smtp Server", "text"},
                 {"ZRWinMail - Friend Keywords - Column 0", "int"},
                 {"ZRWinMail - Local Pop3 Users - Column Order 3", "int"},
                 {"ZRWinMail - Settings View - Column 5", "int"},
                 {"ZRWinMail - Counters Statistics - Column Order 3", "int"}};
  for (const auto& sample : samples) {
    const Entry* entry = ZRSettingsCatalogue::FindKeyword(entries, "ZRMAILGUI", sample.label);
    ASSERT_NE(entry, nullptr) << sample.label;
    EXPECT_EQ(entry->type, sample.type) << sample.label;
  }
  EXPECT_EQ(ZRSettingsCatalogue::FindKeyword(entries, "ZRMailGui", "ZRWinMail - Settings View - Column 6"), nullptr)
      << "six columns";
  EXPECT_TRUE(ZRSettingsCatalogue::FindKeyword(entries, "ZRMailGui", "Test - Password")->IsPassword());
}

TEST(ZRSettingsCatalogue, ATypedValueIsCheckedAgainstItsTypeAndRange) {
  const struct {
    const char* type;
    const char* values;
    const char* value;
    const char* why;  // "" when it fits
  } cases[] = {
      {"int", "at least 86400", "abc", "is not a whole number (at least 86400)"},
      {"int", "at least 86400", "", "is not a whole number (at least 86400)"},
      {"int", "at least 86400", "12x", "is not a whole number (at least 86400)"},
      {"int", "at least 86400", " 90000", "is not a whole number (at least 86400)"},
      {"int", "at least 86400", "5", "is below 86400"},
      {"int", "at least 86400", "604800", ""},
      {"int", "at least 86400", "2147483648", "is outside 86400 to 2147483647"},
      {"int", "at least 3600 seconds", "3600", ""},
      {"int", "0 or 1", "2", "is not one of 0 or 1"},
      {"int", "0, 1 or 2", "2", ""},
      {"int", "0 to 65535", "65536", "is outside 0 to 65535"},
      {"int", "0 to 65535", "-1", "is outside 0 to 65535"},
      {"int", "", "-7", ""},
      {"int", "", "2147483648", "is outside -2147483648 to 2147483647"},
      {"int", "", "-2147483649", "is outside -2147483648 to 2147483647"},
      {"int", "", "99999999999999999999", "is outside -2147483648 to 2147483647"},
      {"int", "", "-2147483648", ""},
      {"int", "", "2147483647", ""},
      {"int", "", " 2 5", "is not a whole number (-2147483648 to 2147483647)"},
      {"int", "", "1,5", "is not a whole number (-2147483648 to 2147483647)"},
      {"int", "", "25 ", "is not a whole number (-2147483648 to 2147483647)"},
      {"int", "", "-", "is not a whole number (-2147483648 to 2147483647)"},
      {"int", "1 to 16", "4294967296", "is outside 1 to 16"},
      {"int", "1 to 16", "99999999999999999999", "is outside 1 to 16"},
      {"unsigned", "", "-1", "is outside 0 to 4294967295"},
      {"unsigned", "", "4294967296", "is outside 0 to 4294967295"},
      {"unsigned", "", "4294967295", ""},
      {"unsigned", "", "0", ""},
      {"ulong", "", "42", ""},
      {"delta", "at least 60 seconds", "1 day", "is not a whole number (at least 60 seconds)"},
      {"delta", "", "86400", ""},
      {"delta", "", "-1", "is outside 0 to 8639999999"},
      {"delta", "60 to 8639999999 seconds", "99999999999", "is outside 60 to 8639999999 seconds"},
      {"delta", "60 to 8639999999 seconds", "8639999999", ""},
      {"delta", "60 to 8639999999 seconds", "59", "is outside 60 to 8639999999 seconds"},
      {"time", "", "99999999999999999999", "is outside -9223372036854775808 to 9223372036854775807"},
      {"time", "", "-1", ""},
      {"double", "", "1.5", ""},
      {"float", "", "one", "is not a number"},
      {"text", "0 or 1", "anything", ""},
      {"pathname", "", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZRSettingsCatalogue::CheckValue(c.type, c.values, c.value), c.why)
        << c.type << " [" << c.values << "] '" << c.value << "'";
}

}  // namespace

// The one rule every settings writer asks, by file and key: the built-in
// catalogue's type and range, the refusal naming the key.
TEST(ZRSettingsCatalogue, EveryWriterAsksOneRuleThatNamesTheKey) {
  const struct {
    const char* config;
    const char* key;
    const char* value;
    const char* why;  // "" when taken
  } cases[] = {
      {"ZRSmtpServer", "Thread Mailer Count", "4294967301", "Setting 'Thread Mailer Count': '4294967301' is outside 1 to 96"},
      {"zrsmtpserver", "thread mailer count", "2147483648", "Setting 'Thread Mailer Count': '2147483648' is outside 1 to 96"},
      {"ZRSmtpServer", "Thread Mailer Count", "abc", "Setting 'Thread Mailer Count': 'abc' is not a whole number (1 to 96)"},
      {"ZRSmtpServer", "Thread Mailer Count", " -5x",
       "Setting 'Thread Mailer Count': ' -5x' is not a whole number (1 to 96)"},
      {"ZRSmtpServer", "Thread Mailer Count", "3", ""},
      {"ZRSmtpServer", "Smtp Restart Delay", "100000", "Setting 'Smtp Restart Delay': '100000' is outside 0 to 60"},
      {"ZRPop3Server", "Pop3 Restart Delay", "60", ""},
      {"ZRPop3Server", "Session Life Time", "abc", "Setting 'Session Life Time': 'abc' is not a whole number (60 to 8639999999 seconds)"},
      {"ZRPop3Server", "Session Life Time", "600", ""},
      {"ZRPop3Server", "Session Life Time", "99999999999",
       "Setting 'Session Life Time': '99999999999' is outside 60 to 8639999999 seconds"},
      {"ZRSmtpServer", "Banned Validity", "-1", "Setting 'Banned Validity': '-1' is outside 0 to 8639999999 seconds"},
      {"ZRPop3Server", "Pop3 port", "70000", "Setting 'Pop3 port': '70000' is outside 1 to 65535"},
      {"ZRPop3Server", "Pop3 port", "110", ""},
      {"ZRPop3Server", "Administrator Name", "any text at all", ""},
      {"ZRPop3Server", "No Such Key", "abc", ""},
      {"Other", "Thread Mailer Count", "abc", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZRSettingsCatalogue::Refusal(c.config, c.key, c.value), c.why) << c.config << " " << c.key;
}
