// Dispatcher: the results file line for every kind of recipients-file line,
// local copies, foreign queues, the finished set in SmtpDone, the
// postmaster's answer (none for an automatic message), a missing message,
// a domain that would leave the spool, a recipients file that cannot
// leave Received, and a recipient whose step failed: kept and delivered
// once later (every step with a file in its way), or answered to its
// sender when it can never be delivered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ZRDeliveryTestSupport.h"
#include "ZRDispatchingRules.h"
#include "ZRDomainAnswers.h"
#include "ZRPlainTables.h"
#include "ZRPostmasterNotice.h"
#include "ZRSmtpDispatcher.h"
#include "ZRSmtpSpool.h"
#include "ZRSys.h"

using namespace zrdelivery_test;

namespace {

const char kStem[] = "20240101120000000000042";

class ZRSmtpDispatcherTest : public ::testing::Test {
 protected:
  void Drop(const std::string& rcpt, const std::string& message) {
    if (!message.empty()) Put(Folder("Received/") + kStem + ".in", message);
    Put(Folder("Received/") + kStem + ".rcpt", rcpt);
  }
  // One pass; a message that waited for the name servers (a domain the
  // tables do not place) gets a second, once they answered.
  void Dispatch() {
    ZRSmtpDispatcher dispatcher(-1, "ZRSmtpServer", nullptr, false);
    uint64_t asked = zrsmtp::DomainQuestionsAsked();
    dispatcher.ExecutionLoop();
    if (zrsmtp::DomainQuestionsAsked() == asked) return;
    for (int i = 0; i < 300 && zrsmtp::DomainQuestionsPending(); ++i)
      ZRGlobalSmtp::GetInstance()->m_EventDispatcher.Lock("test", __LINE__, 100);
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
  Put(Folder("Template/mailerror.template"), "Subject: <subject/>\r\n\r\n<rcpt/>: <error/>\r\n");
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
  // Nothing of the set is left in Received; the one address that can
  // never be delivered to is answered to its sender.
  ASSERT_EQ(Answers().size(), 1u);
  EXPECT_NE(zr::test::ReadFile(Folder("Received/") + Answers()[0].substr(0, Answers()[0].size() - 5) + ".in")
                .find("noat: Invalid Recipient Address"),
            std::string::npos);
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
  // A recipient whose domain waited for the name servers' answer joins
  // the queue entry a pass later: the order of the two is not kept.
  std::string queued = zr::test::ReadFile(Folder("Domains/foreign.test/") + kStem + ".rcpt");
  const std::string head = "<s@remote.test\r\n^s@remote.test\r\n";
  EXPECT_TRUE(queued == head + ">x@foreign.test\r\n>y@foreign.test\r\n" ||
              queued == head + ">y@foreign.test\r\n>x@foreign.test\r\n")
      << queued;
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
  // Nobody gets a message that is gone.
  EXPECT_EQ(zr::test::ReadFile(Folder("SmtpDone/") + kStem + "_i.rcpt"),
            "<s@remote.test\r\n!bob@localdomain [Message Missing]\r\n!x@../etc [Message Missing]\r\n"
            "!y@[192.0.2.1] [Message Missing]\r\n");
  EXPECT_TRUE(Answers().empty());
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
  // The message without its Return-Path line: each case says whether it has one.
  const std::string text = Message().substr(Message().find("\r\n") + 2);
  std::vector<std::string> stems;
  for (int i = 0; i < kMessages; ++i) {
    char stem[40];
    snprintf(stem, sizeof stem, "202401011200000000001%02d", i);
    stems.push_back(stem);
    std::string rcpt = i % 2 ? "<s@remote.test\r\n>a@localdomain\r\n>b@localdomain\r\n>b2@localdomain\r\n"
                             : "<s@remote.test\r\n>b@localdomain\r\n";
    std::string returnPath = i % 4 < 2 ? "Return-Path: <s@remote.test>\r\n" : "";
    Put(Folder("Received/") + stem + ".in", returnPath + text + "X-Number: " + std::to_string(i) + "\r\n");
    Put(Folder("Received/") + stem + ".rcpt", rcpt);
  }
  Dispatch();
  std::vector<std::string> a = Names(Folder("Mails/boxa")), b = Names(Folder("Mails/boxb"));
  EXPECT_EQ(a.size(), size_t(kMessages / 2));
  EXPECT_EQ(b.size(), size_t(kMessages));
  for (int i = 0; i < kMessages; ++i) {
    std::string want = "Return-Path: <s@remote.test>\r\n" + text + "X-Number: " + std::to_string(i) + "\r\n";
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

// The queued pairs of composed mails in Received, other than the set.
std::vector<std::string> Composed() {
  std::vector<std::string> out;
  for (const std::string& n : Names(Folder("Received")))
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".rcpt") == 0 && n.compare(0, strlen(kStem), kStem) != 0)
      out.push_back(Folder("Received/") + n.substr(0, n.size() - 5));
  return out;
}

TEST_F(ZRSmtpDispatcherTest, ARecipientWhoseStepFailedIsKeptAndDeliveredOnceLater) {
  // A file in the way of each step (the mailbox's folder, the domain's
  // queue, a rule's copy, the postmaster's folder) and a rule's forward
  // and transfer whose templates are missing: each recipient stays for the
  // next pass, the results never say delivered; once the way is clear each
  // step is done once (carol's own copy, made in the first pass and taken
  // by the mover since, is not made again, nor are her forward and
  // transfer sent twice).
  Install({{"Mail Transfer Template", "forward.template"}, {"Mail Transfer As Is Template", "transfer.template"}},
          "bob@localdomain|bob|||0|\r\ncarol@localdomain|carol|||0|\r\n");
  SetRows<ZRDispatchingRules>("DispatchingRules.txt",
                              "1|carol|*|copy|archive|rcpt||\r\n2|carol|*|forward|dave@remote.test|rcpt||\r\n"
                              "3|carol|*|transfer|erin@remote.test|rcpt||\r\n");
  Put(Folder("Template/rcpterror.template"), "Subject: Unknown\r\n\r\n<rcpt/>\r\n");
  std::vector<std::string> obstacles = {Folder("Mails/bob"), Folder("Domains/foreign.test"), Folder("Mails/archive"),
                                        Folder("Mails/POSTMASTER")};
  for (const std::string& path : obstacles) Put(path, "a file in the way\r\n");
  std::string envelope = "<s@localdomain\r\n>bob@localdomain\r\n>x@foreign.test\r\n>carol@localdomain\r\n"
                         ">nobody@localdomain\r\n";
  Drop(envelope, Message());
  Dispatch();

  std::string received = Folder("Received/") + kStem;
  std::string results = zr::test::ReadFile(received + ".rcpi");
  for (const char* kept : {"?bob@localdomain [Kept for The Next Pass: ", "?x@foreign.test [Kept for The Next Pass: ",
                           "?carol@localdomain [Kept for The Next Pass: ",
                           "?nobody@localdomain [Kept for The Next Pass: "})
    EXPECT_NE(results.find(kept), std::string::npos) << kept << "\n" << results;
  EXPECT_EQ(results.find("[Sent To Domain]"), std::string::npos) << results;
  EXPECT_TRUE(Exists(received + ".in"));
  EXPECT_EQ(zr::test::ReadFile(Folder("SmtpDone/") + kStem + "_o.rcpt"), envelope);
  EXPECT_FALSE(Exists(Folder("SmtpDone/") + kStem + "_i.rcpt"));
  EXPECT_TRUE(Composed().empty()) << "no notice: the steps may pass";
  // Carol's own copy is made; the mover takes it.
  ASSERT_TRUE(Exists(Folder("Mails/carol/") + kStem + ".in"));
  ASSERT_EQ(std::remove((Folder("Mails/carol/") + kStem + ".in").c_str()), 0);
  // A pass with the way still blocked changes nothing.
  Dispatch();
  EXPECT_TRUE(Exists(received + ".in"));
  EXPECT_TRUE(Names(Folder("Mails/carol")).empty());

  for (const std::string& path : obstacles) ASSERT_EQ(std::remove(path.c_str()), 0);
  Put(Folder("Template/forward.template"), "Subject: forwarded\r\n\r\n<error/>\r\n");
  Put(Folder("Template/transfer.template"), "Subject: transferred\r\n\r\n<error/>\r\n");
  Dispatch();
  EXPECT_EQ(zr::test::ReadFile(Folder("SmtpDone/") + kStem + "_i.rcpt"),
            "<s@localdomain\r\n>bob@localdomain\r\n&x@foreign.test [Sent To Domain]\r\n>carol@localdomain\r\n"
            ">nobody@localdomain\r\n");
  EXPECT_EQ(zr::test::ReadFile(Folder("SmtpDone/") + kStem + "_o.rcpt"), envelope);
  EXPECT_FALSE(Exists(received + ".in"));
  EXPECT_FALSE(Exists(received + ".rcpt"));
  EXPECT_FALSE(Exists(received + ".rcpi"));
  for (const char* box : {"Mails/bob", "Mails/archive", "Mails/POSTMASTER"})
    EXPECT_EQ(Messages(Folder(box)), std::vector<std::string>{std::string(kStem) + ".in"}) << box;
  EXPECT_TRUE(Names(Folder("Mails/carol")).empty()) << "carol's copy is not made twice";
  EXPECT_EQ(zr::test::ReadFile(Folder("Domains/foreign.test/") + kStem + ".rcpt"),
            "<s@localdomain\r\n>x@foreign.test\r\n");
  // One forward and one transfer.
  std::vector<std::string> composed;
  for (const std::string& stem : Composed()) composed.push_back(zr::test::ReadFile(stem + ".rcpt"));
  ASSERT_EQ(composed.size(), 2u);
  std::sort(composed.begin(), composed.end());
  EXPECT_NE(composed[0].find(">dave@remote.test"), std::string::npos) << composed[0];
  EXPECT_NE(composed[1].find(">erin@remote.test"), std::string::npos) << composed[1];
}

TEST_F(ZRSmtpDispatcherTest, ARecipientsRuleActsOnThatRecipientsDeliveryAlone) {
  // bob and carol local, x remote; a rule of carol's: bob's copy and x's
  // queue entry are made once, as without the rule; carol's delivery is
  // what her rule says; the received file stays whole to the end.
  struct Case {
    const char* command;
    const char* target;
    const char* carolsCopy;  // the folder of carol's one copy ("" none)
    bool transferred;
  };
  const Case cases[] = {
      {"delete", "", "", false},
      {"move", "archive", "Mails/archive", false},
      {"movetofolder", "Filed", "Mails/carol/Filed", false},
      {"transfer", "erin@remote.test", "Mails/carol", true},
  };
  const std::string text = "Return-Path: <s@remote.test>\r\n" + Message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    for (const char* folder : {"Mails", "Domains", "SmtpDone", "Received"})
      std::filesystem::remove_all(Folder(folder));
    Install({{"Mail Transfer As Is Template", "transfer.template"}},
            "bob@localdomain|bob|||0|\r\ncarol@localdomain|carol|||0|\r\n");
    SetRows<ZRDispatchingRules>("DispatchingRules.txt",
                                std::string("1|carol|*|") + c.command + "|" + c.target + "|rcpt||\r\n");
    Put(Folder("Template/transfer.template"), "Subject: transferred\r\n\r\n<error/>\r\n");
    Drop("<s@remote.test\r\n>bob@localdomain\r\n>x@foreign.test\r\n>carol@localdomain\r\n", text);
    Dispatch();

    std::string name = std::string(kStem) + ".in";
    EXPECT_EQ(Names(Folder("Mails/bob")), std::vector<std::string>{name});
    EXPECT_EQ(zr::test::ReadFile(Folder("Mails/bob/") + name), text);
    EXPECT_EQ(zr::test::ReadFile(Folder("Domains/foreign.test/") + kStem + ".rcpt"),
              "<s@remote.test\r\n>x@foreign.test\r\n");
    EXPECT_EQ(zr::test::ReadFile(Folder("Domains/foreign.test/") + name), text);
    for (const char* folder : {"Mails/carol", "Mails/archive", "Mails/carol/Filed"}) {
      bool wanted = std::string(folder) == c.carolsCopy;
      EXPECT_EQ(Exists(Folder(folder) + "/" + name), wanted) << folder;
      if (wanted) {
        EXPECT_EQ(zr::test::ReadFile(Folder(folder) + "/" + name), text) << folder;
      }
    }
    EXPECT_EQ(zr::test::ReadFile(Folder("SmtpDone/") + kStem + "_i.rcpt"),
              "<s@remote.test\r\n>bob@localdomain\r\n&x@foreign.test [Sent To Domain]\r\n>carol@localdomain\r\n");
    EXPECT_EQ(zr::test::ReadFile(Folder("SmtpDone/") + name), text);
    EXPECT_FALSE(Exists(Folder("Received/") + name));
    EXPECT_FALSE(Exists(Folder("Received/") + kStem + ".rcpt"));
    std::vector<std::string> composed = Composed();
    ASSERT_EQ(composed.size(), c.transferred ? 1u : 0u);
    if (c.transferred) {
      EXPECT_NE(zr::test::ReadFile(composed[0] + ".rcpt").find(">erin@remote.test"), std::string::npos);
    }
  }
}

TEST_F(ZRSmtpDispatcherTest, AReceivedFileLeftAfterItsTreatmentWasRecordedLeavesOnEveryBoot) {
  // Treated and recorded (its recipients file in SmtpDone), the received
  // file had not yet followed when the program ended. The record is made
  // only once the copies are on disk, so the message leaves whether the
  // program was killed on this machine's run or the machine restarted (an
  // earlier version's mark of another run changes nothing): it is never
  // treated again, and its copy the mover delivered is never made again.
  // Every message left with its recipients file is held from the mover
  // until the dispatcher has treated it.
  std::string boot;
  ASSERT_TRUE(zr::sys::ReadSmallFile("/proc/sys/kernel/random/boot_id", boot, 128));
  while (!boot.empty() && boot.back() == '\n') boot.pop_back();
  for (bool sameRun : {true, false}) {
    SCOPED_TRACE(sameRun);
    for (const char* folder : {"Mails", "SmtpDone", "Received"}) std::filesystem::remove_all(Folder(folder));
    Install({}, "bob@localdomain|bob|||0|\r\n");
    std::string name = std::string(kStem) + ".in";
    Put(Folder("Received/") + name, Message());
    Put(Folder("Received/.boot"), sameRun ? boot : std::string("another-run"));
    Put(Folder("SmtpDone/") + kStem + "_o.rcpt", "<s@remote.test\r\n>bob@localdomain\r\n");
    Put(Folder("SmtpDone/") + kStem + "_i.rcpt", "<s@remote.test\r\n>bob@localdomain\r\n");
    // Its copy was taken by the mover already: Mails/bob holds none.
    std::filesystem::create_directories(Folder("Mails/bob"));
    // Another message, received and not yet treated.
    Put(Folder("Received/20240101120000000000043.in"), Message());
    Put(Folder("Received/20240101120000000000043.rcpt"), "<s@remote.test\r\n>bob@localdomain\r\n");
    zrsmtp::RecoverDispatched();
    EXPECT_TRUE(zrsmtp::MessageInHand("20240101120000000000043.in"));
    EXPECT_FALSE(Exists(Folder("Received/") + name));
    EXPECT_FALSE(Exists(Folder("Received/") + kStem + ".rcpt"));
    EXPECT_EQ(zr::test::ReadFile(Folder("SmtpDone/") + name), Message());
    EXPECT_FALSE(zrsmtp::MessageInHand(name));
    Dispatch();
    EXPECT_FALSE(zrsmtp::MessageInHand("20240101120000000000043.in"));
    // The untreated message gets its copy; the recorded one none again.
    EXPECT_EQ(Names(Folder("Mails/bob")), (std::vector<std::string>{"20240101120000000000043.in"}));
    EXPECT_TRUE(Names(Folder("Received")).empty());
  }
}

TEST_F(ZRSmtpDispatcherTest, AnOldBootMarkGoesWithoutTouchingWhatItNames) {
  // Received is the group's: a link or FIFO planted as the boot mark of
  // earlier versions is removed as a name, never followed, and never holds
  // the start.
  std::string victim = Folder("victim.key");
  for (const char* kind : {"link", "fifo"}) {
    SCOPED_TRACE(kind);
    Install({}, "bob@localdomain|bob|||0|\r\n");
    Put(victim, "the account's own\n");
    std::string mark = Folder("Received/.boot");
    std::filesystem::remove(mark);
    if (std::string(kind) == "link")
      ASSERT_EQ(symlink(victim.c_str(), mark.c_str()), 0);
    else
      ASSERT_EQ(mkfifo(mark.c_str(), 0660), 0);
    zrsmtp::RecoverDispatched();
    EXPECT_EQ(zr::test::ReadFile(victim), "the account's own\n");
    struct stat st;
    EXPECT_NE(lstat(mark.c_str(), &st), 0) << "the old mark stayed";
  }
}

TEST_F(ZRSmtpDispatcherTest, ARecipientThatCanNeverBeDeliveredIsAnsweredToItsSender) {
  // A mailbox name the store refuses: the sender gets one notice naming
  // both addresses (none to a null sender); a notice that cannot be queued
  // (a file where the spool's Incoming folder goes) keeps the recipients
  // until it can.
  std::string longName(300, 'l');
  std::string blocked = Folder("blocked");
  Install({{"Incoming Directory", blocked + "/Incoming"}},
          "evil@localdomain|../evil|||0|\r\nlong@localdomain|" + longName + "|||0|\r\nbob@localdomain|bob|||0|\r\n");
  Put(Folder("Template/mailerror.template"), "Subject: <subject/>\r\n\r\n<rcpt/>: <error/>\r\n");
  for (const char* sender : {"s@remote.test", ""}) {
    SCOPED_TRACE(sender);
    for (const std::string& folder : {Folder("Received"), Folder("SmtpDone")})
      for (const std::string& n : Names(folder)) std::remove((folder + "/" + n).c_str());
    std::filesystem::remove_all(blocked);
    Put(blocked, "a file in the way\r\n");
    Drop(std::string("<") + sender + "\r\n>evil@localdomain\r\n>long@localdomain\r\n>bob@localdomain\r\n",
         Message());
    Dispatch();
    bool answered = *sender != '\0';
    if (answered) {
      // No notice can be queued, so the two wait; bob is delivered.
      EXPECT_TRUE(Exists(Folder("Received/") + kStem + ".in"));
      std::string results = zr::test::ReadFile(Folder("Received/") + kStem + ".rcpi");
      EXPECT_NE(results.find("?evil@localdomain [Kept for The Next Pass: Unable to Queue The Notice"),
                std::string::npos)
          << results;
      EXPECT_NE(results.find(">bob@localdomain\r\n"), std::string::npos) << results;
      ASSERT_EQ(std::remove(blocked.c_str()), 0);
      zr::sys::MakeDirs(blocked + "/Incoming");
      Dispatch();
    }
    EXPECT_EQ(zr::test::ReadFile(Folder("SmtpDone/") + kStem + "_i.rcpt"),
              "<" + std::string(sender) + "\r\n!evil@localdomain [Invalid Mailbox Name]\r\n"
              "!long@localdomain [Invalid Mailbox Name]\r\n>bob@localdomain\r\n");
    EXPECT_EQ(Messages(Folder("Mails/bob")), std::vector<std::string>{std::string(kStem) + ".in"});
    EXPECT_FALSE(Exists(Folder("evil")));
    std::vector<std::string> notices = Composed();
    ASSERT_EQ(notices.size(), answered ? 1u : 0u);
    if (answered) {
      std::string notice = zr::test::ReadFile(notices[0] + ".in");
      EXPECT_NE(notice.find("evil@localdomain, long@localdomain: The Mailbox of This Address Has an Invalid Name"),
                std::string::npos)
          << notice;
      EXPECT_EQ(zr::test::ReadFile(notices[0] + ".rcpt"), "<\r\n>s@remote.test\r\n");
    }
  }
}

TEST_F(ZRSmtpDispatcherTest, ARecipientKeptLongerThanTheMailerKeepsMailIsGivenUp) {
  Install({}, "bob@localdomain|bob|||0|\r\n");
  Put(Folder("Template/mailerror.template"), "Subject: <subject/>\r\n\r\n<rcpt/>: <error/>\r\n");
  Put(Folder("Mails/bob"), "a file in the way\r\n");
  Drop("<s@remote.test\r\n>bob@localdomain\r\n", Message());
  Dispatch();
  EXPECT_TRUE(Exists(Folder("Received/") + kStem + ".in"));
  zr::sys::SetNow(zr::sys::Now() + ZRGlobalSmtp::GetInstance()->m_MailerTimeOut + 60);
  Dispatch();
  zr::sys::ClearNow();
  std::string results = zr::test::ReadFile(Folder("SmtpDone/") + kStem + "_i.rcpt");
  EXPECT_EQ(results, "<s@remote.test\r\n!bob@localdomain [Not Delivered]\r\n");
  ASSERT_EQ(Composed().size(), 1u);
  EXPECT_NE(zr::test::ReadFile(Composed()[0] + ".in").find("bob@localdomain: Unable to Make Folder for Mailbox bob"),
            std::string::npos);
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
