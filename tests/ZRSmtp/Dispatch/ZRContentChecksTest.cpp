// Content checks with stand-in scripts: the antivirus command's exit code
// against "AntiVirus Status", its time-out, a semaphore that cannot be had
// (one message unchecked, the next checked again), refused attachment
// types matched as whole items, a UPX mark, a keyword found only in a
// base64 part, and the anti-spam command's Keep Log and Replace variants.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "ZRAntiVirus.h"
#include "ZRCheckSpam.h"
#include "ZRDeliveryTestSupport.h"
#include "ZRDeniedKeywords.h"
#include "ZRFriendKeywords.h"
#include "ZRRunProcess.h"
#include "ZRSmtpMover.h"
#include "ZRSpamAssassin.h"

using namespace zrdelivery_test;

namespace {

// Each fixture test writes a message to disk, runs a check on it and reads the outcome in several
// places: the returned answer, whether the file is still there, the mailboxes under Pop3Mail and
// the daily log. The checks take their commands and switches from the one ZRGlobalSmtp instance,
// so these are set before the call they should affect. Messages mostly share this name, so
// leftovers are removed between cases. The last two tests call static functions on plain strings
// and need no installation.
const char kName[] = "20240101120000000000042.in";

// Base64 in lines of 72 characters.
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes are packed into 24 bits and read out as four groups of six; missing bytes count
    // as zero. "M" gives 0x4D0000 and so "TQ==". The cast through uint8_t keeps bytes from 0x80 up
    // from being sign-extended into the other groups.
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    // A full line is 72 characters plus CR LF, 74 in all, so the remainder is 72 at sizes 72, 146
    // and so on. That is 54 input bytes a line, and the break is added even when the data ends
    // there.
    if (out.size() % 74 == 72) out += "\r\n";
  }
  return out;
}

// A message with one base64 attachment.
std::string WithAttachment(const std::string& type, const std::string& name, const std::string& data) {
  // The name is written twice, as the name of Content-Type and as the filename of
  // Content-Disposition, so a reader of either field finds it.
  return "From: a@remote.test\r\nSubject: files\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n--b\r\n"
         "Content-Type: " + type + "; name=\"" + name + "\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" +
         Base64(data) + "\r\n--b--\r\n";
}

class ZRContentChecksTest : public ::testing::Test {
 protected:
  void SetUp() override { Install(); }
  std::string Drop(const std::string& text) { return Put(Folder("Received/") + kName, text); }
};

TEST_F(ZRContentChecksTest, AntiVirusExitCodeStatusAndTimeOut) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  smtp.m_AntiVirusCommand = Script("fake-av.sh", "grep -q EICAR-TEST-MARKER \"$1\" && exit 1; exit 0\n");
  // The exit codes that count as a hit, in hexadecimal. The script's 1 is listed and its 0 is not.
  smtp.m_AntiVirusStatus = "00000001 00000003";
  ZRAntiVirus av;
  std::string clean = Drop("Subject: clean\r\n\r\nnothing\r\n");
  EXPECT_FALSE(av.AnalyzeAntiVirus(clean.c_str()));
  EXPECT_TRUE(Exists(clean));
  // The next message takes the same path, so the clean one is cleared away first.
  std::remove(clean.c_str());
  std::string infected = Drop("Subject: bad\r\n\r\nEICAR-TEST-MARKER\r\n");
  EXPECT_TRUE(av.AnalyzeAntiVirus(infected.c_str()));
  // A hit takes the message out of Received, and one message turns up in the VIRUSREPLY mailbox.
  EXPECT_FALSE(Exists(infected));
  EXPECT_EQ(Messages(Folder("Pop3Mail/VIRUSREPLY/INBOX")).size(), 1u);
  EXPECT_NE(zrsmtp_test::DailyLog().find("AV: AntiVirus Command Exit Code 0x00000001"), std::string::npos);

  // A scanner that hangs is ended at its time-out; the message passes.
  smtp.m_AntiVirusCommand = Script("sleepy-av.sh", "sleep 30\n");
  // One second against the script's sleep of 30, so only the time-out can end it in the time the
  // test allows.
  smtp.m_AntiVirusTimeOut = 1;
  ZRRunProcess::SetQuitWait(200);
  std::string slow = Drop("Subject: slow\r\n\r\nx\r\n");
  EXPECT_FALSE(av.AnalyzeAntiVirus(slow.c_str()));
  EXPECT_TRUE(Exists(slow));
  // Ended, not waited out (its sleep would end with 0).
  EXPECT_NE(zrsmtp_test::DailyLog().find("AV: Error: AntiVirus Command could not be started or did not end"),
            std::string::npos);
}

