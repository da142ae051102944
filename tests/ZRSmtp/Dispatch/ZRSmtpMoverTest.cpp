// Mover: where a message from 192.0.2.77 ends by the checks (a table of
// outcomes), the plug-in's three points, the user's automatic reply, the
// extra mover command, fresh store numbers in the INBOX, and files the mover
// must never take.
#include <gtest/gtest.h>

#include <array>

#include <arpa/inet.h>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>

#include "ZRDeliveryTestSupport.h"
#include "ZRDeniedKeywords.h"
#include "ZRDnsBL.h"
#include "ZRFriendKeywords.h"
#include "ZRInternicRanges.h"
#include "ZRMessageUid.h"
#include "ZRPlainTables.h"
#include "ZRSmtpMover.h"
#include "ZRTableResolver.h"

using namespace zrdelivery_test;

namespace {

const char kName[] = "20240101120000000000042.in";

// Answers the block list's query for 192.0.2.77 only.
class ListingResolver : public ZRTableResolver {
 public:
  uint32_t IPNumber(const char* name) override {
    return std::string(name ? name : "") == "77.2.0.192.bl.test" ? inet_addr("127.0.0.2") : 0;
  }
};

int g_calls[3];
// Plug-in points: true when "<message>.plugin-<point>" exists.
int Point(int which, const char* path) {
  ++g_calls[which];
  static const char* names[] = {"before", "spam", "after"};
  return Exists(std::string(path) + ".plugin-" + names[which]) ? 1 : 0;
}
int Before(const char* path) { return Point(0, path); }
int During(const char* path) { return Point(1, path); }
int After(const char* path) { return Point(2, path); }

class ZRSmtpMoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Install({}, "bob@localdomain|bob|||0|\r\nsafe@localdomain|safe|||1|\r\n");
    ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
    m_Bound = {smtp.m_pDllCheckSpamBefore, smtp.m_pDllCheckSpam, smtp.m_pDllCheckSpamAfter};
    smtp.m_pDllCheckSpamBefore = &Before;
    smtp.m_pDllCheckSpam = &During;
    smtp.m_pDllCheckSpamAfter = &After;
    ZRSetTableResolver(&m_Resolver);
    ZRDnsBL::ForgetAnswers();
  }
  void TearDown() override {
    ZRSetTableResolver(nullptr);
    // The settings object outlives the test: the plug-in points go back
    // to what was bound, or a later test would run with the stand-ins.
    ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
    smtp.m_pDllCheckSpamBefore = m_Bound[0];
    smtp.m_pDllCheckSpam = m_Bound[1];
    smtp.m_pDllCheckSpamAfter = m_Bound[2];
  }
  std::array<decltype(ZRGlobalSmtp::m_pDllCheckSpam), 3> m_Bound{};
  std::string Drop(const std::string& mailbox, const std::string& text, const std::string& root = "Mails") {
    return Put(Folder(root + "/" + mailbox + "/") + kName, text);
  }
  // One message through the mover; one that waited for an answer asked on
  // a thread of its own (the block lists', the anti-spam command's) goes
  // on once it came.
  void Move(const std::string& path) {
    ZRSmtpMover mover(-1, "ZRSmtpServer", nullptr, false);
    ZREvent& wake = ZRGlobalSmtp::GetInstance()->m_EventMover;
    auto waits = [] {
      std::string log = zrsmtp_test::DailyLog();
      return Count(log, "Waits for the Black Lists' Answer") + Count(log, "Waits for the Anti-Spam Command");
    };
    for (int round = 0; round < 3; ++round) {
      wake.Reset("test", __LINE__);
      size_t waited = waits();
      mover.MoveOneFile(path);
      if (waits() == waited) return;
      ASSERT_TRUE(wake.Lock("test", __LINE__, 10000));
    }
  }
  void Range(const char* action) {
    ZRGenericHandlerContext context;
    std::string until = std::to_string(zr::sys::Now() + 3600);
    ZRTableRegistry::Get<ZRInternicRanges>().Add(
        &context, {"Org", "ID", "whois.test", "192.0.2.0", "192.0.2.255", "abuse@org.test", "", "US", "0", action,
                   until.c_str()},
        false);
  }
  // The one message of a store folder.
  std::string Only(const std::string& folder) {
    std::vector<std::string> m = Messages(Folder("Pop3Mail/" + folder));
    return m.size() == 1 ? zr::test::ReadFile(Folder("Pop3Mail/" + folder + "/") + m[0]) : "<" +
                                                                                         std::to_string(m.size()) + " messages>";
  }
  ListingResolver m_Resolver;
  ZRGenericHandlerContext m_Context;
};

