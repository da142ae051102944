// The settings editor: the rows a small catalogue gives, the one key a
// posted row writes (only a keyword the catalogue names, only with the
// exact action), escaping, and passwords masked and written enciphered.
#include <gtest/gtest.h>

#include <string>

#include "ZRCrypt.h"
#include "ZRGlobalSmtp.h"
#include "ZRIni.h"
#include "ZRLibDynTestSupport.h"
#include "ZRSettingsCatalogue.h"

namespace {

using zr::test::StringResponse;
using zr::test::WriteFile;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Show(const char* action = "", const char* file = "", const char* label = "", const char* value = "") {
  StringResponse r;
  EXPECT_EQ(ShowSettings(&r, action, file, label, value), 1);
  return r.body;
}

std::string SmtpKey(const char* key) {
  std::string value;
  zr::sys::IniGet("ZRSmtpServer", key, value, ZRSettingsCatalogue::FilePath("ZRSmtpServer"));
  return value;
}

class ZRLibDynSettingsEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::test::StartWebLibrary();
    WriteFile(ZRGlobalSmtp::GetInstance()->m_XmlConfigurationHelper,
              "<catalogue>"
              "<smtp display=\"SMTP &lt;service&gt;\">"
              "<k config=\"ZRSmtpServer\" label=\"Hide Software Title\" type=\"int\" help=\"0 &amp; 1\" values=\"0-1\"/>"
              "<k config=\"zrsmtpserver\" label=\"Smtp Auth Password Crypted\" type=\"password\"/>"
              "<nolabel config=\"ZRSmtpServer\" display=\"No label\"><k config=\"ZRSmtpServer\" label=\"Local Domain\"/></nolabel>"
              "<secret type=\"hidden\"><k config=\"ZRSmtpServer\" label=\"Mail Directory\"/></secret>"
              "</smtp>"
              "loose"
              "<other config=\"passwd\" label=\"root\"/>"
              "</catalogue>");
  }
};

TEST_F(ZRLibDynSettingsEditor, RowsOfTheCatalogue) {
  EXPECT_TRUE(zr::sys::IniPutString("ZRSmtpServer", "Hide Software Title", "0", ZRSettingsCatalogue::FilePath("ZRSmtpServer")));
  std::string page = Show();
  EXPECT_EQ(page.find("<tr>\r\n<th style=\"width:10%\">&nbsp;</th>\r\n"), 0u);
  EXPECT_TRUE(Has(page, "<tr><th colspan=\"6\" style=\"text-align:center\">SMTP &lt;service&gt;</th></tr>\r\n"
                        "<tr><td>ZRSmtpServer</td><td>Hide Software Title</td>\r\n"
                        "<td>\r\n<form method=\"post\" action=\"admin_settings.srf\">\r\n"
                        "<input type=\"hidden\" name=\"QVSETTINGFILE\" value=\"ZRSmtpServer\" />\r\n"
                        "<input type=\"hidden\" name=\"QVSETTINGLABEL\" value=\"Hide Software Title\" />\r\n"
                        "<input type=\"hidden\" name=\"QVSETTINGACTION\" value=\"modify\" />\r\n"
                        "<input type=\"hidden\" name=\"QVTOKEN\" value=\"\" />\r\n"
                        "<input type=\"text\" name=\"QVSETTINGVALUE\" size=64 value=\"0\"/>\r\n"
                        "<input type=\"submit\" value=\"Set\" name=\"SEND\" />\r\n</form>\r\n</td>\r\n"
                        "<td>0-1</td><td>int</td><td>0 &amp; 1</td></tr>\r\n"))
      << page;
  // A node with a file but no key is a heading with its display text, and
  // its children follow; text between elements is an empty heading; a
  // keyword of any other file is a heading too; hidden subtrees are gone.
  EXPECT_TRUE(Has(page, ">No label</th></tr>\r\n<tr><td>ZRSmtpServer</td><td>Local Domain</td>"));
  EXPECT_TRUE(Has(page, "<tr><th colspan=\"6\" style=\"text-align:center\"></th></tr>\r\n"
                        "<tr><th colspan=\"6\" style=\"text-align:center\"></th></tr>\r\n"));
  EXPECT_FALSE(Has(page, "Mail Directory"));
  EXPECT_FALSE(Has(page, "QVSETTINGFILE\" value=\"passwd\""));

  WriteFile(ZRGlobalSmtp::GetInstance()->m_XmlConfigurationHelper, "<catalogue><open></catalogue>");
  EXPECT_TRUE(Has(Show(), "<tr><td>Unable to Load Xml Document</td></tr>"));
}

TEST_F(ZRLibDynSettingsEditor, OnlyCatalogueKeywordsAreWrittenAndPasswordsEnciphered) {
  Show("modify", "zrsmtpserver", "hide software title", "1");
  EXPECT_EQ(SmtpKey("Hide Software Title"), "1");
  Show("Modify", "ZRSmtpServer", "Hide Software Title", "7");
  EXPECT_EQ(SmtpKey("Hide Software Title"), "1");

  std::string mailDirectory = SmtpKey("Mail Directory");
  const struct {
    const char* file;
    const char* label;
  } refused[] = {{"../ZRSmtpServer", "Hide Software Title"},
                 {"ZRSmtpServer", "Mail Directory"},  // hidden
                 {"ZRSmtpServer", "Max Threads"},     // not in the catalogue
                 {"passwd", "root"}};
  for (const auto& r : refused) {
    std::string page = Show("modify", r.file, r.label, "x");
    EXPECT_TRUE(Has(page, "Unknown Setting")) << r.file << " " << r.label;
  }
  EXPECT_EQ(SmtpKey("Mail Directory"), mailDirectory);
  EXPECT_NE(SmtpKey("Max Threads"), "x");

  // A value with a quote shows escaped inside the attribute.
  Show("modify", "ZRSmtpServer", "Local Domain", "a\"><script>x</script>");
  EXPECT_TRUE(Has(Show(), "value=\"a&quot;&gt;&lt;script&gt;x&lt;/script&gt;\"/>"));

  // A password is written enciphered, shown as a mask, and the mask
  // posted back keeps it.
  Show("modify", "ZRSmtpServer", "Smtp Auth Password Crypted", "s3cret");
  std::string stored = SmtpKey("Smtp Auth Password Crypted");
  ZRCrypt crypt;
  EXPECT_NE(stored, "s3cret");
  EXPECT_STREQ(crypt.DeCryptText(stored.c_str()), "s3cret");
  std::string page = Show();
  EXPECT_FALSE(Has(page, stored));
  EXPECT_TRUE(Has(page, "<input type=\"password\" name=\"QVSETTINGVALUE\" size=64 value=\"********\"/>"));
  Show("modify", "ZRSmtpServer", "Smtp Auth Password Crypted", "********");
  EXPECT_EQ(SmtpKey("Smtp Auth Password Crypted"), stored);
}

}  // namespace
