// Dispatcher: the results file line for every kind of recipients-file line,
// local copies, foreign queues, the finished set in SmtpDone, the
// postmaster's answer (none for an automatic message), a missing message,
// a domain that would leave the spool, and a recipients file that cannot
// leave Received.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ZRDeliveryTestSupport.h"
#include "ZRPlainTables.h"
#include "ZRPostmasterNotice.h"
#include "ZRSmtpDispatcher.h"

using namespace zrdelivery_test;

namespace {

const char kStem[] = "20240101120000000000042";

class ZRSmtpDispatcherTest : public ::testing::Test {
 protected:
  void Drop(const std::string& rcpt, const std::string& message) {
    if (!message.empty()) Put(Folder("Received/") + kStem + ".in", message);
    Put(Folder("Received/") + kStem + ".rcpt", rcpt);
  }
  void Dispatch() {
    ZRSmtpDispatcher dispatcher(-1, "ZRSmtpServer", nullptr, false);
    dispatcher.ExecutionLoop();
  }
  // The queued pairs of the automatic mails (the postmaster's answers).
  std::vector<std::string> Answers() {
    std::vector<std::string> out;
    for (const std::string& n : Names(Folder("Received"))) {
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".rcpt") == 0) out.push_back(n);
    }
    return out;
  }
};

TEST_F(ZRSmtpDispatcherTest, EveryLineKindAndWhereTheMessageGoes) {
  Install({{"Archive Mails", "0"}}, "bob@localdomain|bob|||0|\r\n");
  Put(Folder("Template/rcpterror.template"), "Subject: Unknown <rcpt/>\r\n\r\n<error/>\r\n");
  Drop("<s@remote.test\r\n>bob@localdomain\r\n>nobody@localdomain\r\n>x@foreign.test\r\n>noat\r\n"
       "*spam@remote.test\r\n?junk\r\n+BOB@localdomain\r\n",
       Message());
  ZRGlobalSmtp::GetInstance()->m_EventMailer.Reset("test", __LINE__);
  Dispatch();

  std::string done = Folder("SmtpDone/") + kStem;
  EXPECT_EQ(zr::test::ReadFile(done + "_i.rcpt.sent"),
            "<s@remote.test\r\n>bob@localdomain\r\n>nobody@localdomain\r\n&x@foreign.test [Sent To Domain]\r\n"
            "!noat [Invalid User Syntax]\r\n*spam@remote.test [Spam]\r\n#junk [Unknown]\r\n>BOB@localdomain\r\n");
  EXPECT_NE(zr::test::ReadFile(done + "_o.rcpt.sent").find(">x@foreign.test"), std::string::npos);
  EXPECT_EQ(zr::test::ReadFile(done + ".in.sent"), Message());
  // One copy per mailbox, the unknown user's with the postmaster, and
  // beside it the note of the sender's one notice (the mover sends it).
  EXPECT_EQ(Names(Folder("Mails/bob")), std::vector<std::string>{std::string(kStem) + ".in"});
  EXPECT_EQ(Names(Folder("Mails/POSTMASTER")),
            (std::vector<std::string>{"." + std::string(kStem) + ".in.unknown", std::string(kStem) + ".in"}));
  EXPECT_EQ(zr::test::ReadFile(Folder("Mails/POSTMASTER/.") + kStem + ".in.unknown"),
            "s@remote.test\nnobody@localdomain\n");
  EXPECT_EQ(zr::test::ReadFile(Folder("Domains/foreign.test/") + kStem + ".rcpt"),
            "<s@remote.test\r\n>x@foreign.test\r\n");
  EXPECT_EQ(zr::test::ReadFile(Folder("Domains/foreign.test/") + kStem + ".in"), Message());
  // Nothing of the set is left in Received.
  EXPECT_TRUE(Answers().empty());
  EXPECT_TRUE(ZRGlobalSmtp::GetInstance()->m_EventMailer.IsSet());
  EXPECT_FALSE(Exists(Folder("Received/") + kStem + ".in"));
  EXPECT_FALSE(Exists(Folder("Received/") + kStem + ".rcpi"));
}

