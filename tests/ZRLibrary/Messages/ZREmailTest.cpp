// Automatic mails into a temporary spool with a real dispatcher event: the
// template's header and body, the recipients file, the mends (no length
// limits, no header injection, single CR LF, values never read as
// placeholders), refusals, name clashes and a failed move.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ZRDailyLog.h"
#include "ZREmail.h"
#include "ZREvent.h"
#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRMessagesTestSupport.h"
#include "ZRSpoolPair.h"
#include "ZRSys.h"

namespace {

using zr::test::CrLf;

// Dot-names are skipped, so hidden files never count in the tests below. A folder that cannot be
// opened gives the same empty list as an empty one, and the order is whatever readdir returns, so
// a caller may not rely on which name comes first.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// The size test has to come first: with a string shorter than the tail the subtraction would wrap,
// and compare would throw for a start past the end.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Points the shared ZRGlobalSmtp instance at a fresh temporary spool. SetUp assigns every setting
// that a test here changes, such as the host name or m_CheckEmailCondition, so one test's values
// do not reach the next.
class ZREmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // tzset makes the C library read the new TZ, so local times do not depend on the machine.
    setenv("TZ", "UTC0", 1);
    tzset();
    // Freezes the date part of the names: 1700000000 is 2023-11-14 22:13:20 UTC, so they start
    // with 20231114221320.
    zr::sys::SetNow(1700000000);
    std::string base = zr::test::MakeTempDir("spool");
    smtp = ZRGlobalSmtp::GetInstance();
    smtp->m_IncomingDirectory = base + "/Incoming";
    smtp->m_ReceivedDirectory = base + "/Received";
    smtp->m_TemplateDirectory = base + "/Template";
    // No counter value is written here, so the tests take the number from GetUniqueName or from a
    // file name instead of expecting a fixed one.
    smtp->m_CountFilename = base + "/Count.dat";
    for (const std::string* d : {&smtp->m_IncomingDirectory, &smtp->m_ReceivedDirectory, &smtp->m_TemplateDirectory})
      zr::sys::MakeDirs(*d);
    smtp->m_PostmasterName = "POSTMASTER";
    smtp->m_LocalDomain = "example.org";
    smtp->m_LocalHostName = "mx.example.org";
    smtp->m_TimeZone = "AUTO";
    smtp->m_UseSemiColonAsSeparator = 0;
    smtp->m_HideSoftwareTitle = 0;
    smtp->m_AddExtraHeaders = 1;
    smtp->m_CheckEmailCondition = 1;
    // The Cc line is there for mails without a copy address: the first test expects the whole line
    // to be gone, not an empty field.
    Template("reply.template", "To: <email/>\nCc: <copy/>\nSubject: <subject/>\n\n<body/>\n");
  }
  // The clock and the mover are shared by the whole process. A mover left set would go on refusing
  // moves in the tests that follow.
  void TearDown() override {
    zr::sys::ClearNow();
    ZRSpoolPair::SetMover(nullptr);
  }
  void Template(const char* name, const std::string& text) {
    zr::test::WriteFile(smtp->m_TemplateDirectory + "/" + name, text);
  }
  // The one file of Received with that suffix ("" when there is none).
  std::string Received(const char* suffix) {
    // Returns at the first match in folder order, so the answer is only definite while a test has
    // queued a single mail.
    for (const std::string& n : Names(smtp->m_ReceivedDirectory))
      if (EndsWith(n, suffix)) return zr::test::ReadFile(smtp->m_ReceivedDirectory + "/" + n);
    return "";
  }
  ZRGlobalSmtp* smtp = nullptr;
};