TEST_F(ZRSmtpMoverTest, OutcomesOfTheChecks) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  std::string sa = Script("spamc",
                          "if grep -q SPAM-MARKER; then echo 'X-Spam-Status: Yes'; else echo 'X-Spam-Status: No'; fi\n"
                          "echo\n");
  std::string wrapper = Script("OvaSACMD.sh", "\"$1\" < \"$2\" > \"$3\"\n");
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* source;
    const char* body;
    const char* mailbox;
    const char* folder;
    const char* header;  // a line the delivered file holds
  };
  auto keyword = [] {
    ZRGenericHandlerContext c;
    ZRTableRegistry::Get<ZRDeniedKeywords>().Add(&c, {"cheap pills", "I"}, false);
  };
  const Case cases[] = {
      {"banned range", [&] { Range("B"); }, "192.0.2.77", "x\r\n", "bob", "BANNED/INBOX", nullptr},
      {"denied keyword", keyword, "192.0.2.77", "Buy cheap pills now\r\n", "bob", "SPAM/INBOX",
       "X-Ova-Reject-Reason: Keyword\r\n"},
      {"block list",
       [&] {
         smtp.m_CheckEmailDnsBL = 1;
         ZRGenericHandlerContext c;
         ZRTableRegistry::Get<ZRDnsBL>().Add(&c, {"bl.test", "R", "127.0.0.2", "0", "5", "N"}, false);
       },
       "192.0.2.77", "x\r\n", "bob", "SPAM/INBOX", "X-Ova-Reject-Reason: IP [192.0.2.77] in DNSBL (bl.test)\r\n"},
      {"spam range", [&] { Range("S"); }, "192.0.2.77", "x\r\n", "bob", "SPAM/INBOX",
       "X-Ova-Spam-Range: IP=(192.0.2.77)\r\n"},
      {"anti-spam command",
       [&] {
         smtp.m_AntiSpamCommand = wrapper;
         smtp.m_SpamAssassinCommand = sa;
       },
       "192.0.2.77", "SPAM-MARKER\r\n", "bob", "SPAMSA/INBOX", nullptr},
      {"no spam checks for NSC", [&] { Range("B"); }, "192.0.2.77", "x\r\n", "safe", "safe/INBOX", nullptr},
      {"friend keyword", [&] {
         keyword();
         Range("S");
         ZRGenericHandlerContext c;
         ZRTableRegistry::Get<ZRFriendKeywords>().Add(&c, "*my friend*", false);
       },
       "192.0.2.77", "my friend sells cheap pills\r\n", "bob", "bob/INBOX", nullptr},
      {"private source", [&] {
         keyword();
         Range("B");
       },
       "10.1.2.3", "cheap pills\r\n", "bob", "bob/INBOX", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case from clean tables and folders.
    for (ZRAbstractHandler* t :
         {static_cast<ZRAbstractHandler*>(&ZRTableRegistry::Get<ZRInternicRanges>()),
          static_cast<ZRAbstractHandler*>(&ZRTableRegistry::Get<ZRDeniedKeywords>()),
          static_cast<ZRAbstractHandler*>(&ZRTableRegistry::Get<ZRFriendKeywords>()),
          static_cast<ZRAbstractHandler*>(&ZRTableRegistry::Get<ZRDnsBL>()),
          static_cast<ZRAbstractHandler*>(&ZRTableRegistry::Get<ZRSpammersAddress>())})
      t->InitRows(&m_Context, 0);
    smtp.m_CheckEmailDnsBL = 0;
    smtp.m_SpamAssassinCommand.clear();
    zr::test::Run({"/bin/rm", "-rf", Folder("Pop3Mail"), Folder("Mails")});
    for (int& n : g_calls) n = 0;
    c.setup();

    std::string text = Message(c.source, "", c.body);
    std::string path = Drop(c.mailbox, text);
    Move(path);
    EXPECT_FALSE(Exists(path));
    std::string delivered = Only(c.folder);
    if (c.header)
      EXPECT_NE(delivered.find(c.header), std::string::npos) << delivered;
    else
      EXPECT_EQ(delivered, text);
    // The mailbox's INBOX exists whatever the outcome.
    EXPECT_TRUE(Exists(Folder("Pop3Mail/") + c.mailbox + "/INBOX"));
    bool delivered_to_inbox = std::string(c.folder).find("/INBOX") != std::string::npos &&
                              std::string(c.folder).rfind(c.mailbox, 0) == 0;
    EXPECT_EQ(g_calls[2], delivered_to_inbox ? 1 : 0);  // the last point runs for every delivery
  }
}