TEST_F(ZRContentChecksTest, ASemaphoreTimeOutSkipsOneMessageOnly) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  // This scanner reports a hit for every message, so an answer of false can only mean that it was
  // not run.
  smtp.m_AntiVirusCommand = Script("fake-av.sh", "exit 1\n");
  smtp.m_AntiVirusStatus = "00000001";
  smtp.m_AntiVirusTimeOut = 1;
  smtp.m_ThreadRetrieverCount = 1;
  ASSERT_NE(smtp.m_SemaphoreAntiVirus.GetHandle(), nullptr);
  // Another holder has the only unit.
  ZRSemaphore other;
  // Opening the semaphore by its name gives a second handle to the one the check waits for, so
  // holding its only unit makes the check time out.
  ASSERT_TRUE(other.InitSemaphore("ZRSmtp - Count Anti Virus Semaphore", 1, 1));
  ASSERT_TRUE(other.Lock("test", __LINE__, 1000));
  ZRAntiVirus av;
  std::string first = Drop("Subject: one\r\n\r\nx\r\n");
  EXPECT_FALSE(av.AnalyzeAntiVirus(first.c_str()));
  EXPECT_TRUE(Exists(first));
  EXPECT_NE(zrsmtp_test::DailyLog().find("AV: Failed to Access AntiVirus Semaphore"), std::string::npos);
  // With the unit given back, the same file is checked and removed. A time-out must not switch the
  // check off for later messages.
  other.UnLock();
  // The next message is checked again.
  EXPECT_TRUE(av.AnalyzeAntiVirus(first.c_str()));
  EXPECT_FALSE(Exists(first));
}

TEST_F(ZRContentChecksTest, DangerousAttachments) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  smtp.m_AnalyzerDangerousFile = 1;
  // The list mixes comma, blank, semicolon and dot as separators on purpose; it has to be read as
  // exe, pif, scr and bat.
  smtp.m_RefusedAttachmentTypes = "exe, pif;scr.bat";
  struct Case {
    const char* name;
    std::string text;
    int strictly;
    bool refused;
  } cases[] = {
      {"pif as application", WithAttachment("application/octet-stream", "x.pif", "hello"), 0, true},
      {"if is not pif", WithAttachment("application/octet-stream", "x.if", "hello"), 0, false},
      {"PIF in capitals", WithAttachment("application/octet-stream", "X.PIF", "hello"), 0, true},
      {"image not strictly", WithAttachment("image/gif", "x.pif", "hello"), 0, false},
      {"image strictly", WithAttachment("image/gif", "x.pif", "hello"), 1, true},
      {"no extension", WithAttachment("application/octet-stream", "pif", "hello"), 0, false},
      {"plain executable", WithAttachment("application/octet-stream", "x.dat", "MZ plain program"), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The switch decides whether parts of other types than application are examined too: x.pif
    // sent as image/gif passes with 0 and is refused with 1.
    smtp.m_AnalyzerDangerousFileStrictly = c.strictly;
    std::string path = Drop(c.text);
    ZRAntiVirus av;
    EXPECT_EQ(av.AnalyzeDangerous(path.c_str()), c.refused);
    EXPECT_EQ(Exists(path), !c.refused);
    // A message that passed is still in place and has to go before the next case; for a refused
    // one this call finds nothing to remove.
    std::remove(path.c_str());
  }
  // Three rows are refused: the pif, the PIF in capitals and the image under the strict setting.
  // The program starting with MZ is only logged.
  EXPECT_EQ(Messages(Folder("Pop3Mail/REFUSED/INBOX")).size(), 3u);
  EXPECT_NE(zrsmtp_test::DailyLog().find("AV: Executable found in"), std::string::npos);

  // A packed executable: refused with "Refuse UPX", only logged without.
  std::string packed = "MZ" + std::string(40, '\x01') + "UPX0" + std::string(10, '\x02');
  smtp.m_RefuseUpx = 1;
  std::string path = Drop(WithAttachment("application/octet-stream", "x.dat", packed));
  ZRAntiVirus av;
  EXPECT_TRUE(av.AnalyzeDangerous(path.c_str()));
  EXPECT_NE(zrsmtp_test::DailyLog().find("AV: UPX0 found in"), std::string::npos);
  smtp.m_RefuseUpx = 0;
  path = Drop(WithAttachment("application/octet-stream", "x.dat", packed));
  EXPECT_FALSE(av.AnalyzeDangerous(path.c_str()));
}