TEST_F(ZRSmtpDispatcherTest, AutomaticMessagesGetNoPostmasterAnswer) {
  Install();
  Put(Folder("Template/rcpterror.template"), "Subject: Unknown\r\n\r\n<error/>\r\n");
  Drop("<s@remote.test\r\n>nobody@localdomain\r\n", Message("192.0.2.77", "X-Ova-Automatic: yes\r\n"));
  Dispatch();
  EXPECT_TRUE(Answers().empty());
  // The copy, and no note of a notice.
  EXPECT_EQ(Names(Folder("Mails/POSTMASTER")).size(), 1u);
  EXPECT_TRUE(Exists(Folder("SmtpDone/") + kStem + "_i.rcpt"));
}

TEST_F(ZRSmtpDispatcherTest, OnlyASenderTheServerKnowsHearsOfUnknownRecipients) {
  // The session's trace lines tell how the client came: authenticated
  // ("with ESMTPA", "ESMTPSA"), from an allowed host, or neither (its
  // sender is its own unchecked text: no notice, the postmaster's copy
  // alone). A message without them was composed here.
  auto trace = [](const char* address, const char* protocol) {
    return std::string("Return-Path: <s@remote.test>\r\nReceived: from helo.test [1.2.3.4] (unknown [") + address +
           "])\r\n\tby mx.localdomain with " + protocol + " id " + kStem + "\r\n\t; Mon, 1 Jan 2024 12:00:00 +0000\r\n";
  };
  struct Case {
    std::string head;
    bool noted;
  } cases[] = {
      {trace("192.0.2.77", "ESMTP"), false},
      {trace("192.0.2.77", "ESMTPS"), false},
      {trace("192.0.2.77", "SMTP"), false},
      {trace("192.0.2.77", "ESMTPA"), true},
      {trace("192.0.2.77", "ESMTPSA"), true},
      {trace("192.0.2.9", "ESMTP"), true},  // an allowed host
      {"", true},                            // composed here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    Install({}, "");
    SetRows<ZRHostsAllowed>("HostsAllowed.txt", "192.0.2.9|\r\n");
    Put(Folder("Template/rcpterror.template"), "Subject: Unknown\r\n\r\n<rcpt/>\r\n");
    for (const std::string& n : Names(Folder("Mails/POSTMASTER")))
      std::remove((Folder("Mails/POSTMASTER/") + n).c_str());
    for (const std::string& n : Names(Folder("SmtpDone"))) std::remove((Folder("SmtpDone/") + n).c_str());
    Drop("<s@remote.test\r\n>nobody@localdomain\r\n", c.head + "From: s@remote.test\r\nSubject: x\r\n\r\nx\r\n");
    Dispatch();
    EXPECT_TRUE(Exists(Folder("Mails/POSTMASTER/") + kStem + ".in"));
    EXPECT_EQ(Exists(Folder("Mails/POSTMASTER/.") + kStem + ".in.unknown"), c.noted);
  }
}

TEST_F(ZRSmtpDispatcherTest, TheNoteIsOnDiskBeforeTheExtraCommandSeesTheCopy) {
  // The extra command runs on each copy as it appears; the mover may take
  // a copy at that moment: the note must already stand beside it.
  std::string seen = zr::test::MakeTempDir("seen") + "/seen.txt";
  std::string command = Script("extra.sh", "if [ -e \"$(dirname \"$1\")/.$(basename \"$1\").unknown\" ]; then echo noted >> '" +
                                               seen + "'; else echo missing >> '" + seen + "'; fi\n");
  Install({{"Extra Dispatcher Command", command}, {"Extra Dispatcher Command By Path", "1"}}, "");
  Put(Folder("Template/rcpterror.template"), "Subject: Unknown\r\n\r\n<rcpt/>\r\n");
  Drop("<s@remote.test\r\n>nobody@localdomain\r\n>other@localdomain\r\n", Message());
  Dispatch();
  EXPECT_EQ(zr::test::ReadFile(seen), "noted\nnoted\n");
  EXPECT_EQ(zr::test::ReadFile(Folder("Mails/POSTMASTER/.") + kStem + ".in.unknown"),
            "s@remote.test\nnobody@localdomain\nother@localdomain\n");
}