TEST_F(ZRSmtpMoverTest, SpammerCountersOfBannedAndListedSources) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  auto& spammers = ZRTableRegistry::Get<ZRSpammersAddress>();
  // A banned source already known: +2 with "Store Spammer Addresses", +1 without.
  spammers.Add(&m_Context, {"192.0.2.77", "5"}, false);
  Range("B");
  Move(Drop("bob", Message()));
  EXPECT_EQ(spammers.GetInt(&m_Context, spammers.FindI(&m_Context, 0, "192.0.2.77"), 1), 7);
  smtp.m_StoreSpammerAddresses = 0;
  Move(Drop("bob", Message()));
  EXPECT_EQ(spammers.GetInt(&m_Context, spammers.FindI(&m_Context, 0, "192.0.2.77"), 1), 8);
  EXPECT_EQ(Messages(Folder("Pop3Mail/BANNED/INBOX")).size(), 2u);

  // A listed source without a row: the row is made with 1, then 2; without
  // the header switch the message is moved as it is.
  ZRTableRegistry::Get<ZRInternicRanges>().InitRows(&m_Context, 0);
  spammers.InitRows(&m_Context, 0);
  smtp.m_StoreSpammerAddresses = 1;
  smtp.m_CheckEmailDnsBL = 1;
  smtp.m_AddExtraSpamHeaders = 0;
  ZRTableRegistry::Get<ZRDnsBL>().Add(&m_Context, {"bl.test", "R", "127.0.0.2", "0", "5", "N"}, false);
  Move(Drop("bob", Message()));
  EXPECT_EQ(spammers.GetInt(&m_Context, spammers.FindI(&m_Context, 0, "192.0.2.77"), 1), 1);
  Move(Drop("bob", Message()));
  EXPECT_EQ(spammers.GetInt(&m_Context, spammers.FindI(&m_Context, 0, "192.0.2.77"), 1), 2);
  for (const std::string& n : Messages(Folder("Pop3Mail/SPAM/INBOX")))
    EXPECT_EQ(zr::test::ReadFile(Folder("Pop3Mail/SPAM/INBOX/") + n), Message());
  EXPECT_NE(zr::test::ReadFile(zrsmtp_test::ConfigFolder() + "/SpammersAddresses.txt").find("192.0.2.77"),
            std::string::npos);
}

TEST_F(ZRSmtpMoverTest, APlugInPointThatTakesTheMessageKeepsTheFile) {
  for (const char* point : {"before", "spam", "after"}) {
    SCOPED_TRACE(point);
    std::string path = Drop("bob", Message());
    Put(path + ".plugin-" + point, "");
    Move(path);
    EXPECT_TRUE(Exists(path));
    EXPECT_TRUE(Messages(Folder("Pop3Mail/bob/INBOX")).empty());
    std::remove((path + ".plugin-" + point).c_str());
    std::remove(path.c_str());
  }
  // Without a mark the message goes; each point ran once more.
  for (int& n : g_calls) n = 0;
  Move(Drop("bob", Message()));
  EXPECT_EQ(Messages(Folder("Pop3Mail/bob/INBOX")).size(), 1u);
  EXPECT_EQ(g_calls[0], 1);
  EXPECT_EQ(g_calls[1], 1);
  EXPECT_EQ(g_calls[2], 1);
}