TEST_F(ZRContentChecksTest, KeywordsPlainBase64AndFriends) {
  ZRGenericHandlerContext context;
  ZRTableRegistry::Get<ZRDeniedKeywords>().Add(&context, {"forbidden offer", "I"}, false);
  std::string path = Put(Folder("Mails/bob/") + kName,
                         "Subject: x\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                             Base64("this is a forbidden offer for you") + "\r\n");
  // The third argument asks for a reason header in the file, the fourth stands for console mode.
  // The answer is 'S' for spam, 'F' for a friend and 'U' when neither was found.
  EXPECT_EQ(ZRSmtpMover::CheckSpam(&context, path.c_str(), true, false), 'S');
  std::string text = zr::test::ReadFile(path);
  EXPECT_NE(text.find("X-Ova-Reject-Reason: Base 64 Keyword\r\n"), std::string::npos) << text;
  // The reason has to stand before the first blank line, or it would be part of the body and not a
  // header.
  EXPECT_LT(text.find("X-Ova-Reject-Reason"), text.find("\r\n\r\n"));
  EXPECT_NE(zrsmtp_test::DailyLog().find("CHS: Base 64 Keyword 'forbidden offer' found in"), std::string::npos);

  std::string plain = Put(Folder("Mails/bob/x.in"), "Subject: x\r\n\r\nA FORBIDDEN OFFER\r\n");
  EXPECT_EQ(ZRSmtpMover::CheckSpam(&context, plain.c_str(), false, false), 'S');
  EXPECT_EQ(zr::test::ReadFile(plain), "Subject: x\r\n\r\nA FORBIDDEN OFFER\r\n");  // no headers asked for
  // The file still holds the denied keyword, so 'F' shows that a friend keyword outweighs a denied
  // one.
  ZRTableRegistry::Get<ZRFriendKeywords>().Add(&context, "*A FORBIDDEN*", false);
  EXPECT_EQ(ZRSmtpMover::CheckSpam(&context, plain.c_str(), true, false), 'F');
  // A message that does not exist is answered with 'U', not treated as spam.
  EXPECT_EQ(ZRSmtpMover::CheckSpam(&context, Folder("Mails/bob/none.in").c_str(), true, false), 'U');

  // "Check Email Strictly Foreign": a From: address the sender check refuses.
  ZRGlobalSmtp::GetInstance()->m_CheckEmailStrictlyForeign = 1;
  // The function returns true for an address to be refused, not for a valid one.
  ZRCheckSpam::SetSenderCheck([](const char* address) { return std::string(address) == "bad@spam.test"; });
  std::string from = Put(Folder("Mails/bob/f.in"), "From: Bad <bad@spam.test>\r\nSubject: x\r\n\r\nhi\r\n");
  EXPECT_EQ(ZRSmtpMover::CheckSpam(&context, from.c_str(), false, true), 'U');  // not in console mode
  EXPECT_EQ(ZRSmtpMover::CheckSpam(&context, from.c_str(), true, false), 'S');
  EXPECT_NE(zr::test::ReadFile(from).find("X-Ova-Reject-Reason: From E-Mail Is Invalid\r\n"), std::string::npos);
  std::string good = Put(Folder("Mails/bob/g.in"), "From: good@ok.test\r\nSubject: x\r\n\r\nhi\r\n");
  EXPECT_EQ(ZRSmtpMover::CheckSpam(&context, good.c_str(), true, false), 'U');
  // The function is set on the class, not on an object, so it is taken off again to keep it out of
  // later tests.
  ZRCheckSpam::SetSenderCheck(nullptr);
}

TEST_F(ZRContentChecksTest, AntiSpamKeepLogAndReplaceVariants) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  // The wrapper gets the checker, the message and the output file as its three arguments and
  // connects them as command, input and output.
  smtp.m_AntiSpamCommand = Script("OvaSACMD.sh", "\"$1\" < \"$2\" > \"$3\"\n");
  // The answer repeats the Subject field because an answer that lost a field of the message would
  // not be accepted. Its body, "rewritten", occurs in no message sent here and so marks a replaced
  // one.
  smtp.m_SpamAssassinCommand =
      Script("spamc", "if grep -q SPAM-MARKER; then echo 'X-Spam-Status: Yes'; else echo 'X-Spam-Status: No'; fi\n"
                      "echo 'Subject: x'\necho\necho rewritten\n");
  std::string logs = Folder("SpamAssassinLog/");
  std::string stem = std::string(kName).substr(0, 23);
  // As the rows show, keep 1 leaves the output log for spam only and keep 2 for clean messages
  // too. Replace 1 acts on spam and replace 2 on clean messages as well; then the output becomes
  // the message and the input is saved as _in.log. With use 0 a spam verdict is only logged.
  struct Case {
    const char* name;
    int keep, replace, use;
    bool spam;
    bool result;        // AnalyzeAntiSpam's answer
    bool outputKept;    // <stem>.log left in the log folder
    bool inputSaved;    // <stem>_in.log
    bool rewritten;     // the message is the command's output
  } cases[] = {
      {"spam, defaults", 0, 0, 1, true, true, false, false, false},
      {"spam kept", 1, 0, 1, true, true, true, false, false},
      {"clean kept 1", 1, 0, 1, false, false, false, false, false},
      {"clean kept 2", 2, 0, 1, false, false, true, false, false},
      {"clean replaced always", 0, 2, 1, false, false, true, true, true},
      {"spam replaced", 0, 1, 1, true, true, false, true, true},
      {"spam only logged", 0, 0, 0, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without clearing these folders, logs of an earlier case would satisfy the checks below, and
    // the mailbox listing could return an earlier message first.
    zr::test::Run({"/bin/rm", "-rf", logs, Folder("Pop3Mail/SPAMSA"), Folder("Mails")});
    smtp.m_AntiSpamKeepLog = c.keep;
    smtp.m_AntiSpamReplaceFile = c.replace;
    smtp.m_AntiSpamUseSpamAssassin = c.use;
    std::string path = Put(Folder("Mails/bob/") + kName,
                           std::string("Subject: x\r\n\r\n") + (c.spam ? "SPAM-MARKER" : "fine") + "\r\n");
    ZRSpamAssassin check;
    EXPECT_EQ(check.AnalyzeAntiSpam(path.c_str()), c.result);
    EXPECT_EQ(Exists(logs + stem + ".log"), c.outputKept);
    EXPECT_EQ(Exists(logs + stem + "_in.log"), c.inputSaved);
    // Spam has moved to the SPAMSA mailbox, where its name is taken from the listing; other
    // messages are read where they were put.
    std::string now = c.result ? zr::test::ReadFile(Folder("Pop3Mail/SPAMSA/INBOX/") +
                                                    Messages(Folder("Pop3Mail/SPAMSA/INBOX")).at(0))
                               : zr::test::ReadFile(path);
    EXPECT_EQ(now.find("rewritten") != std::string::npos, c.rewritten) << now;
  }
}

// Checkers that answer wrong: only a whole message stands in for the one
// given; anything else leaves the original as it came, for delivery.
TEST_F(ZRContentChecksTest, ABrokenAntiSpamAnswerKeepsTheOriginal) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  smtp.m_AntiSpamCommand = Script("OvaSACMD.sh", "\"$1\" < \"$2\" > \"$3\"\n");
  // Keeps the "hang" row to about a second for each replace setting, where its checker would sleep
  // for 30.
  smtp.m_AntiSpamTimeOut = 1;
  ZRRunProcess::SetQuitWait(200);
  const std::string original = Message("192.0.2.77", "", "Hello there.\r\nSPAM-MARKER\r\n");
  struct Case {
    const char* name;
    const char* checker;  // the stand-in's script
    bool rewritten;       // the answer took the message's place
  } cases[] = {
      {"whole message", "echo 'X-Spam-Status: Yes'; tr -d '\\r'\n", true},
      {"whole message, subject rewritten",
       "echo 'X-Spam-Status: Yes'; sed -e 's/^Subject: /Subject: [SPAM] /'\n", true},
      {"garbage", "head -c 300 /dev/urandom\n", false},
      {"nothing", "cat > /dev/null\n", false},
      {"status only", "cat > /dev/null; printf 'X-Spam-Status: Yes'\n", false},
      {"status and blank line only", "cat > /dev/null; printf 'X-Spam-Status: Yes\\r\\n\\r\\n'\n", false},
      {"header without the given fields", "cat > /dev/null; printf 'X-Spam-Status: Yes\\n\\nbody\\n'\n", false},
      {"crash after half", "head -c 40; kill -SEGV $$\n", false},
      {"hang", "sleep 30\n", false},
  };
  // Both replace settings must turn down a broken answer, including those that begin with a proper
  // "Yes" status line.
  for (int replace : {1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", replace " + std::to_string(replace));
      zr::test::Run({"/bin/rm", "-rf", Folder("SpamAssassinLog"), Folder("Pop3Mail/SPAMSA"), Folder("Mails")});
      smtp.m_AntiSpamReplaceFile = replace;
      smtp.m_SpamAssassinCommand = Script("spamc", c.checker);
      std::string path = Put(Folder("Mails/bob/") + kName, original);
      ZRSpamAssassin check;
      ZRSpamAssassin::Verdict verdict = check.Examine(path.c_str());
      // Examine only judges and leaves the message at its path, even when it is spam; moving it is
      // seen only with AnalyzeAntiSpam.
      ASSERT_TRUE(Exists(path));
      std::string now = zr::test::ReadFile(path);
      if (c.rewritten) {
        EXPECT_EQ(verdict, ZRSpamAssassin::Verdict::kSpam);
        // The first checker strips each CR, so finding CR LF here means that line ends were
        // restored when the answer was stored. A search with rfind from position 0 tests only the
        // start of the text.
        EXPECT_EQ(now.rfind("X-Spam-Status: Yes\r\n", 0), 0u) << now;
        EXPECT_NE(now.find("Hello there.\r\n"), std::string::npos) << now;  // CR LF kept on disk
        EXPECT_EQ(zr::test::ReadFile(Folder("SpamAssassinLog/") + std::string(kName).substr(0, 23) + "_in.log"),
                  original);
      } else {
        // A failed check has a verdict of its own, so it is not mistaken for a clean result, and
        // no byte of the message may change.
        EXPECT_EQ(verdict, ZRSpamAssassin::Verdict::kUnchecked);
        EXPECT_EQ(now, original);
      }
    }
  }
}

