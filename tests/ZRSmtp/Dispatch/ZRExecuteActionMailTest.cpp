// Administration by mail: the document's rules (root in capitals, two add
// elements, a column number out of range, quoted-printable parts), a row
// added and saved for an authenticated, allowed sender through the mover,
// nothing for anyone else (unauthenticated, not allowed, two auth lines,
// the line only in the body, mail from Pop3External), and an external
// entity that reads no file.
#include <gtest/gtest.h>

#include "ZRDeliveryTestSupport.h"
#include "ZRExecuteActionMail.h"
#include "ZRLocalUsersPop3.h"
#include "ZRPlainTables.h"
#include "ZRSmtpMover.h"

using namespace zrdelivery_test;

namespace {

const char kName[] = "20240101120000000000042.in";
const char kAdd[] =
    "<ovaadmin><add dataset=\"Domain Names\"/><c number=\"0\" value=\"added.test\"/>"
    "<c number=\"1\" value=\"7\"/></ovaadmin>";

std::string XmlMail(const std::string& header, const std::string& xml = kAdd) {
  return "Received: from client.test ([192.0.2.77]) by localdomain\r\nFrom: admin@localdomain\r\n" + header +
         "Subject: admin\r\nContent-Type: multipart/mixed; boundary=\"----=_b\"\r\n\r\n"
         "------=_b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
         "------=_b\r\nContent-Type: text/xml; charset=utf-8\r\n\r\n" +
         xml + "\r\n------=_b--\r\n";
}

TEST(ZRExecuteActionMailDocument, TheRulesOfTheDocument) {
  Install();
  ZRExecuteActionMail::Command command;
  ASSERT_TRUE(ZRExecuteActionMail::ParseCommand(
      "<OVAADMIN><add dataset=\"A\"><x number=\"1\" value=\"one\"/></add>"
      "<add dataset=\"Domain Names\"/><y value=\"key\"/><z number=\"40\" value=\"forty\"/></OVAADMIN>",
      &command));
  EXPECT_EQ(command.dataSet, "Domain Names");
  EXPECT_EQ(command.values[0], "forty");  // the second add discarded "one"; 40 is column 0
  EXPECT_EQ(command.values[1], "");
  EXPECT_FALSE(ZRExecuteActionMail::ParseCommand("<admin><add dataset=\"x\"/></admin>", &command));
  EXPECT_NE(zrsmtp_test::DailyLog().find("EAM: Invalid XML Base name admin"), std::string::npos);
  EXPECT_FALSE(ZRExecuteActionMail::ParseCommand("<ovaadmin><add", &command));

  // Quoted-printable after the Content-Type line is decoded; before it, not.
  std::string qp = "Content-Type: text/xml;\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                   "<ovaadmin><add dataset=3D\"Domain Names\"/>=\r\n</ovaadmin>\r\n";
  EXPECT_EQ(ZRExecuteActionMail::GatherXml(qp, 32768), "<ovaadmin><add dataset=\"Domain Names\"/>\n</ovaadmin>");
  std::string before = "Content-Transfer-Encoding: quoted-printable\r\nContent-Type: text/xml;\r\n\r\n"
                       "<a b=3D\"c\"/>\r\n";
  EXPECT_EQ(ZRExecuteActionMail::GatherXml(before, 32768), "<a b=3D\"c\"/>");
  // The text is bounded.
  EXPECT_EQ(ZRExecuteActionMail::GatherXml("Content-Type: text/xml;\r\n\r\n0123456789\r\n", 4), "0123");
}

class ZRExecuteActionMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Install({{"Execution Enable", "1"},
             {"Execution Email", "exec@localdomain"},
             {"Execution Allowed Users", "root, admin"}},
            "exec@localdomain|exec|||1|\r\n");
    SetRows<ZRDomainsNames>("DomainsNames.txt", "");
  }
  bool Added() {
    ZRGenericHandlerContext context;
    auto& table = ZRTableRegistry::Get<ZRDomainsNames>();
    for (int32_t i = 0; i < table.GetCount(&context); ++i)
      if (table.Get(&context, i, 0) == "added.test") return true;
    return false;
  }
  void Deliver(const std::string& text, const std::string& root = "Mails") {
    Put(Folder(root + "/exec/") + kName, text);
    ZRSmtpMover mover(-1, "ZRSmtpServer", nullptr, false);
    mover.ExecutionLoop();
    EXPECT_FALSE(Exists(Folder(root + "/exec/") + kName));
  }
};

TEST_F(ZRExecuteActionMailTest, AnAllowedAuthenticatedSenderAddsARow) {
  Deliver(XmlMail("X-Ova-Smtp-Auth: Authenticated As admin\r\n"));
  EXPECT_TRUE(Added());
  ZRGenericHandlerContext context;
  EXPECT_GE(ZRTableRegistry::Get<ZRDomainsNames>().FindI(&context, 0, "added.test"), 0);
  std::string file = zr::test::ReadFile(zrsmtp_test::ConfigFolder() + "/DomainsNames.txt");
  EXPECT_NE(file.find("\r\nadded.test|\r\n"), std::string::npos) << file;
  // The message stays in the INBOX like any other.
  EXPECT_EQ(Messages(Folder("Pop3Mail/exec/INBOX")).size(), 1u);
}