TEST_F(ZREmailTest, TemplateGivesTheMessageAndItsRecipients) {
  ZREvent waiter;
  // The test and the composer share this event only through its name. It is opened before the mail
  // is composed so that the signal can be seen afterwards.
  ASSERT_TRUE(waiter.OpenCreate("ZRSmtp - Dispatcher Event", false, false));
  {
    // The block's end is part of the test: the event is still unset after SendEmail has returned,
    // and Lock must succeed once the mail object is destroyed.
    ZREmail mail;
    mail.SetFROM("Sender <s@example.net>");
    mail.SetEmail("a@x.org;b@y.org");
    mail.SetSubject("Hello");
    mail.SetBody("line one\r\nline two");
    mail.SetTemplate("reply.template");
    EXPECT_TRUE(mail.SendEmail(false, false, nullptr));
    EXPECT_TRUE(mail.IsQueued());
    // 14 digits of date and time followed by 9 digits of the counter.
    EXPECT_EQ(mail.GetUniqueName().size(), 23u);
    EXPECT_FALSE(waiter.IsSet());  // not before the composer is done
  }
  EXPECT_TRUE(waiter.Lock("test", __LINE__, 5000));
  std::string in = Received(".in");
  // The semicolon of the address list shows as a comma in the header. The extra fields come after
  // the template's own and before the empty line, and the template's line end closes the body's
  // last line.
  EXPECT_EQ(in, CrLf(
                    "To: a@x.org,b@y.org\n"
                    "Subject: Hello\n"
                    "X-Ova-Mailer-Program: Quillmere\n"
                    "X-Ova-Mailer-Version: 4.9.07.020\n"
                    "X-Ova-Automatic: yes\n"
                    "X-Ova-Template: reply.template\n"
                    "\n"
                    "line one\n"
                    "line two\n"));
  EXPECT_FALSE(zr::test::HasStrayLineEnd(in));
  // The line with < is the sender, without the display name given to SetFROM; each address of the
  // list then gets its own line with >.
  EXPECT_EQ(Received(".rcpt"), CrLf("<s@example.net\n>a@x.org\n>b@y.org\n"));
  EXPECT_TRUE(Names(smtp->m_IncomingDirectory).empty());
}

TEST_F(ZREmailTest, LongListsAndInjectedHeaders) {
  std::string list;
  for (int i = 0; i < 20; ++i) list += (i ? ";" : "") + std::string("recipient") + std::to_string(i) + "@example.com";
  // Guards the test itself: ten addresses of 22 characters, ten of 23 and 19 separators make 469,
  // long enough to show a cut list.
  ASSERT_GT(list.size(), 300u);
  Template("long.template", "Subject: <subject/>\nTo: <email/>\nX-Id: <id/>\n\n<body/>\n");
  ZREmail mail;
  mail.SetEmail(list.c_str());
  mail.SetCopy("c@x.org", "bcc@x.org");
  // CR and LF each become a blank, which is why two blanks are expected before Bcc. The
  // placeholder in the value must come out as plain text.
  mail.SetSubject("x\r\nBcc: y <body/>");
  mail.SetBody("b1\r\n<messagefile/>\r\n");
  // Gives <messagefile/> a file to insert, so a body wrongly read for placeholders would show.
  mail.SetAttach("/etc/hostname");
  mail.SetTemplate("long.template");
  // With the second argument true and no sender set, the sender is m_PostmasterName at
  // m_LocalDomain.
  EXPECT_TRUE(mail.SendEmail(false, true, nullptr));
  ASSERT_TRUE(mail.IsQueued());
  std::string rcpt = Received(".rcpt");
  EXPECT_EQ(rcpt.substr(0, rcpt.find('\r')), "<POSTMASTER@example.org");
  for (int i = 0; i < 20; ++i)
    EXPECT_NE(rcpt.find(">recipient" + std::to_string(i) + "@example.com\r\n"), std::string::npos) << i;
  EXPECT_NE(rcpt.find(">c@x.org\r\n>bcc@x.org\r\n"), std::string::npos);
  std::string in = Received(".in");
  EXPECT_NE(in.find("Subject: x  Bcc: y <body/>\r\n"), std::string::npos);
  // The word may stand inside the subject, but never at the start of a line, where it would be a
  // field.
  EXPECT_EQ(in.find("\r\nBcc:"), std::string::npos);
  std::string shown = list;
  for (char& c : shown)
    if (c == ';') c = ',';
  EXPECT_NE(in.find("\r\nTo: " + shown + "\r\n"), std::string::npos);
  // <id/> is the counter part alone: the name without its first 14 digits, leading zeros kept.
  EXPECT_NE(in.find("X-Id: " + mail.GetUniqueName().substr(14) + "\r\n"), std::string::npos);
  EXPECT_EQ(mail.GetUniqueName().substr(14).size(), 9u);
  EXPECT_NE(in.find("\r\n\r\nb1\r\n<messagefile/>\r\n"), std::string::npos);
  EXPECT_FALSE(zr::test::HasStrayLineEnd(in));
}