TEST_F(ZRSmtpMoverTest, DeliveryReplyAndExtraCommand) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  SetRows<ZRLocalUsersSmtp>("LocalUsers.txt", "bob@localdomain|Bob|autoreply.template||0|\r\n");
  Put(Folder("Template/autoreply.template"), "Subject: Away\r\n\r\nI am away.\r\n");
  std::string log = zr::test::MakeTempDir("args") + "/args.log";
  smtp.m_ExtraMoverCommand = Script("record-args.sh", "echo \"$PWD|$1|$2|$#\" >> " + log + "\n");
  // An INBOX spelled otherwise exists already: the mailbox resolves to it.
  zr::sys::MakeDirs(Folder("Pop3Mail/bob/INBOX"));
  Put(Folder("Pop3Mail/bob/INBOX/20240101120000000000999.in_s"), "old\r\n");

  Move(Drop("Bob", Message()));
  std::vector<std::string> inbox = Messages(Folder("Pop3Mail/bob/INBOX"));
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_GT(ZRMessageUid(inbox[1].c_str()), 999);
  EXPECT_EQ(inbox[1].size(), 26u);  // 23 digits and ".in"
  EXPECT_FALSE(Exists(Folder("Pop3Mail/Bob")));
  EXPECT_EQ(zr::test::ReadFile(log), Folder("Pop3Mail/bob/INBOX") + "|" + inbox[1] + "|MOVE|2\n");
  // The automatic reply is queued for the sender; an automatic message gets none.
  std::vector<std::string> queued;
  for (const std::string& n : Names(Folder("Received")))
    if (n.find(".rcpt") != std::string::npos) queued.push_back(n);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(zr::test::ReadFile(Folder("Received/") + queued[0]).find(">sender@remote.test"), std::string::npos);
  Move(Drop("Bob", Message("192.0.2.77", "X-Ova-Automatic: yes\r\n")));
  EXPECT_EQ(Messages(Folder("Pop3Mail/bob/INBOX")).size(), 3u);
  EXPECT_NE(zrsmtp_test::DailyLog().find("MOV: Will not Reply to Mail"), std::string::npos);
}