TEST(ZRSpamAssassinReadings, WholeAnswers) {
  const std::string given = "From: a@b.test\r\nSubject: x\r\n\r\nbody\r\n";
  // Field names are matched without case. Added fields and changed values are allowed, as a
  // checker may mark the subject.
  EXPECT_TRUE(ZRSpamAssassin::IsWholeAnswer("X-Spam: 1\r\nfrom: a@b.test\r\nSUBJECT: [S] x\r\n\r\nbody\r\n", given));
  // Bare LF line ends are accepted, a line starting with a tab continues the field before it, and
  // the body may differ.
  EXPECT_TRUE(ZRSpamAssassin::IsWholeAnswer("X-Spam: 1\nFrom: a\n\t b\nSubject: x\n\nother\n", given));
  EXPECT_FALSE(ZRSpamAssassin::IsWholeAnswer("From: a@b.test\r\nSubject: x\r\n\r\n", given));  // no body
  EXPECT_FALSE(ZRSpamAssassin::IsWholeAnswer("From: a@b.test\r\nSubject: x\r\nbody", given));   // no blank line
  EXPECT_FALSE(ZRSpamAssassin::IsWholeAnswer("From: a@b.test\r\n\r\nbody\r\n", given));        // a field lost
  // A leading blank makes the first line a continuation with no field before it; in the next case
  // the first line has no colon.
  EXPECT_FALSE(ZRSpamAssassin::IsWholeAnswer(" From: a\r\nSubject: x\r\n\r\nb\r\n", given));
  EXPECT_FALSE(ZRSpamAssassin::IsWholeAnswer("From a\r\nSubject: x\r\n\r\nb\r\n", given));
  EXPECT_FALSE(ZRSpamAssassin::IsWholeAnswer("", given));
  // A body is demanded only when the given message has one.
  EXPECT_TRUE(ZRSpamAssassin::IsWholeAnswer("Subject: y\r\n\r\n", "Subject: y\r\n\r\n"));
}