TEST_F(ZREmailTest, InsertedFilesKeepSingleLineEnds) {
  std::string folder = zr::test::MakeTempDir("att");
  std::string message = folder + "/received.in";
  // Holds doubled and lone CRs on purpose. In the result one empty line follows "first", and
  // "third", which ended in a lone CR, ends in CR LF.
  zr::test::WriteFile(message, CrLf("From: someone@x.org\nSubject: original\n\nfirst\r\r\nsecond\nthird\r"));
  zr::test::WriteFile(folder + "/1.b64", CrLf("Content-Type: a/b\n\nAAAA\n"));
  zr::test::WriteFile(folder + "/2.b64", "Content-Type: c/d\n\nBBBB\n");
  // The boundary is the mail's unique name. Nothing separates <messageheader/> and <messagefile/>
  // from the next boundary, so the inserted text has to end its own last line.
  Template("insert.template",
           "Subject: Re: <subject/>\nContent-Type: multipart/mixed; boundary=\"<boundary/>\"\n\n"
           "--<boundary/>\n<messageheader/>--<boundary/>\n<messagefile/>--<boundary/>\n<attachment/>\n"
           "--<boundary/>--\n");
  ZREmail mail;
  // No address, sender or subject is set by hand: all three come from this message, as the
  // recipients file and the "Re:" subject show.
  mail.SetUsingMailMsg(message.c_str(), true);
  mail.SetAttach(message.c_str());
  mail.SetAttachDirectory(folder.c_str());
  mail.SetTemplate("insert.template");
  EXPECT_TRUE(mail.SendEmail(false, false, nullptr));
  ASSERT_TRUE(mail.IsQueued());
  std::string in = Received(".in");
  EXPECT_FALSE(zr::test::HasStrayLineEnd(in)) << in;
  std::string b = "--" + mail.GetUniqueName();
  EXPECT_NE(in.find(b + "\r\nFrom: someone@x.org\r\nSubject: original\r\n\r\n" + b + "\r\n"), std::string::npos) << in;
  EXPECT_NE(in.find("\r\n\r\nfirst\r\n\r\nsecond\r\nthird\r\n" + b + "\r\n"), std::string::npos) << in;
  // A boundary line goes between the two attachments, but none after the last, where the
  // template's closing one follows. The second file's bare LFs have become CR LF.
  EXPECT_NE(in.find("AAAA\r\n\r\n" + b + "\r\nContent-Type: c/d\r\n\r\nBBBB\r\n" + b + "--\r\n"), std::string::npos)
      << in;
  EXPECT_EQ(Received(".rcpt"), CrLf("<someone@x.org\n>someone@x.org\n"));
  EXPECT_NE(in.find("Subject: Re: original\r\n"), std::string::npos);
}

