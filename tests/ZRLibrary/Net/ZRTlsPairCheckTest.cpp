// The look at a service's certificate and key pairs, at start and as its
// sessions find them: why a pair cannot be used, and where that is said.
#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ZRDailyLog.h"
#include "ZREventLog.h"
#include "ZRGlobalData.h"
#include "ZRSSLContext.h"
#include "ZRTestCertificates.h"
#include "ZRTestSupport.h"
#include "ZRTlsPairCheck.h"

using zr::test::Contains;

TEST(ZRTlsPairCheck, EachReasonNamesItsFile) {
  zr::test::TestCertificate good;
  std::string dir = zr::test::MakeTempDir("pairs");
  std::string garbage = dir + "/garbage.cert";
  zr::test::WriteFile(garbage, "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  // A key below a file cannot be opened, whoever asks (root included).
  std::string unreadable = good.cert + "/server.key";
  struct Case {
    ZRTlsPair pair;
    bool absent;
    std::string problem;  // the start of the reason ("" when usable)
  } cases[] = {
      {{"SMTP", good.cert, good.key}, false, ""},
      {{"SMTP", dir + "/none.cert", dir + "/none.key"}, true, "certificate '" + dir + "/none.cert' and key"},
      {{"POP3", good.cert, unreadable}, false, "cannot read the key '" + unreadable + "': Not a directory"},
      {{"IMAP", dir + "/none.cert", good.key}, false,
       "cannot read the certificate '" + dir + "/none.cert': No such file or directory"},
      {{"HTTP", garbage, good.key}, false, "cannot load the certificate '" + garbage + "' with the key"},
      {{"NNTP", good.cert, good.cert}, false, "cannot load the certificate"},
  };
  for (const Case& c : cases) {
    bool absent = !c.absent;
    std::string problem = ZRTlsPairProblem(c.pair, &absent);
    EXPECT_EQ(absent, c.absent) << problem;
    EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem);
    EXPECT_EQ(problem.empty(), c.problem.empty()) << problem;
  }

  // Absent pairs go to the daily log only; one that exists but cannot be
  // used to the event log too, so the journal shows it.
  std::string before = zr::test::ReadFile(zr::sys::EventLogPath());
  const ZRTlsPair pairs[] = {cases[0].pair, cases[1].pair, cases[2].pair};
  EXPECT_EQ(ZRCheckTlsPairs(pairs), 2);
  EXPECT_TRUE(Contains(zr::test::DailyLog(), "TLS: SMTP without TLS: certificate '" + dir + "/none.cert'"));
  std::string events = zr::test::ReadFile(zr::sys::EventLogPath()).substr(before.size());
  EXPECT_TRUE(Contains(events, "WARNING [0x80020019]")) << events;
  EXPECT_TRUE(Contains(events, "POP3 without TLS: cannot read the key '" + unreadable + "': Not a directory"))
      << events;
  EXPECT_FALSE(Contains(events, "none.cert")) << events;
}

// Keys and certificates lie in Config, which the group can change: a FIFO
// put under either name is refused at once (a read would wait for a
// writer for ever), by the look at the pair and by the context itself; a
// link to a regular file still serves (certificates are often linked into
// place).
TEST(ZRTlsPairCheck, AFifoUnderAKeyPairNameIsRefusedWithoutWaiting) {
  zr::test::TestCertificate good;
  std::string dir = zr::test::MakeTempDir("fifo-pair");
  std::string fifo = dir + "/smtps.key";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0660), 0);
  std::string linked = dir + "/linked.key";
  ASSERT_EQ(symlink(good.key.c_str(), linked.c_str()), 0);
  bool absent = true;
  EXPECT_EQ(ZRTlsPairProblem({"SMTP", good.cert, fifo}, &absent),
            "cannot read the key '" + fifo + "': is not a regular file");
  EXPECT_EQ(ZRTlsPairProblem({"SMTP", fifo, good.key}, &absent),
            "cannot read the certificate '" + fifo + "': is not a regular file");
  EXPECT_EQ(ZRTlsPairProblem({"SMTP", good.cert, linked}, &absent), "");
  ZRSSLContext context;
  EXPECT_FALSE(context.InitServer(good.cert.c_str(), fifo.c_str(), true)->IsValid());
  EXPECT_TRUE(Contains(context.GetErrorText(), "SSL_CTX_use_PrivateKey_file: " + fifo + ": is not a regular file"))
      << context.GetErrorText();
  EXPECT_FALSE(context.InitServer(fifo.c_str(), good.key.c_str(), true)->IsValid());
  EXPECT_TRUE(Contains(context.GetErrorText(), "SSL_CTX_use_certificate_file: " + fifo)) << context.GetErrorText();
  EXPECT_TRUE(context.InitServer(good.cert.c_str(), linked.c_str(), true)->IsValid()) << context.GetErrorText();
}

// TLS as a session finds it: offered while configured and usable; broken
// (what shows a password withheld) while configured and not usable, also
// once the pair is gone; neither when TLS is not configured.
TEST(ZRTlsPairCheck, SessionsSeeTheirPairAsItIsNow) {
  zr::test::TestCertificate good;
  std::string dir = zr::test::MakeTempDir("pairnow");
  std::string unreadable = good.cert + "/server.key";
  ZRGlobalData::SetTlsWithheld("Test Withheld StartTls", true);
  struct Case {
    ZRTlsPair pair;
    int32_t field;
    const char* key;
    bool offered, broken;
  } cases[] = {
      {{"T1", good.cert, good.key}, 1, "Test Other StartTls", true, false},
      {{"T2", good.cert, unreadable}, 0, "test withheld starttls", false, true},
      {{"T3", good.cert, unreadable}, 0, "Test Other StartTls", false, false},
      {{"T4", dir + "/none.cert", dir + "/none.key"}, 1, "Test Other StartTls", false, true},
      {{"T5", dir + "/none.cert", dir + "/none.key"}, 0, "Test Other StartTls", false, false},
  };
  for (const Case& c : cases) {
    ZRTlsNow now = ZRTlsPairNow(c.pair, c.field, c.key);
    EXPECT_EQ(now.Offered(), c.offered) << c.pair.protocol;
    EXPECT_EQ(now.Broken(), c.broken) << c.pair.protocol;
  }
  ZRGlobalData::SetTlsWithheld("Test Withheld StartTls", false);

  // A usable pair whose key goes away: looked at again after a second, TLS
  // is no longer offered, the passwords in clear are held, and the log
  // says both.
  std::string key = dir + "/going.key";
  zr::test::WriteFile(key, zr::test::ReadFile(good.key));
  ZRTlsPair going{"T6", good.cert, key, "PLAIN and LOGIN"};
  ASSERT_TRUE(ZRTlsPairNow(going, 1, "Test Other StartTls").Offered());
  ASSERT_EQ(unlink(key.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ZRTlsNow now = ZRTlsPairNow(going, 1, "Test Other StartTls");
  EXPECT_FALSE(now.Offered());
  EXPECT_TRUE(now.Broken());
  EXPECT_TRUE(Contains(zr::test::DailyLog(), "TLS: T6 without TLS: cannot read the key '" + key +
                                                 "': No such file or directory; PLAIN and LOGIN not offered "
                                                 "outside the loopback"));
}