TEST_F(ZRSmtpDispatcherTest, AReceiptRequestGoesOnForEveryRecipientButAnUnknownUser) {
  // The extra command sees each copy as it appears: the receipt's note
  // stands beside it already.
  std::string seen = zr::test::MakeTempDir("seen") + "/seen.txt";
  std::string command = Script("extra.sh", "if [ -e \"$(dirname \"$1\")/.$(basename \"$1\").receipt\" ]; then echo noted >> '" +
                                               seen + "'; else echo none >> '" + seen + "'; fi\n");
  Install({{"Extra Dispatcher Command", command}, {"Extra Dispatcher Command By Path", "1"}},
          "bob@localdomain|bob|||0|\r\nrobert@localdomain|bob|||0|\r\n");
  Put(Folder("Template/rcpterror.template"), "Subject: Unknown\r\n\r\n<rcpt/>\r\n");
  // The field in the text asks for nothing; the envelope's line does.
  Drop("<s@remote.test\r\n>bob@localdomain\r\n>robert@localdomain\r\n>nobody@localdomain\r\n>x@foreign.test\r\n"
       ">y@foreign.test\r\n^s@remote.test\r\n",
       Message("192.0.2.77", "X-Ova-Smtp-Receipt: other@remote.test\r\n"));
  Dispatch();
  EXPECT_EQ(zr::test::ReadFile(seen), "noted\nnoted\nnone\n");
  EXPECT_EQ(zr::test::ReadFile(Folder("Mails/bob/.") + kStem + ".in.receipt"),
            "s@remote.test\nbob@localdomain\nrobert@localdomain\n");
  // The postmaster's copy of an unknown user's mail is no delivery.
  EXPECT_FALSE(Exists(Folder("Mails/POSTMASTER/.") + kStem + ".in.receipt"));
  EXPECT_EQ(zr::test::ReadFile(Folder("Domains/foreign.test/") + kStem + ".rcpt"),
            "<s@remote.test\r\n^s@remote.test\r\n>x@foreign.test\r\n>y@foreign.test\r\n");
  // The results record it without asking again (a copy queued from them
  // for the transfer domain asks for nothing).
  std::string results = zr::test::ReadFile(Folder("SmtpDone/") + kStem + "_i.rcpt");
  EXPECT_NE(results.find("#s@remote.test [Receipt]\r\n"), std::string::npos) << results;
  EXPECT_EQ(results.find('^'), std::string::npos) << results;
}

TEST_F(ZRSmtpDispatcherTest, NoRequestInTheEnvelopeNoNote) {
  Install({}, "bob@localdomain|bob|||0|\r\n");
  Drop("<s@remote.test\r\n>bob@localdomain\r\n>x@foreign.test\r\n",
       Message("192.0.2.77", "X-Ova-Smtp-Receipt: s@remote.test\r\nReturn-Receipt-To: s@remote.test\r\n"));
  Dispatch();
  EXPECT_FALSE(Exists(Folder("Mails/bob/.") + kStem + ".in.receipt"));
  EXPECT_EQ(zr::test::ReadFile(Folder("Domains/foreign.test/") + kStem + ".rcpt"), "<s@remote.test\r\n>x@foreign.test\r\n");
}

TEST(ZRPostmasterNoticeFold, LinesStayShortAndKeepEveryAddressWhole) {
  std::vector<std::string> addresses;
  for (int i = 0; i < 50; ++i) addresses.push_back("nobody" + std::to_string(i) + "@localdomain");
  addresses.push_back(std::string(100, 'x') + "@localdomain");  // longer than a line: alone on its own
  std::string folded = zrnotice::FoldAddresses(addresses, 16);
  std::string joined;
  size_t start = 0, first = 16;
  while (start <= folded.size()) {
    size_t end = folded.find("\r\n", start);
    std::string line = folded.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Only the one address longer than a line stands past the width, alone.
    if (line.find(std::string(100, 'x')) == std::string::npos) {
      EXPECT_LE(first + line.size(), zrnotice::kFoldWidth) << line;
    } else {
      EXPECT_EQ(line.find(", "), std::string::npos) << line;
    }
    if (start > 0) {
      ASSERT_EQ(line.compare(0, 4, "    "), 0) << line;
      line = " " + line.substr(4);
    }
    joined += line;
    first = 0;
    if (end == std::string::npos) break;
    start = end + 2;
  }
  std::string expected;
  for (const std::string& a : addresses) expected += (expected.empty() ? "" : ", ") + a;
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(zrnotice::FoldAddresses({"a@b"}, 16), "a@b");
}