TEST_F(ZREmailTest, RefusalsWriteNothing) {
  {
    ZREmail mail;
    mail.SetEmail("postmaster@EXAMPLE.org;b@y.org");
    mail.SetTemplate("reply.template");
    EXPECT_TRUE(mail.SendEmail(false, false, nullptr));
    EXPECT_FALSE(mail.IsQueued());
  }
  {
    ZREmail mail;
    mail.SetEmail("a@x.org");
    mail.SetTemplate("missing.template");
    EXPECT_FALSE(mail.SendEmail(false, false, nullptr));
    EXPECT_FALSE(mail.IsQueued());
  }
  {
    ZREmail mail;
    mail.SetEmail("a@x.org");
    mail.SetTemplate("../Received/x");
    EXPECT_FALSE(mail.SendEmail(false, false, nullptr));
    EXPECT_FALSE(mail.IsQueued());
  }
  EXPECT_TRUE(Names(smtp->m_IncomingDirectory).empty());
  EXPECT_TRUE(Names(smtp->m_ReceivedDirectory).empty());
  std::string log = zr::test::DailyLog();
  EXPECT_TRUE(zr::test::Contains(log, "EML: Will not send message to postmaster@EXAMPLE.org,b@y.org (Postmaster)"));
  EXPECT_TRUE(zr::test::Contains(log, "EML: Template file missing.template not found"));
}

TEST_F(ZREmailTest, NoticesComeFromTheNullSenderWithTheFieldsANoticeNeeds) {
  // Lies beside the spool folders, not in them, so Received(".in") cannot pick it up.
  std::string original = smtp->m_IncomingDirectory + "/../original.in";
  zr::test::WriteFile(original, "Subject: my message\r\nMessage-ID: <m1@example.net>\r\n\r\nsecret body\r\n");
  // A template that writes some fields itself: the notice adds the others.
  Template("notice.template", "Subject: <subject/>\nTo: Sender <<email/>>\n\n<error/>\n<messageheader/>");
  {
    ZREmail mail;
    mail.SetNotice();
    // Set in order to be ignored: a notice's recipients file starts with a bare <.
    mail.SetFROM("someone@example.net");
    mail.SetEmail("s@example.net");
    mail.SetSubject("Undelivered");
    mail.SetError("550 5.1.1 No such user");
    mail.SetAttach(original.c_str());
    mail.SetTemplate("notice.template");
    EXPECT_TRUE(mail.SendEmail(false, true, nullptr));
    EXPECT_TRUE(mail.IsQueued());
  }
  std::string in = Received(".in");
  // The 2 keeps the CR LF of the last field, so patterns ending in a line end match there too.
  // Without an empty line, npos + 2 wraps to 1 and the checks below fail.
  std::string head = in.substr(0, in.find("\r\n\r\n") + 2);
  EXPECT_TRUE(zr::test::Contains(head, "Subject: Undelivered\r\nTo: Sender <s@example.net>\r\nDate: "));
  EXPECT_TRUE(zr::test::Contains(head, "\r\nFrom: Mail Delivery System <MAILER-DAEMON@mx.example.org>\r\n"));
  EXPECT_TRUE(zr::test::Contains(head, "\r\nMessage-ID: <" ));
  EXPECT_TRUE(zr::test::Contains(head, "@mx.example.org>\r\nAuto-Submitted: auto-replied\r\n"));
  EXPECT_EQ(head.find("\r\nTo: s@example.net"), std::string::npos) << "the template's To stays the only one";
  // <messageheader/> brings the original's header and its empty line, and nothing of the body.
  EXPECT_TRUE(EndsWith(in, "550 5.1.1 No such user\r\nSubject: my message\r\nMessage-ID: <m1@example.net>\r\n\r\n"));
  EXPECT_EQ(in.find("secret body"), std::string::npos);
  // From the null sender, whatever the postmaster flag said.
  EXPECT_EQ(Received(".rcpt"), CrLf("<\n>s@example.net\n"));
}

