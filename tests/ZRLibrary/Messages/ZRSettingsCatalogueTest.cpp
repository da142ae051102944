// The settings-keyword catalogue: entries depth first with their parents,
// hidden subtrees and comments left out, the displayed name's priority, the
// three settings files by name without case, and a file that does not parse
// or tries to reach a local file.
#include <gtest/gtest.h>

#include <string>

#include "ZRDailyLog.h"
#include "ZRSettingsCatalogue.h"
#include "ZRTestSupport.h"

namespace {

ZRSettingsCatalogue Load(const std::string& text) {
  ZRSettingsCatalogue catalogue;
  EXPECT_TRUE(catalogue.LoadText(text.data(), text.size())) << catalogue.ErrorText();
  return catalogue;
}

TEST(ZRSettingsCatalogue, EntriesComeDepthFirstWithParentsAndHiddenSubtreesOut) {
  ZRSettingsCatalogue catalogue = Load(
      "<root>\n"
      "  <General>\n"
      "    <!-- a comment is no entry -->\n"
      "    <k config=\"ZRSmtpServer\" label=\"port\" type=\"int\" help=\"h\" values=\"1..65535\"/>\n"
      "    <secret type=\"hidden\"><k config=\"ZRSmtpServer\" label=\"Inner\"/><deeper><k2/></deeper></secret>\n"
      "    <k config=\"zrpop3server\" label=\"B\" display=\"A\"/>\n"
      "  </General>\n"
      "  <Desktop><k config=\"ZRMAILGUI\" label=\"Colored\"/><k config=\"ZRWeb\" label=\"Other\"/>text</Desktop>\n"
      "</root>\n");
  const auto& e = catalogue.Entries();
  ASSERT_EQ(e.size(), 6u);
  struct Row {
    const char* name;
    int parent;
    int depth;
    ZRCatalogueFile file;
    bool keyword;
  };
  const Row expected[] = {
      {"General", -1, 0, ZRCatalogueFile::Other, false}, {"port", 0, 1, ZRCatalogueFile::Smtp, true},
      {"A", 0, 1, ZRCatalogueFile::Pop3, true},          {"Desktop", -1, 0, ZRCatalogueFile::Other, false},
      {"Colored", 3, 1, ZRCatalogueFile::Gui, true},     {"Other", 3, 1, ZRCatalogueFile::Other, false},
  };
  for (size_t i = 0; i < e.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e[i].Name(), expected[i].name);
    EXPECT_EQ(e[i].parent, expected[i].parent);
    EXPECT_EQ(e[i].depth, expected[i].depth);
    EXPECT_EQ(e[i].File(), expected[i].file);
    EXPECT_EQ(e[i].IsKeyword(), expected[i].keyword);
  }
  // display "A" shows A and edits the key B.
  EXPECT_EQ(e[2].label, "B");
  EXPECT_EQ(e[1].type, "int");
  EXPECT_EQ(e[1].help, "h");
  EXPECT_EQ(e[1].values, "1..65535");
  EXPECT_STREQ(ZRSettingsCatalogue::CanonicalConfigName(e[4].File()), "ZRMailGui");
}

TEST(ZRSettingsCatalogue, AttributeNamesCountOnlyInLowerCaseAndWithoutNamespace) {
  ZRSettingsCatalogue catalogue =
      Load("<r xmlns:x=\"urn:x\"><k Config=\"ZRSmtpServer\" LABEL=\"a\" x:label=\"b\"/></r>");
  ASSERT_EQ(catalogue.Entries().size(), 1u);
  EXPECT_FALSE(catalogue.Entries()[0].IsKeyword());
  EXPECT_EQ(catalogue.Entries()[0].Name(), "k");
}

TEST(ZRSettingsCatalogue, BrokenFileLeavesNoEntriesAndLogsWhere) {
  size_t before = zr::test::DailyLog().size();
  ZRSettingsCatalogue catalogue;
  std::string text = "<r>\n<k config=\"ZRSmtpServer\" label=\"a\">\n</r>";
  EXPECT_FALSE(catalogue.LoadText(text.data(), text.size()));
  EXPECT_TRUE(catalogue.Entries().empty());
  EXPECT_NE(catalogue.ErrorText().find("on line 3"), std::string::npos) << catalogue.ErrorText();
  std::string log = zr::test::DailyLog().substr(before);
  EXPECT_NE(log.find("XML: Error: Error 0x"), std::string::npos) << log;
  EXPECT_FALSE(catalogue.LoadFile((zr::test::MakeTempDir("cat") + "/missing.xml").c_str()));
  EXPECT_TRUE(catalogue.Entries().empty());
}

TEST(ZRSettingsCatalogue, EntityNamingALocalFileIsNeverRead) {
  std::string secret = zr::test::MakeTempDir("cat") + "/secret.txt";
  ASSERT_TRUE(zr::test::WriteFile(secret, "TOPSECRET"));
  std::string text = "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret +
                     "\">]><r><k config=\"ZRSmtpServer\" label=\"a\" help=\"&s;\">&s;</k></r>";
  ZRSettingsCatalogue catalogue;
  catalogue.LoadText(text.data(), text.size());
  for (const ZRCatalogueEntry& entry : catalogue.Entries()) {
    EXPECT_EQ(entry.help.find("TOPSECRET"), std::string::npos);
    EXPECT_EQ(entry.Name().find("TOPSECRET"), std::string::npos);
  }
}

}  // namespace