TEST_F(ZRSmtpDispatcherTest, AMissingMessageAndADomainOutsideTheSpool) {
  Install({}, "bob@localdomain|bob|||0|\r\n");
  Drop("<s@remote.test\r\n>bob@localdomain\r\n>x@../etc\r\n>y@[192.0.2.1]\r\n", "");
  Dispatch();
  EXPECT_EQ(zr::test::ReadFile(Folder("SmtpDone/") + kStem + "_i.rcpt"),
            "<s@remote.test\r\n>bob@localdomain\r\n!x@../etc [Invalid User Syntax]\r\n"
            "&y@[192.0.2.1] [Sent To Domain]\r\n");
  EXPECT_TRUE(Names(Folder("Mails/bob")).empty());
  EXPECT_FALSE(Exists(Folder("etc")));
  for (const std::string& n : Names(Folder("Domains"))) EXPECT_EQ(n.find(".."), std::string::npos) << n;
  std::string log = zrsmtp_test::DailyLog();
  EXPECT_NE(log.find(std::string("DSP: Unable to move file ") + Folder("Received/") + kStem + ".in"), std::string::npos);
}

TEST_F(ZRSmtpDispatcherTest, ARecipientsFileThatCannotLeaveIsSetAside) {
  Install({}, "bob@localdomain|bob|||0|\r\n");
  Drop("<s@remote.test\r\n>bob@localdomain\r\n", Message());
  // The finished names are taken in SmtpDone: the moves fail.
  Put(Folder("SmtpDone/") + kStem + "_o.rcpt", "old\r\n");
  Put(Folder("SmtpDone/") + kStem + "_i.rcpt", "old\r\n");
  Dispatch();
  EXPECT_FALSE(Exists(Folder("Received/") + kStem + ".rcpt"));
  EXPECT_TRUE(Exists(Folder("Received/") + kStem + ".rcpt.err"));
  // A second pass dispatches nothing again.
  ASSERT_EQ(std::remove((Folder("Mails/bob/") + kStem + ".in").c_str()), 0);
  Dispatch();
  EXPECT_TRUE(Names(Folder("Mails/bob")).empty());
  EXPECT_NE(zrsmtp_test::DailyLog().find("DSP: Recipients File Set Aside As"), std::string::npos);
}

TEST_F(ZRSmtpDispatcherTest, ABatchOfMessagesGetsOneWholeCopyPerMailbox) {
  // The copies of a pass are written side by side: every message still
  // ends with exactly one whole copy in each of its mailboxes (two
  // addresses of one mailbox included), no hidden part file stays, and
  // every set leaves Received. A message the session received carries its
  // Return-Path; one composed by the suite gets it in front of its copies.
  Install({}, "a@localdomain|boxa|||0|\r\nb@localdomain|boxb|||0|\r\nb2@localdomain|boxb|||0|\r\n");
  const int kMessages = 40;
  std::vector<std::string> stems;
  for (int i = 0; i < kMessages; ++i) {
    char stem[40];
    snprintf(stem, sizeof stem, "202401011200000000001%02d", i);
    stems.push_back(stem);
    std::string rcpt = i % 2 ? "<s@remote.test\r\n>a@localdomain\r\n>b@localdomain\r\n>b2@localdomain\r\n"
                             : "<s@remote.test\r\n>b@localdomain\r\n";
    std::string returnPath = i % 4 < 2 ? "Return-Path: <s@remote.test>\r\n" : "";
    Put(Folder("Received/") + stem + ".in", returnPath + Message() + "X-Number: " + std::to_string(i) + "\r\n");
    Put(Folder("Received/") + stem + ".rcpt", rcpt);
  }
  Dispatch();
  std::vector<std::string> a = Names(Folder("Mails/boxa")), b = Names(Folder("Mails/boxb"));
  EXPECT_EQ(a.size(), size_t(kMessages / 2));
  EXPECT_EQ(b.size(), size_t(kMessages));
  for (int i = 0; i < kMessages; ++i) {
    std::string want = "Return-Path: <s@remote.test>\r\n" + Message() + "X-Number: " + std::to_string(i) + "\r\n";
    EXPECT_EQ(zr::test::ReadFile(Folder("Mails/boxb/") + stems[size_t(i)] + ".in"), want);
    if (i % 2) {
      EXPECT_EQ(zr::test::ReadFile(Folder("Mails/boxa/") + stems[size_t(i)] + ".in"), want);
    }
  }
  for (const auto& names : {a, b})
    for (const std::string& n : names) EXPECT_NE(n[0], '.') << n;
  EXPECT_TRUE(Names(Folder("Received")).empty());
}