TEST_F(ZREmailTest, ANoticeComesFromTheNameTheServerGreetsWith) {
  // The shipped domain is made of the host name: the name is not doubled.
  smtp->m_LocalHostName = "vm";
  smtp->m_LocalDomain = "vm.example.org";
  {
    ZREmail mail;
    mail.SetNotice();
    mail.SetEmail("s@example.net");
    mail.SetSubject("Undelivered");
    // No template was set at all, and the notice is sent all the same.
    EXPECT_TRUE(mail.SendEmail(false, true, nullptr));
    EXPECT_TRUE(mail.IsQueued());
  }
  std::string in = Received(".in");
  EXPECT_TRUE(zr::test::Contains(in, "\r\nFrom: Mail Delivery System <MAILER-DAEMON@vm.example.org>\r\n")) << in;
  EXPECT_TRUE(zr::test::Contains(in, "@vm.example.org>\r\nAuto-Submitted: auto-replied\r\n")) << in;
}

TEST_F(ZREmailTest, TheHostIsNamedInFullAndNoInsertedHeaderCarriesTheReceiptField) {
  smtp->m_LocalHostName = "mx";
  std::string original = smtp->m_TemplateDirectory + "/../original.in";
  // The field is written in lower case with a blank before the colon and its value on a
  // continuation line, then again as the last field. Both must go, the continuation too, while the
  // same words in the body stay.
  zr::test::WriteFile(original, "From: s@example.net\r\nx-ova-smtp-receipt :\r\n\tv@x.test\r\nSubject: sent\r\n"
                                "X-Ova-Smtp-Receipt: v@x.test\r\n\r\nX-Ova-Smtp-Receipt: text of the body\r\n");
  // The template's own field goes too; <LocalHost/> is the full name.
  Template("quote.template", "Subject: <subject/>\nX-OVA-SMTP-RECEIPT: t@x.test\n\nat <LocalHost/>:\n<messageheader/>\n"
                             "--\n<messagefile/>\n");
  {
    ZREmail mail;
    mail.SetNotice();
    mail.SetEmail("s@example.net");
    mail.SetSubject("quoted");
    mail.SetAttach(original.c_str());
    mail.SetTemplate("quote.template");
    EXPECT_TRUE(mail.SendEmail(false, false, nullptr));
    EXPECT_TRUE(mail.IsQueued());
  }
  std::string in = Received(".in");
  EXPECT_TRUE(zr::test::Contains(in, "\r\nat mx.example.org:\r\nFrom: s@example.net\r\nSubject: sent\r\n\r\n--\r\n"
                                     "From: s@example.net\r\nSubject: sent\r\n\r\nX-Ova-Smtp-Receipt: text of the body\r\n"))
      << in;
  EXPECT_FALSE(zr::test::Contains(in, "t@x.test")) << in;
  EXPECT_FALSE(zr::test::Contains(in, "v@x.test")) << in;
}

TEST_F(ZREmailTest, ANoticeWithoutItsTemplateIsStillSentAndNeverToANullSender) {
  {
    ZREmail mail;
    mail.SetNotice();
    mail.SetEmail("s@example.net");
    mail.SetRCPT("r@far.test");
    mail.SetSubject("Unable to Send the Mail");
    mail.SetError("Unable to connect to Server");
    mail.SetTemplate("missing.template");
    // An ordinary mail fails when its template is missing; a notice falls back to built-in text,
    // which names the SetRCPT address.
    EXPECT_TRUE(mail.SendEmail(false, false, nullptr));
    EXPECT_TRUE(mail.IsQueued());
  }
  std::string in = Received(".in");
  EXPECT_TRUE(zr::test::Contains(in, "Subject: Unable to Send the Mail\r\n"));
  EXPECT_TRUE(zr::test::Contains(in, "\r\nTo: s@example.net\r\n"));
  EXPECT_TRUE(zr::test::Contains(in, "It concerns your message to r@far.test.\r\n"));
  EXPECT_TRUE(zr::test::Contains(in, "The mail system reports: Unable to connect to Server\r\n"));
  EXPECT_TRUE(zr::test::Contains(zr::test::DailyLog(),
                                 "EML: Template file missing.template not found - the built-in notice is sent"));
  // Three ways to write no address. Each call returns true and queues nothing.
  for (const char* sender : {"", "<>", " "}) {
    ZREmail mail;
    mail.SetNotice();
    mail.SetEmail(sender);
    mail.SetTemplate("reply.template");
    EXPECT_TRUE(mail.SendEmail(false, false, nullptr));
    EXPECT_FALSE(mail.IsQueued()) << sender;
  }
  // The message and recipients file of the first notice; the loop added none.
  EXPECT_EQ(Names(smtp->m_ReceivedDirectory).size(), 2u);
}

