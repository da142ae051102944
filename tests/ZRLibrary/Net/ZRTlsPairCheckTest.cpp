// The look at a service's certificate and key pairs at start: why a pair
// cannot be used, and where that is said.
#include <gtest/gtest.h>

#include "ZRDailyLog.h"
#include "ZREventLog.h"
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