TEST(ZRAntiVirusReadings, RefusedTypesAreWholeItems) {
  EXPECT_TRUE(ZRAntiVirus::IsRefusedType("pif", "pif"));
  EXPECT_TRUE(ZRAntiVirus::IsRefusedType("exe pif", "PIF"));
  // Dots, semicolons and commas around an item are separators and not part of it.
  EXPECT_TRUE(ZRAntiVirus::IsRefusedType(".exe;.pif,", "pif"));
  EXPECT_FALSE(ZRAntiVirus::IsRefusedType("pif", "if"));
  EXPECT_FALSE(ZRAntiVirus::IsRefusedType("pif", "pi"));
  // An empty extension matches nothing, so files without one are not refused by the list.
  EXPECT_FALSE(ZRAntiVirus::IsRefusedType("pif", ""));
  EXPECT_FALSE(ZRAntiVirus::IsRefusedType("", "pif"));
  ZRAntiVirus::Attachment a = ZRAntiVirus::FindAttachment(
      "Content-Type: application/x; name=\"a.b.exe\"\r\nContent-Transfer-Encoding: base64\r\n");
  EXPECT_EQ(a.name, "a.b.exe");
  // Only the part after the last dot counts: "a.b.exe" gives "exe".
  EXPECT_EQ(a.extension, "exe");
  EXPECT_TRUE(a.application && a.base64);
  EXPECT_FALSE(a.disposition);
  // A quoted name must close on its own line; a quote on the next line does not count, and the
  // name stays empty.
  EXPECT_EQ(ZRAntiVirus::FindAttachment("name=\"unterminated\r\n\"").name, "");
}

}  // namespace