TEST_F(ZREmailTest, ATakenNameIsNeverOverwritten) {
  // The next counter value's file already waits in Incoming.
  {
    ZREmail first;
    first.SetEmail("a@x.org");
    first.SetTemplate("reply.template");
    EXPECT_TRUE(first.SendEmail(false, false, nullptr));
    ASSERT_TRUE(first.IsQueued());
  }
  std::string taken = std::string(Names(smtp->m_ReceivedDirectory)[0]);
  // Builds the name the next mail would draw. Either file of the pair will do, as both share the
  // first 23 characters. to_string drops the leading zeros, so the next line puts them back:
  // 000000001 becomes 2, then 000000002.
  taken = taken.substr(0, 14) + std::to_string(std::stoul(taken.substr(14, 9)) + 1);
  taken = taken.substr(0, 14) + std::string(23 - taken.size(), '0') + taken.substr(14);
  zr::test::WriteFile(smtp->m_IncomingDirectory + "/" + taken + ".in", "OLD");
  ZREmail second;
  second.SetEmail("a@x.org");
  second.SetTemplate("reply.template");
  EXPECT_TRUE(second.SendEmail(false, false, nullptr));
  ASSERT_TRUE(second.IsQueued());
  EXPECT_NE(second.GetUniqueName(), taken);
  EXPECT_EQ(zr::test::ReadFile(smtp->m_IncomingDirectory + "/" + taken + ".in"), "OLD");
  EXPECT_EQ(Names(smtp->m_ReceivedDirectory).size(), 4u);
}

// Fails only the message's move, with errno set as a failed rename would. Other moves are really
// made, so a recipients file queued alone would show up in Received.
bool RefuseMessages(const std::string& from, const std::string& to) {
  if (EndsWith(to, ".in")) {
    errno = EACCES;
    return false;
  }
  return zr::sys::RenameNoReplace(from, to);
}

TEST_F(ZREmailTest, AFailedMoveQueuesNothing) {
  ZRSpoolPair::SetMover(RefuseMessages);
  ZREvent waiter;
  ASSERT_TRUE(waiter.OpenCreate("ZRSmtp - Dispatcher Event", false, false));
  {
    ZREmail mail;
    mail.SetEmail("a@x.org");
    mail.SetTemplate("reply.template");
    EXPECT_FALSE(mail.SendEmail(false, false, nullptr));
    EXPECT_FALSE(mail.IsQueued());
  }
  EXPECT_FALSE(waiter.IsSet());
  EXPECT_TRUE(Names(smtp->m_ReceivedDirectory).empty());
  // Both files of the pair stay in Incoming, so the mail is not lost.
  EXPECT_EQ(Names(smtp->m_IncomingDirectory).size(), 2u);
  EXPECT_TRUE(zr::test::Contains(zr::test::DailyLog(), "EML: Unable to move file "));
}