// RFC 3834: an automatic reply goes only where it may, to the envelope
// sender (never the header's From), from the null sender, marked
// "Auto-Submitted: auto-replied", at most once per sender in the period.
TEST_F(ZRSmtpMoverTest, AutomaticRepliesFollowRfc3834) {
  SetRows<ZRLocalUsersSmtp>("LocalUsers.txt", "bob@localdomain|bob|autoreply.template||0|\r\n");
  Put(Folder("Template/autoreply.template"), "Subject: Away\r\n\r\nI am away.\r\n");
  // The replies queued so far: recipients file text by name.
  auto replies = [this] {
    std::map<std::string, std::string> out;
    for (const std::string& n : Names(Folder("Received")))
      if (n.find(".rcpt") != std::string::npos) out[n] = zr::test::ReadFile(Folder("Received/") + n);
    return out;
  };
  struct Case {
    const char* what;
    std::string returnPath;  // the envelope sender, as the server stored it
    std::string header;      // fields after From
    const char* replyTo;     // where the one reply goes; null: none
  } cases[] = {
      {"a person's message", "<anna@remote.test>", "", "anna@remote.test"},
      {"forged From: the envelope sender hears", "<real@remote.test>", "", "real@remote.test"},
      {"Auto-Submitted: no", "<no@remote.test>", "Auto-Submitted: no\r\n", "no@remote.test"},
      {"Auto-Submitted: auto-replied", "<ar@remote.test>", "Auto-Submitted: auto-replied\r\n", nullptr},
      {"Auto-Submitted: auto-generated", "<ag@remote.test>", "Auto-Submitted: auto-generated (x)\r\n", nullptr},
      {"Precedence: bulk", "<pb@remote.test>", "Precedence: bulk\r\n", nullptr},
      {"Precedence: list", "<pl@remote.test>", "Precedence: List\r\n", nullptr},
      {"Precedence: junk", "<pj@remote.test>", "Precedence: junk\r\n", nullptr},
      {"List-Id", "<li@remote.test>", "List-Id: <talk.lists.test>\r\n", nullptr},
      {"List-Unsubscribe", "<lu@remote.test>", "List-Unsubscribe: <mailto:x@lists.test>\r\n", nullptr},
      {"null sender", "<>", "", nullptr},
      {"no envelope sender at all", "", "", nullptr},
      {"MAILER-DAEMON", "<MAILER-DAEMON@remote.test>", "", nullptr},
      {"owner- of a list", "<owner-talk@lists.test>", "", nullptr},
      {"-request of a list", "<talk-request@lists.test>", "", nullptr},
      {"the same sender again", "<anna@remote.test>", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> before = replies();
    std::string text = (c.returnPath.empty() ? "" : "Return-Path: " + c.returnPath + "\r\n") +
                       "Received: from client.test ([10.1.2.3]) by localdomain\r\n"
                       "From: Victim <victim@example.net>\r\nTo: bob@localdomain\r\nSubject: test\r\n" +
                       c.header + "\r\nHello.\r\n";
    Move(Drop("bob", text));
    std::map<std::string, std::string> after = replies();
    std::vector<std::string> added;
    for (const auto& [name, rcpt] : after)
      if (!before.count(name)) added.push_back(name);
    if (!c.replyTo) {
      EXPECT_TRUE(added.empty()) << after[added.empty() ? "" : added[0]];
      continue;
    }
    ASSERT_EQ(added.size(), 1u);
    // From the null sender, to the envelope sender alone.
    EXPECT_EQ(after[added[0]], std::string("<\r\n>") + c.replyTo + "\r\n");
    std::string reply = zr::test::ReadFile(Folder("Received/") + added[0].substr(0, added[0].find(".rcpt")) + ".in");
    EXPECT_NE(reply.find("Auto-Submitted: auto-replied\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("victim@example.net"), std::string::npos) << reply;
  }
  // Every message was delivered.
  EXPECT_EQ(Messages(Folder("Pop3Mail/bob/INBOX")).size(), std::size(cases));
}

TEST_F(ZRSmtpMoverTest, UnknownRecipientsGetOneNoticeOnlyForADeliveredMessage) {
  Put(Folder("Template/rcpterror.template"), "Subject: Unknown\r\n\r\n<rcpt/>: <error/>\r\n");
  auto queued = [] {
    std::vector<std::string> out;
    for (const std::string& n : Names(Folder("Received")))
      if (n.find(".rcpt") != std::string::npos) out.push_back(zr::test::ReadFile(Folder("Received/") + n));
    return out;
  };
  // The dispatcher's note beside the postmaster's copy: one notice naming
  // both, and the note goes.
  std::string copy = Drop("POSTMASTER", Message());
  Put(Folder("Mails/POSTMASTER/.") + kName + ".unknown", "sender@remote.test\nx@localdomain\ny@localdomain\n");
  Move(copy);
  std::vector<std::string> notices = queued();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "<\r\n>sender@remote.test\r\n");
  std::vector<std::string> names = Names(Folder("Received"));
  std::string text;
  for (const std::string& n : names)
    if (n.ends_with(".in")) text = zr::test::ReadFile(Folder("Received/") + n);
  EXPECT_NE(text.find("x@localdomain, y@localdomain: Destination E/Mail Address Not known"), std::string::npos) << text;
  EXPECT_EQ(Names(Folder("Mails/POSTMASTER")), std::vector<std::string>{});
  // Judged spam (a spam range): no notice, and the note goes all the same.
  Range("S");
  copy = Drop("POSTMASTER", Message());
  Put(Folder("Mails/POSTMASTER/.") + kName + ".unknown", "sender@remote.test\nz@localdomain\n");
  Move(copy);
  EXPECT_EQ(queued().size(), 1u);
  EXPECT_EQ(Messages(Folder("Pop3Mail/SPAM/INBOX")).size(), 1u);
  EXPECT_EQ(Names(Folder("Mails/POSTMASTER")), std::vector<std::string>{});
}

TEST_F(ZRSmtpMoverTest, ReceiptsOnlyForCopiesDeliveredFromMails) {
  Put(Folder("Template/returnreceipt.template"), "Subject: Receipt\r\n\r\nFOR <rcpt/>: <error/>\r\n");
  auto receipts = [] {
    std::vector<std::string> out;
    for (const std::string& n : Names(Folder("Received")))
      if (n.ends_with(".in")) out.push_back(zr::test::ReadFile(Folder("Received/") + n));
    return out;
  };
  auto pass = [] {
    ZRSmtpMover mover(-1, "ZRSmtpServer", nullptr, false);
    mover.ExecutionLoop();
  };
  // Delivered: one receipt per recipient the dispatcher's note names.
  Drop("bob", Message());
  Put(Folder("Mails/bob/.") + kName + ".receipt", "sender@remote.test\nbob@localdomain\nrobert@localdomain\n");
  pass();
  std::vector<std::string> sent = receipts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE((sent[0] + sent[1]).find("FOR robert@localdomain: Delivered to the mailbox of robert@localdomain"),
            std::string::npos);
  EXPECT_EQ(Names(Folder("Mails/bob")), std::vector<std::string>{});
  // Judged spam: none, and the note goes all the same.
  Range("S");
  Drop("bob", Message());
  Put(Folder("Mails/bob/.") + kName + ".receipt", "sender@remote.test\nbob@localdomain\n");
  pass();
  EXPECT_EQ(receipts().size(), 2u);
  EXPECT_EQ(Names(Folder("Mails/bob")), std::vector<std::string>{});
  // A fetched message asks for nothing, whatever lies beside it.
  Drop("bob", Message("10.0.0.1"), "Pop3External");
  Put(Folder("Pop3External/bob/.") + kName + ".receipt", "sender@remote.test\nbob@localdomain\n");
  pass();
  EXPECT_EQ(receipts().size(), 2u);
  EXPECT_EQ(Messages(Folder("Pop3Mail/bob/INBOX")).size(), 2u);
}

TEST_F(ZRSmtpMoverTest, ACopyFiledByARecipientsRuleGoesIntoThatFolderOfItsMailbox) {
  // Mails/<mailbox>/<folder>/N.in: the mailbox's folder, never a mailbox
  // named like the folder; a folder name that would leave the mailbox is
  // never used.
  Move(Put(Folder("Mails/bob/Filed/Old/") + kName, Message()));
  EXPECT_EQ(Messages(Folder("Pop3Mail/bob/Filed/Old")).size(), 1u);
  EXPECT_FALSE(Exists(Folder("Pop3Mail/Filed")));
  EXPECT_FALSE(Exists(Folder("Pop3Mail/Old")));
  EXPECT_TRUE(Messages(Folder("Pop3Mail/bob/INBOX")).empty());
  std::string unsafe = Put(Folder("Mails/bob/.hidden/") + kName, Message());
  Move(unsafe);
  EXPECT_TRUE(Exists(unsafe));
  EXPECT_FALSE(Exists(Folder("Pop3Mail/bob/.hidden")));
}

TEST_F(ZRSmtpMoverTest, FilesTheMoverNeverTakes) {
  std::string loose = Put(Folder("Mails/") + kName, Message());
  std::string hidden = Put(Folder("Mails/bob/.") + kName + ".123.part", Message());
  std::string external = Drop("bob", Message(), "Pop3External");
  ZRSmtpMover mover(-1, "ZRSmtpServer", nullptr, false);
  mover.ExecutionLoop();
  EXPECT_TRUE(Exists(loose));
  EXPECT_TRUE(Exists(hidden));
  EXPECT_FALSE(Exists(external));
  EXPECT_EQ(Messages(Folder("Pop3Mail/bob/INBOX")).size(), 1u);
  // An unsafe mailbox folder name is never used.
  Move(Put(Folder("Mails/.x/") + kName, Message()));
  EXPECT_FALSE(Exists(Folder("Pop3Mail/.x")));
}

}  // namespace
