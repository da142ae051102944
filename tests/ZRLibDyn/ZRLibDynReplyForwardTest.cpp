// Automatic reply and forward settings: every SMTP users row of the
// mailbox is set and saved over a file that changed meanwhile without
// losing the outside change; the reply text and the template built from
// it; refusals, bad forward addresses and escaping.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "ZRAppendFile.h"
#include "ZRFileSys.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibDynTestSupport.h"
#include "ZRPlainTables.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"

namespace {

using zr::test::ConfigFile;
using zr::test::ReadFile;
using zr::test::StringResponse;
using zr::test::WriteFile;

// Makes the template folder before handing out its path, so a test can write a template there
// without relying on an earlier test to have created it.
std::string Templates() {
  const std::string& folder = ZRGlobalSmtp::GetInstance()->m_TemplateDirectory;
  zr::sys::MakeDirs(folder);
  return folder;
}

// Has no TearDown: a test that changes the users table or blocks its save has to put that back
// itself, as the tests below do where they turn modes off or remove what they made.
class ZRLibDynReplyForward : public ::testing::Test {
 protected:
  void SetUp() override { zr::test::StartWebLibrary(); }
};

TEST_F(ZRLibDynReplyForward, EveryRowOfTheMailboxIsSetAndAnOutsideChangeSurvivesTheSave) {
  StringResponse on;
  // The user name is matched without regard to case, and the template name saved below comes out
  // in lower case: "CAROL" gives carol_mailreply.template.
  EXPECT_EQ(SetReplyEnable(&on, "CAROL", 1), 1);
  EXPECT_EQ(zr::test::CountOf(on.body, "<tr><th>EMail: "), 3) << on.body;
  EXPECT_NE(on.body.find("<tr><th>Mailbox: carolbox</th></tr>"), std::string::npos);
  EXPECT_NE(on.body.find("Reply Mode is Now <b>Enabled</b>"), std::string::npos);
  std::string saved = ReadFile(ConfigFile("LocalUsers.txt"));
  EXPECT_EQ(zr::test::CountOf(saved, "|carol_mailreply.template|"), 3) << saved;
  // A save keeps the table it replaces under the .old name.
  EXPECT_TRUE(zr::sys::FileExists(ConfigFile("LocalUsers.txt.old")));
  StringResponse shown;
  EXPECT_EQ(ShowReplyEnable(&shown, "carol"), 1);
  EXPECT_EQ(shown.body, "1");

  // Another program adds a row after this process read the table: the
  // forward save keeps it.
  WriteFile(ConfigFile("LocalUsers.txt"), ReadFile(ConfigFile("LocalUsers.txt")) + "zed@example.test|zedbox|||0||\r\n");
  StringResponse forward;
  // The blanks around the address are cut before it is stored. The count below looks for the
  // address directly between two bars, so a stored blank would make it 0 instead of 3.
  EXPECT_EQ(SetForwardEmail(&forward, "carol", " out@example.test "), 1);
  EXPECT_NE(forward.body.find("<a href=\"mailto:out@example.test\">out@example.test</a>"), std::string::npos);
  saved = ReadFile(ConfigFile("LocalUsers.txt"));
  EXPECT_EQ(zr::test::CountOf(saved, "|out@example.test|"), 3) << saved;
  // Exactly one: 0 would mean the save wrote back the stale table, 2 that merging doubled the
  // outside row.
  EXPECT_EQ(zr::test::CountOf(saved, "zed@example.test|zedbox|"), 1) << saved;
  EXPECT_EQ(zr::test::CountOf(saved, "|carol_mailreply.template|"), 3) << saved;
  StringResponse address;
  EXPECT_EQ(ShowForwardEmail(&address, "carol"), 1);
  EXPECT_EQ(address.body, "out@example.test");

  StringResponse off;
  EXPECT_EQ(SetReplyEnable(&off, "carol", 0), 1);
  // An empty address is the way to switch forwarding off, so it must not fall under the address
  // check that refuses "x@" or "no-at.test".
  EXPECT_EQ(SetForwardEmail(&off, "carol", ""), 1);
  EXPECT_NE(off.body.find("Forward Mode is Now <b>Disabled</b>"), std::string::npos);
  saved = ReadFile(ConfigFile("LocalUsers.txt"));
  EXPECT_EQ(zr::test::CountOf(saved, "carol_mailreply"), 0) << saved;
  EXPECT_EQ(zr::test::CountOf(saved, "out@example.test"), 0) << saved;
  StringResponse none;
  ShowReplyEnable(&none, "carol");
  EXPECT_EQ(none.body, "0");
}

// The table cannot be written: neither page says the mode changed, each
// says why, and the file keeps what it had.
TEST_F(ZRLibDynReplyForward, ASaveThatFailedIsNeverShownAsDone) {
  std::string file = ConfigFile("LocalUsers.txt");
  std::string before = ReadFile(file);
  // A folder sitting on the .new name makes the save fail, since a file can neither be opened for
  // writing nor renamed over it. Unlike removed write permission, this also stops a process
  // running as root.
  ASSERT_EQ(mkdir((file + ".new").c_str(), 0700), 0);
  StringResponse forward, reply;
  EXPECT_EQ(SetForwardEmail(&forward, "carol", "out@example.test"), 0);
  EXPECT_EQ(SetReplyEnable(&reply, "carol", 1), 0);
  // Must go before the test ends, or later saves of this table would fail too. rmdir takes only an
  // empty folder, so it also shows that nothing was left inside.
  ASSERT_EQ(rmdir((file + ".new").c_str()), 0);
  for (const std::string& body : {forward.body, reply.body}) {
    EXPECT_EQ(body.find("is Now"), std::string::npos) << body;
    EXPECT_NE(body.find("<tr><th>Not Changed: Unable to Save Local Smtp Users</th></tr>"), std::string::npos)
        << body;
  }
  EXPECT_EQ(ReadFile(file), before);
}

TEST_F(ZRLibDynReplyForward, ReplyTextAndTheTemplateBuiltFromIt) {
  std::string folder = Templates();
  // The mark stands between blanks on its own line. That whole line, blanks and line end included,
  // gives way to the reply text, while <to/> stays as it is.
  WriteFile(folder + "/usermailreply.template", "From: <to/>\r\nSubject: away\r\n\r\n  <UserReply/>  \r\n-- \r\nsite\r\n");
  StringResponse set;
  // Runs of carriage returns before a line feed shrink to one: "\r\r\n" and "\r\r\r\n" both become
  // "\r\n" in the text file. The template built from it gets bare "\n" in the inserted lines only;
  // its own lines keep "\r\n".
  EXPECT_EQ(SetReplyMessage(&set, "Gina", "Away <b>now</b>\r\r\nback monday\r\r\r\n"), 1);
  EXPECT_EQ(ReadFile(folder + "/gina_mailreply.txt"), "Away <b>now</b>\r\nback monday\r\n");
  EXPECT_EQ(ReadFile(folder + "/gina_mailreply.template"),
            "From: <to/>\r\nSubject: away\r\n\r\nAway <b>now</b>\nback monday\n-- \r\nsite\r\n");
  EXPECT_NE(set.body.find("Reply File has been Set"), std::string::npos);
  // The files hold the markup as typed; escaping happens only on the way to the page.
  EXPECT_NE(set.body.find("Away &lt;b&gt;now&lt;/b&gt;\r<br/>\rback monday"), std::string::npos) << set.body;
  StringResponse shown;
  EXPECT_EQ(ShowReplyMessage(&shown, "gina"), 1);
  EXPECT_EQ(shown.body, "Away &lt;b&gt;now&lt;/b&gt;\r\nback monday\r\n");

  // A site template without the mark is the user's template as it stands.
  WriteFile(folder + "/usermailreply.template", "Subject: away\r\n\r\nfixed\r\n");
  EXPECT_EQ(SetReplyMessage(&set, "gina", "ignored"), 1);
  EXPECT_EQ(ReadFile(folder + "/gina_mailreply.template"), "Subject: away\r\n\r\nfixed\r\n");

  // A template name without a dot is no reply.
  ZRGenericHandlerContext context;
  ZRLocalUsersSmtp& users = ZRTableRegistry::Get<ZRLocalUsersSmtp>();
  int32_t row = users.FindI(&context, 1, "ginabox");
  ASSERT_GE(row, 0);
  // Column 2 holds the reply template's name. It is filled here, yet the mode reads as off, so a
  // test for a non-empty column would not be enough.
  users.SetByKey(&context, users.GetKey(&context, row, true), 2, "template", true);
  StringResponse flag;
  ShowReplyEnable(&flag, "gina");
  EXPECT_EQ(flag.body, "0");
}

TEST_F(ZRLibDynReplyForward, RefusalsAndAddressesThatAreNoAddress) {
  const struct {
    const char* user;
    const char* line;
  } refused[] = {
      {"", "<tr><td>User Not Defined</td></tr>"},
      {"nobody", "<tr><td>Pop3 User Not Found</td></tr>"},
      {"ivan", "<tr><td>Pop3 User Is Read Only</td></tr>"},
      {"alice", "<tr><td>Smtp User Not Found</td></tr>"},  // no address delivers to her mailbox
  };
  for (const auto& r : refused) {
    StringResponse a, b;
    EXPECT_EQ(ShowReplyEnable(&a, r.user), 0) << r.user;
    EXPECT_EQ(a.body, r.line);
    EXPECT_EQ(ShowForwardEmail(&b, r.user), 0) << r.user;
    EXPECT_EQ(b.body, r.line);
  }
  StringResponse bare;
  // This refusal is plain text, without the table row that the two calls above wrap around the
  // same words.
  EXPECT_EQ(SetReplyMessage(&bare, "", "x"), 0);
  EXPECT_EQ(bare.body, "User Not Defined");

  std::string before = ReadFile(ConfigFile("LocalUsers.txt"));
  // Each entry breaks one rule: a line break that would start another header, markup, two
  // addresses in one, no at sign, an empty domain, an empty label between dots, a quoted local
  // part.
  for (const char* bad : {"a@b.test\r\nBcc: x@y.test", "<script>@x.test", "two@a.test,b@c.test", "no-at.test",
                          "x@", "x@a..test", "\"q\"@a.test"}) {
    StringResponse r;
    EXPECT_EQ(SetForwardEmail(&r, "carol", bad), 0) << bad;
    EXPECT_EQ(r.body, "<tr><td>Forward Address Is Not Valid</td></tr>") << bad;
  }
  EXPECT_EQ(ReadFile(ConfigFile("LocalUsers.txt")), before);
  StringResponse tooLong;
  // 65537 characters, one more than 64 KiB, are refused whole rather than cut to fit.
  EXPECT_EQ(SetReplyMessage(&tooLong, "carol", std::string(64 * 1024 + 1, 'x').c_str()), 0);
}

}  // namespace