TEST_F(ZREmailTest, HeldCopiedAndSimulatedMails) {
  std::string held = zr::test::MakeTempDir("held");
  std::string mailbox = zr::test::MakeTempDir("mailbox");
  {
    ZREmail mail;
    mail.SetEmail("a@x.org");
    mail.SetTemplate("reply.template");
    mail.SetDirectory(held.c_str());
    mail.SetRCPT();
    // The third argument is a mailbox that gets its own copy under "Sent Messages". The held
    // folder receives the message alone, without a recipients file, and the mail still counts as
    // queued.
    EXPECT_TRUE(mail.SendEmail(false, false, mailbox.c_str()));
    EXPECT_TRUE(mail.IsQueued());
    EXPECT_EQ(Names(held), std::vector<std::string>{mail.GetUniqueName() + ".in"});
    std::vector<std::string> sent = Names(mailbox + "/Sent Messages");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(sent[0].size() - 5), ".in_s");
    EXPECT_EQ(zr::test::ReadFile(mailbox + "/Sent Messages/" + sent[0]),
              zr::test::ReadFile(held + "/" + mail.GetUniqueName() + ".in"));
  }
  ZREmail simulated;
  simulated.SetEmail("a@x.org");
  simulated.SetTemplate("reply.template");
  // Simulated: the call succeeds and both files are written, but they stay in Incoming, the
  // recipients file with .simulate added to its name.
  EXPECT_TRUE(simulated.SendEmail(true, false, nullptr));
  EXPECT_FALSE(simulated.IsQueued());
  EXPECT_TRUE(Names(smtp->m_ReceivedDirectory).empty());
  EXPECT_EQ(Names(smtp->m_IncomingDirectory).size(), 2u);
  EXPECT_NE(zr::test::ReadFile(smtp->m_IncomingDirectory + "/" + simulated.GetUniqueName() + ".rcpt.simulate"), "");
}

TEST_F(ZREmailTest, AnswersToReceivedMail) {
  std::string folder = zr::test::MakeTempDir("recv");
  std::string auto1 = folder + "/1.in";
  // Field name and value are in another letter case than the composer writes them, and must still
  // be recognised.
  zr::test::WriteFile(auto1, CrLf("From: a@x.org\nx-ova-automatic: YES\n\nbody\n"));
  std::string plain = folder + "/2.in";
  zr::test::WriteFile(plain, CrLf("From: a@x.org\nReply-To: R <r@x.org>\nTo: t@x.org\nSubject: topic\n\nX-Ova-Automatic: yes\n"));
  std::string thread = folder + "/3.in";
  zr::test::WriteFile(thread, CrLf("Thread-Index: abc\n\nbody\n"));
  EXPECT_TRUE(ZREmail::CheckEmail(auto1.c_str()));
  EXPECT_FALSE(ZREmail::CheckEmail(plain.c_str()));  // the line is in the body
  EXPECT_FALSE(ZREmail::CheckEmail(thread.c_str()));
  // The same Thread-Index message gave false under condition 1 and gives true under 3.
  smtp->m_CheckEmailCondition = 3;
  EXPECT_TRUE(ZREmail::CheckEmail(thread.c_str()));
  // A message that cannot be read gives true, the same answer as an automatic one.
  EXPECT_TRUE(ZREmail::CheckEmail((folder + "/missing.in").c_str()));

  ZREmail answer;
  answer.SetUsingMailMsg(plain.c_str(), true);
  // Reply-To wins over From, for the address as well as for the sender, and the display name is
  // dropped.
  EXPECT_STREQ(answer.GetEmail(), "r@x.org");
  EXPECT_STREQ(answer.GetFROM(), "r@x.org");
  EXPECT_STREQ(answer.GetTO(), "t@x.org");
  EXPECT_STREQ(answer.GetSubject(), "topic");

  std::string rcpt = folder + "/4.rcpt";
  // From a recipients file the sender becomes the address to answer, and GetRCPT gives the line
  // marked +, not the one marked >.
  zr::test::WriteFile(rcpt, CrLf("<sender@x.org\n>one@y.org\n+two@y.org\n"));
  ZREmail fromRcpt;
  fromRcpt.SetUsingMailMsg(rcpt.c_str(), true);
  EXPECT_STREQ(fromRcpt.GetEmail(), "sender@x.org");
  EXPECT_STREQ(fromRcpt.GetRCPT(), "two@y.org");
}

}  // namespace