// A mail adds a key in the one form of a table key, and no row whose key
// the table refuses; the log says why, naming the key.
TEST_F(ZRExecuteActionMailTest, AKeyTheTableRefusesAddsNothingAndTheLogSaysWhy) {
  auto add = [](const char* key) {
    return std::string("<ovaadmin><add dataset=\"Domain Names\"/><c number=\"0\" value=\"") + key +
           "\"/></ovaadmin>";
  };
  const std::string authenticated = "X-Ova-Smtp-Auth: Authenticated As admin\r\n";
  Deliver(XmlMail(authenticated, add(" added.test ")));
  EXPECT_TRUE(Added()) << "stored without the blanks around it";
  const struct {
    const char* key;
    const char* logged;
  } refused[] = {{"ADDED.test", "EAM: Row Refused by Domain Names: Key 'ADDED.test' Already Exists"},
                 {"bad&#9;key", "EAM: Row Refused by Domain Names: Key 'bad\\x09key' Holds a Control Character"},
                 {" ", "EAM: Row Refused by Domain Names: Key ' ' Is Empty"}};
  for (const auto& r : refused) {
    Deliver(XmlMail(authenticated, add(r.key)));
    EXPECT_NE(zrsmtp_test::DailyLog().find(r.logged), std::string::npos) << r.key;
  }
  ZRGenericHandlerContext context;
  EXPECT_EQ(ZRTableRegistry::Get<ZRDomainsNames>().GetCount(&context), 1);
}

// A cell the table file cannot keep, a mailbox name of no mailbox: the
// mail adds nothing and the log says why in the table's own words.
TEST_F(ZRExecuteActionMailTest, ACellTheTableRefusesAddsNothingAndTheLogSaysWhy) {
  const std::string authenticated = "X-Ova-Smtp-Auth: Authenticated As admin\r\n";
  const struct {
    std::string xml;
    const char* logged;
  } refused[] = {
      {"<ovaadmin><add dataset=\"Domain Names\"/><c number=\"0\" value=\"|alice\"/></ovaadmin>",
       "EAM: Row Refused by Domain Names: Column 'Domain Name': '|alice' holds '|', which separates the cells of "
       "the table file"},
      {"<ovaadmin><add dataset=\"Local Pop3 Users\"/><c number=\"0\" value=\"eve\"/>"
       "<c number=\"2\" value=\"../evil\"/></ovaadmin>",
       "EAM: Row Refused by Local Pop3 Users: Mailbox '../evil' Refused: a mailbox is one name"},
      {"<ovaadmin><add dataset=\"Local Pop3 Users\"/><c number=\"0\" value=\"eve\"/>"
       "<c number=\"2\" value=\"eve\"/><c number=\"3\" value=\"4294967301\"/></ovaadmin>",
       "EAM: Row Refused by Local Pop3 Users: Column 'RO': '4294967301' is not one of 0 or 1"},
      // A user name that stands for an empty mailbox is that mailbox.
      {"<ovaadmin><add dataset=\"Local Pop3 Users\"/><c number=\"0\" value=\"Pop3Done\"/></ovaadmin>",
       "EAM: Row Refused by Local Pop3 Users: Username 'Pop3Done' Refused Without a Mailbox"},
  };
  for (const auto& r : refused) {
    Deliver(XmlMail(authenticated, r.xml));
    EXPECT_NE(zrsmtp_test::DailyLog().find(r.logged), std::string::npos) << r.xml;
  }
  ZRGenericHandlerContext context;
  EXPECT_EQ(ZRTableRegistry::Get<ZRDomainsNames>().GetCount(&context), 0);
  EXPECT_LT(ZRTableRegistry::Get<ZRLocalUsersPop3>().FindI(&context, 0, "eve"), 0);
  EXPECT_LT(ZRTableRegistry::Get<ZRLocalUsersPop3>().FindI(&context, 0, "Pop3Done"), 0);
}

TEST_F(ZRExecuteActionMailTest, NobodyElseChangesAnything) {
  const struct {
    const char* name;
    std::string text;
    const char* root;
  } cases[] = {
      {"unauthenticated", XmlMail(""), "Mails"},
      {"not allowed", XmlMail("X-Ova-Smtp-Auth: Authenticated As mallory\r\n"), "Mails"},
      {"two auth lines",
       XmlMail("X-Ova-Smtp-Auth: Authenticated As admin\r\nX-Ova-Smtp-Auth: Authenticated As mallory\r\n"), "Mails"},
      {"line in the body only", XmlMail("", "<x/>\r\nX-Ova-Smtp-Auth: Authenticated As admin"), "Mails"},
      {"fetched from outside", XmlMail("X-Ova-Smtp-Auth: Authenticated As admin\r\n"), "Pop3External"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deliver(c.text, c.root);
    EXPECT_FALSE(Added());
  }
  EXPECT_EQ(Messages(Folder("Pop3Mail/exec/INBOX")).size(), 5u);
  // Switched off: nothing runs either.
  ZRGlobalSmtp::GetInstance()->m_ExecutionEnable = 0;
  Deliver(XmlMail("X-Ova-Smtp-Auth: Authenticated As admin\r\n"));
  EXPECT_FALSE(Added());
}

TEST_F(ZRExecuteActionMailTest, AnExternalEntityReadsNoFile) {
  std::string secret = Put(zr::test::MakeTempDir("secret") + "/secret.txt", "TOPSECRET");
  std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE ovaadmin [<!ENTITY x SYSTEM \"file://" + secret +
                    "\">]><ovaadmin><add dataset=\"Domain Names\"/><c number=\"0\" value=\"&x;\"/></ovaadmin>";
  Deliver(XmlMail("X-Ova-Smtp-Auth: Authenticated As admin\r\n", xml));
  std::string file = zr::test::ReadFile(zrsmtp_test::ConfigFolder() + "/DomainsNames.txt");
  EXPECT_EQ(file.find("TOPSECRET"), std::string::npos);
  ZRGenericHandlerContext context;
  EXPECT_LT(ZRTableRegistry::Get<ZRDomainsNames>().FindI(&context, 0, "TOPSECRET"), 0);
}

}  // namespace