TEST_F(ZRSmtpDispatcherTest, ACopySharesTheReceivedBytesOnlyWhileNothingWritesIntoIt) {
  // A mailbox's copy may be a second name of the received file (the
  // archive in SmtpDone keeps the first): only while no command works on
  // the copy, which might change it in place and with it the archive.
  struct Case {
    const char* key;
    const char* value;
    bool shared;
  };
  for (const Case& c : {Case{"Extra Mover Command", "", true}, Case{"Extra Mover Command", "/bin/true", false},
                        Case{"Extra Dispatcher Command", "/bin/true", false}}) {
    SCOPED_TRACE(c.key);
    Install({{"Archive Mails", "1"}, {c.key, c.value}}, "bob@localdomain|bob|||0|\r\n");
    std::string received = "Return-Path: <s@remote.test>\r\n" + Message();
    Drop("<s@remote.test\r\n>bob@localdomain\r\n", received);
    std::string archived = Folder("SmtpDone/") + kStem + ".in";
    for (const std::string& old : {archived, Folder("SmtpDone/") + kStem + "_o.rcpt",
                                   Folder("SmtpDone/") + kStem + "_i.rcpt", Folder("Mails/bob/") + kStem + ".in"})
      std::remove(old.c_str());
    Dispatch();
    struct stat copy {}, archive {};
    ASSERT_EQ(stat((Folder("Mails/bob/") + kStem + ".in").c_str(), &copy), 0);
    ASSERT_EQ(stat(archived.c_str(), &archive), 0);
    EXPECT_EQ(copy.st_ino == archive.st_ino, c.shared);
    EXPECT_EQ(zr::test::ReadFile(Folder("Mails/bob/") + kStem + ".in"), received);
  }
}

TEST(ZRSmtpDispatcherUsers, LocalUserCodes) {
  Install({{"Accept Mails Without Domain", "1"}},
          "bob@localdomain|bob|||0|\r\nalice@other.test|alicebox|||0|\r\nPOSTMASTER@localdomain|admin|||0|\r\n");
  SetRows<ZRSmtpForward>("SmtpForward.txt", "1|forwarded.test|relay.test|25|\r\n");
  SetRows<ZRDomainsNames>("DomainsNames.txt", "forwarded.test|\r\n");
  struct Case {
    const char* address;
    char code;
    const char* mailbox;
  } cases[] = {
      {"BOB@LOCALDOMAIN", 'U', "bob"},       {"alice@localdomain", 'U', "alicebox"},
      {"nobody@localdomain", 'P', "admin"},  {"x@forwarded.test", 'D', "x@forwarded.test"},
      {"x@foreign.test", 'D', "x@foreign.test"}, {"noat", 'I', "noat"},
  };
  for (const Case& c : cases) {
    char mailbox[128];
    EXPECT_EQ(ZRSmtpDispatcher::CheckLocalUsers(c.address, mailbox, sizeof mailbox), c.code) << c.address;
    EXPECT_STREQ(mailbox, c.mailbox) << c.address;
  }
}

}  // namespace
