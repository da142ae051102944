// The whois lookup against two fake whois servers (whois_fake.py, Python's
// socketserver on 127.0.0.2 and 127.0.0.3): the narrowest range, contacts
// split into abuse and other addresses, the answer file and the range row,
// the cache, the referrals that are and are not followed, the registry
// rule, and the answers that must write nothing or must not run away.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ZRGlobalSmtp.h"
#include "ZRInternicRanges.h"
#include "ZRPlainTables.h"
#include "ZRReplyWhoIs.h"
#include "ZRRuleTestSupport.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRTestSupport.h"

namespace {

using zr::test::Count;
using zr::test::ReadFile;
using zr::test::WriteFile;

// Counts over the whole daily log, which may already hold lines of earlier tests, so callers
// compare the count before an action with the count after it.
size_t Logged(const std::string& text) { return Count(zr::test::DailyLog(), text); }

int g_pauses = 0;
// Takes the place of the real wait: it returns at once, checks that 5000 ms were asked for and
// counts the call, so a test can tell whether a search paused.
void CountPause(int32_t milliseconds) {
  EXPECT_EQ(milliseconds, 5000);
  ++g_pauses;
}

// Each test gets its own folder and fake server process, but the settings object, the tables and
// the port and pause hooks of ZRReplyWhoIs are reached through static functions and outlive a
// test. SetUp therefore sets or empties them anew, and TearDown takes the hooks back.
class ZRReplyWhoIsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Folder = zr::test::MakeTempDir("whois");
    m_Server = zr::test::Spawn({"/usr/bin/python3", std::string(ZR_SOURCE_DIR) + "/tests/ZRLibrary/Rules/whois_fake.py",
                                m_Folder});
    ASSERT_GT(m_Server, 0);
    // The script tells its port through a file, polled 200 times at 50 ms, about 10 seconds at
    // most. The empty check keeps std::stoi from throwing on a port that never came.
    for (int i = 0; i < 200 && ReadFile(m_Folder + "/port").empty(); ++i) usleep(50000);
    std::string port = ReadFile(m_Folder + "/port");
    ASSERT_FALSE(port.empty()) << "the fake servers did not start";
    ZRReplyWhoIs::SetPort(std::stoi(port));
    ZRReplyWhoIs::SetPause(CountPause);
    g_pauses = 0;

    smtp = ZRGlobalSmtp::GetInstance();
    smtp->m_WhoIsDirectory = m_Folder + "/WhoIs";
    ASSERT_TRUE(zr::sys::MakeDirs(smtp->m_WhoIsDirectory));
    smtp->m_WhoisAbuseMailbox = "OrgAbuseEmail:,e-mail:,email:,notify:,TechEmail:,OrgTechEmail:,abuse-mailbox:";
    smtp->m_UseSemiColonAsSeparator = 0;
    // Organisation ids that mark an answer as a registry's. RIPE in an answer makes the search go
    // on to the next server, while an id outside this list, such as END-USER, lets it end.
    smtp->m_InternicOrgId = "RIPE ARIN APNIC";
    smtp->m_CacheInternicServers = 0;
    smtp->m_StoreSpammerAddresses = 1;
    smtp->m_InternicRangeValidity = 259200;
    smtp->m_SmtpTimeOutWhoIsRecv = 15;
    smtp->m_SmtpTimeOutWhoIsSend = 15;
    // The casts give the braced list the single element type that the loop needs. InitRows with 0
    // leaves a table empty, so row 0 of the range table is one the test's own search wrote.
    for (ZRAbstractHandler* t : {static_cast<ZRAbstractHandler*>(&Servers()), static_cast<ZRAbstractHandler*>(&Ranges()),
                                 static_cast<ZRAbstractHandler*>(&ZRTableRegistry::Get<ZRCountryInfo>()),
                                 static_cast<ZRAbstractHandler*>(&ZRTableRegistry::Get<ZRNicServers>()),
                                 static_cast<ZRAbstractHandler*>(&ZRTableRegistry::Get<ZRSpammersAddress>())})
      t->InitRows(&context, 0);
    Servers().Add(&context, {"127.0.0.2", "", "", "ZZ", "1"}, true);
    Servers().Add(&context, {"127.0.0.3", "", "", "YY", "2"}, true);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at a failed ASSERT. With m_Server still -1, kill would
    // signal every process this user may signal, hence the check.
    if (m_Server > 0) {
      kill(m_Server, SIGTERM);
      zr::test::WaitChild(m_Server, 10000);
    }
    ZRReplyWhoIs::SetPort(0);
    ZRReplyWhoIs::SetPause(nullptr);
  }

  ZRInternicServers& Servers() { return ZRTableRegistry::Get<ZRInternicServers>(); }
  ZRInternicRanges& Ranges() { return ZRTableRegistry::Get<ZRInternicRanges>(); }
  void Answer(const char* server, const std::string& text) { WriteFile(m_Folder + "/" + server + ".txt", text); }
  std::string Queries() { return ReadFile(m_Folder + "/queries.log"); }
  std::string m_Folder;
  pid_t m_Server = -1;
  ZRGlobalSmtp* smtp = nullptr;
  ZRGenericHandlerContext context;
};

// Two comment lines, then a range of 256 addresses with its own abuse contact, then a /28 inside
// it with the organisation and further contacts. The order matters: the wide contact is seen first
// and has to be given up when the narrower range arrives.
const char* kNarrowing =
    "% comment naming 127.0.0.3 and NetRange: 10.0.0.0 - 10.0.0.1\n"
    "# ReferralServer: whois://127.0.0.3\n"
    "inetnum:        192.0.2.0 - 192.0.2.255\n"
    "abuse-mailbox:  wide-abuse@example.net\n"
    "NetRange:       192.0.2.0/28\n"
    "OrgName:        Example Org\n"
    "OrgID:          EXAMPLE-1\n"
    "OrgAbuseEmail:  abuse@example.org\n"
    "OrgTechEmail:   tech@example.org\n"
    "e-mail:         spam-desk@example.org\n"
    "Country:        ZZ\n";

TEST_F(ZRReplyWhoIsTest, TheNarrowerRangeWinsWithItsOwnContactsFileAndRow) {
  Answer("127.0.0.2", kNarrowing);
  ZRReplyWhoIs whois;
  ASSERT_TRUE(whois.SearchIP(&context, "192.0.2.7", false, false));
  EXPECT_EQ(Queries(), "127.0.0.2 192.0.2.7\n");  // comment lines named nobody
  // A /28 leaves 4 bits for the host, so 16 addresses: .0 to .15.
  EXPECT_EQ(whois.GetRangeStart(), "192.0.2.0");
  EXPECT_EQ(whois.GetRangeEnd(), "192.0.2.15");
  EXPECT_EQ(whois.GetAbuseAddresses(), "abuse@example.org,spam-desk@example.org");  // the wide range's are dropped
  EXPECT_EQ(whois.GetOtherAddresses(), "tech@example.org");
  EXPECT_EQ(whois.GetOrganisation(), "Example Org");
  EXPECT_EQ(whois.GetOrganisationId(), "EXAMPLE-1");
  EXPECT_EQ(whois.GetCountry(), "ZZ");
  EXPECT_EQ(g_pauses, 1);
  EXPECT_EQ(ReadFile(smtp->m_WhoIsDirectory + "/192.0.2.0_192.0.2.15.txt"), kNarrowing);
  // Columns read here: 2 is the server that answered, 3 and 4 are the ends of the range, 5 the
  // abuse addresses, 8 the number of uses, which starts at 1, and 10 the time until which the row
  // is valid.
  ASSERT_EQ(Ranges().GetCount(&context), 1);
  EXPECT_EQ(Ranges().Get(&context, 0, 2), "127.0.0.2");
  EXPECT_EQ(Ranges().Get(&context, 0, 3), "192.0.2.0");
  EXPECT_EQ(Ranges().Get(&context, 0, 4), "192.0.2.15");
  EXPECT_EQ(Ranges().Get(&context, 0, 5), "abuse@example.org,spam-desk@example.org");
  EXPECT_EQ(Ranges().Get(&context, 0, 8), "1");
  int64_t validity = Ranges().GetTime(&context, 0, 10);
  EXPECT_NEAR(double(validity), double(zr::sys::Now() + 259200), 60.0);

  // The separator follows "Use Semi Colon as Separator".
  smtp->m_UseSemiColonAsSeparator = 1;
  ZRReplyWhoIs semicolon;
  // The last argument forces a new query; without it the range stored above would answer from the
  // cache.
  ASSERT_TRUE(semicolon.SearchIP(&context, "192.0.2.7", false, true));
  EXPECT_EQ(semicolon.GetAbuseAddresses(), "abuse@example.org;spam-desk@example.org");
}

TEST_F(ZRReplyWhoIsTest, AWiderRangeAfterANarrowerOneIsIgnored) {
  ZRReplyWhoIs whois;
  EXPECT_TRUE(whois.TreatWhoIs(&context, "NetRange: 192.0.2.0/28\ninetnum: 192.0.2.0 - 192.0.2.255\nOrgName: X\n"));
  EXPECT_EQ(whois.GetRangeStart(), "192.0.2.0");
  EXPECT_EQ(whois.GetRangeEnd(), "192.0.2.15");
  // Ranges are read strictly and written back in canonical form.
  ZRReplyWhoIs canonical;
  // Leading zeros are dropped and the digits read as decimal: 010 becomes 10, not the 8 an octal
  // reading would give.
  EXPECT_TRUE(canonical.TreatRange(&context, "inetnum: 192.000.002.010 - 192.0.2.20", "inetnum:"));
  EXPECT_EQ(canonical.GetRangeStart(), "192.0.2.10");
  for (const char* bad : {"inetnum: 192.0.2.20 - 192.0.2.10", "inetnum: 192.0.2 - 192.0.3", "inetnum: 192.0.2.0/33",
                          "inetnum: 1.2.3.4.5 - 1.2.3.9", "inetnum: 192.0.2.0 192.0.2.255", "inetnum: ../../x - y"}) {
    ZRReplyWhoIs whoisBad;
    EXPECT_FALSE(whoisBad.TreatRange(&context, bad, "inetnum:")) << bad;
  }
}

TEST_F(ZRReplyWhoIsTest, OnlyKnownOtherServersAreFollowed) {
  Answer("127.0.0.2",
         "ReferralServer: whois://whois.unknown.example\n"
         "See 127.0.0.2 for more.\n"
         "Country: ZZ\n"
         "inetnum: 198.51.100.0 - 198.51.100.255\n"
         "OrgID: END-USER\n");
  // Nothing here leads on: the referral names a server outside the table, the next line names the
  // server being asked, ZZ is that server's own country, and END-USER is not a registry id.
  ZRReplyWhoIs whois;
  EXPECT_TRUE(whois.SearchIP(&context, "198.51.100.9", false, false));
  EXPECT_EQ(Queries(), "127.0.0.2 198.51.100.9\n");
}

TEST_F(ZRReplyWhoIsTest, AKnownReferralWinsOverTheAnswerThatNamedIt) {
  Answer("127.0.0.2", "ReferralServer: whois://127.0.0.3\ninetnum: 198.51.100.0 - 198.51.100.255\n");
  Answer("127.0.0.3", "inetnum: 198.51.100.0 - 198.51.100.127\nOrgName: Referred\n");
  ZRReplyWhoIs whois;
  EXPECT_TRUE(whois.SearchIP(&context, "198.51.100.9", false, false));
  EXPECT_EQ(Queries(), "127.0.0.2 198.51.100.9\n127.0.0.3 198.51.100.9\n");
  EXPECT_EQ(whois.GetOrganisation(), "Referred");
  EXPECT_EQ(whois.GetRangeEnd(), "198.51.100.127");
}

TEST_F(ZRReplyWhoIsTest, ACachedRangeAnswersWithoutQueryOrPauseUnlessForced) {
  Answer("127.0.0.2", kNarrowing);
  ZRReplyWhoIs first;
  ASSERT_TRUE(first.SearchIP(&context, "192.0.2.7", false, false));
  // A new object, and another address inside .0 to .15: the cached range is found through the
  // table, not through the object.
  ZRReplyWhoIs cached;
  ASSERT_TRUE(cached.SearchIP(&context, "192.0.2.3", false, false));
  EXPECT_EQ(Count(Queries(), "\n"), 1u);
  EXPECT_EQ(g_pauses, 1);
  EXPECT_EQ(cached.GetAbuseAddresses(), "abuse@example.org,spam-desk@example.org");
  EXPECT_STREQ(cached.GetResultFile(), kNarrowing);
  EXPECT_EQ(Ranges().Get(&context, 0, 8), "2");  // the hit is counted
  ZRReplyWhoIs forced;
  ASSERT_TRUE(forced.SearchIP(&context, "192.0.2.3", false, true));
  EXPECT_EQ(Count(Queries(), "\n"), 2u);
  EXPECT_EQ(g_pauses, 2);
}

TEST_F(ZRReplyWhoIsTest, ARangeOfARegistryIsKeptButTheNextServerIsAsked) {
  Answer("127.0.0.2", "inetnum: 192.0.2.0 - 192.0.2.255\nOrgID: RIPE\nnotify: ripe-dbm@example.net\n");
  Answer("127.0.0.3", "inetnum: 192.0.2.0 - 192.0.2.63\nOrgID: SMALL-ISP\nOrgTechEmail: noc@isp.example\n");
  ZRReplyWhoIs whois;
  // RIPE is in m_InternicOrgId, so the first answer does not end the search although its range is
  // valid. The second answer's id is not in the list and its range, .0 to .63, is narrower, so it
  // supplies the result.
  EXPECT_TRUE(whois.SearchIP(&context, "192.0.2.7", false, false));
  EXPECT_EQ(Queries(), "127.0.0.2 192.0.2.7\n127.0.0.3 192.0.2.7\n");
  EXPECT_EQ(whois.GetOrganisationId(), "SMALL-ISP");
  EXPECT_EQ(whois.GetOtherAddresses(), "noc@isp.example");
  EXPECT_FALSE(ReadFile(smtp->m_WhoIsDirectory + "/192.0.2.0_192.0.2.255.txt").empty());  // stored all the same
  ASSERT_EQ(Ranges().GetCount(&context), 1);  // one row per range start
  // Both ranges start at .0, so the second answer took over the row and its server is the one
  // named.
  EXPECT_EQ(Ranges().Get(&context, 0, 2), "127.0.0.3");
}

TEST_F(ZRReplyWhoIsTest, RangesThatAreNoAddressesWriteNothing) {
  Answer("127.0.0.2", "NetRange: ../../x - y\nNetRange: 192.0.2.0/33\nNetRange: ../x/28\nOrgName: Evil\n");
  ZRReplyWhoIs whois;
  EXPECT_FALSE(whois.SearchIP(&context, "192.0.2.7", false, false));
  EXPECT_EQ(Ranges().GetCount(&context), 0);
  EXPECT_EQ(zr::test::Run({"/bin/sh", "-c", "test -z \"$(ls -A '" + smtp->m_WhoIsDirectory + "')\""}), 0);
  // The parent folder is checked too, because the answer file is named after the range and ../x
  // would resolve to this path.
  EXPECT_EQ(zr::test::Run({"/bin/sh", "-c", "test ! -e '" + m_Folder + "/x'"}), 0);
}

TEST_F(ZRReplyWhoIsTest, AReferralLoopAndAFanOutStopWithinTheBudget) {
  Answer("127.0.0.2", "ask 127.0.0.3 instead\n");
  Answer("127.0.0.3", "ask 127.0.0.2 instead\n");
  ZRReplyWhoIs loop;
  EXPECT_FALSE(loop.SearchIP(&context, "192.0.2.7", false, false));
  // A third query would be the first server and the same address again, a pair already asked, so
  // the loop ends after two.
  EXPECT_EQ(Queries(), "127.0.0.2 192.0.2.7\n127.0.0.3 192.0.2.7\n");  // each pair once

  // Twenty more servers (nobody listens there), all named on one line.
  std::string many = "ask";
  for (int i = 4; i < 24; ++i) {
    std::string name = "127.0.0." + std::to_string(i);
    Servers().Add(&context, {name.c_str(), "", "", "", std::to_string(i).c_str()}, true);
    many += " " + name;
  }
  Answer("127.0.0.2", many + "\n");
  // The budget ended the fan-out (its line says so), not the servers' answers.
  size_t spent = Logged("RWI: Search Budget Spent");
  ZRReplyWhoIs fanOut;
  // The address differs from the loop's, so the count below sees this search alone: one query
  // logged, by the only server that names the others.
  EXPECT_FALSE(fanOut.SearchIP(&context, "198.51.100.9", false, false));
  EXPECT_GT(Logged("RWI: Search Budget Spent"), spent);
  EXPECT_EQ(Count(Queries(), "198.51.100.9"), 1u);
}

TEST_F(ZRReplyWhoIsTest, OnlyAnIPv4LiteralIsSearched) {
  ZRReplyWhoIs whois;
  // A host name, an address followed by a line break and more text, three parts, nothing, and
  // IPv6.
  for (const char* bad : {"example.org", "192.0.2.7\r\nX", "192.0.2", "", "::1"})
    EXPECT_FALSE(whois.SearchIP(&context, bad, false, false)) << bad;
  EXPECT_EQ(Queries(), "");
  EXPECT_EQ(g_pauses, 0);
}

// A server a person chose: one of the table is asked wherever it is; any
// other only when every address it has is global, else nobody is asked
// and the refusal says why.
TEST_F(ZRReplyWhoIsTest, AChosenServerOutsideTheTableIsAskedOnlyAtAGlobalAddress) {
  Answer("127.0.0.2", kNarrowing);
  ZRReplyWhoIs whois;
  // A loopback address, which is refused for a server outside the table, is accepted here because
  // SetUp added it as a row.
  EXPECT_TRUE(whois.WhoIsChosen(&context, "192.0.2.7", "127.0.0.2", "", ""));
  EXPECT_EQ(whois.GetRefusal(), "");
  std::string asked = Queries();
  EXPECT_NE(asked.find("192.0.2.7"), std::string::npos) << asked;
  // None is in the table and none is global: loopback, IPv4 link-local, IPv6 link-local, and a
  // loopback address in IPv4-mapped IPv6 form.
  for (const char* server : {"127.0.0.4", "169.254.169.254", "fe80::1", "::ffff:127.0.0.2"}) {
    EXPECT_FALSE(whois.WhoIsChosen(&context, "192.0.2.8", server, "", "")) << server;
    EXPECT_EQ(whois.GetRefusal(), std::string("The whois server ") + server + " was not asked: " + server +
                                      " is not a public address");
  }
  EXPECT_EQ(Queries(), asked) << "no query went out";
}

TEST_F(ZRReplyWhoIsTest, AMessageWithOnlyPrivateReceivedAddressesAsksNobody) {
  std::string dir = zr::test::MakeTempDir("msg");
  WriteFile(dir + "/private.in",
            "Received: from a ([10.1.2.3]) by b\r\nReceived: from c (c [192.168.1.1]) by d\r\nSubject: x\r\n\r\nBody\r\n");
  size_t before = Logged("RWI: Message IP Address Is Not Relevant");
  ZRReplyWhoIs whois;
  EXPECT_FALSE(whois.Search(&context, (dir + "/private.in").c_str(), false, false));
  EXPECT_EQ(Logged("RWI: Message IP Address Is Not Relevant"), before + 1);
  EXPECT_EQ(Queries(), "");

  Answer("127.0.0.2", kNarrowing);
  WriteFile(dir + "/public.in", "Received: from mx ([192.0.2.7]) by us\r\nSubject: x\r\n\r\nBody\r\n");
  // With the third argument true and m_StoreSpammerAddresses set, the address found is also
  // written to the spammers' table: column 0 holds it, column 1 counts, and the same message again
  // makes it 2.
  EXPECT_TRUE(whois.Search(&context, (dir + "/public.in").c_str(), true, false));
  EXPECT_STREQ(whois.GetMessageAddress(), "192.0.2.7");
  EXPECT_EQ(ZRTableRegistry::Get<ZRSpammersAddress>().Get(&context, 0, 0), "192.0.2.7");
  EXPECT_TRUE(whois.Search(&context, (dir + "/public.in").c_str(), true, false));
  EXPECT_EQ(ZRTableRegistry::Get<ZRSpammersAddress>().Get(&context, 0, 1), "2");
}

}  // namespace

// The abort flag a caller hands over is read before every query: set, the
// search asks nobody and skips the pause; the same object asks again once
// it is clear.
TEST_F(ZRReplyWhoIsTest, AnAbortFlagStopsEveryFurtherQuery) {
  Answer("127.0.0.2", kNarrowing);
  // Declared before whois, so it is destroyed after it: the object is given only a pointer to the
  // flag.
  std::atomic<bool> abort{true};
  ZRReplyWhoIs whois;
  whois.SetAbortFlag(&abort);
  EXPECT_FALSE(whois.SearchIP(&context, "192.0.2.3", false, true));
  // WhoIs is called directly here, with the server and port given, and must obey the flag as
  // SearchIP does.
  EXPECT_FALSE(whois.WhoIs(&context, "192.0.2.3", "127.0.0.2", "", "", "", 0, std::stoi(ReadFile(m_Folder + "/port"))));
  EXPECT_EQ(Queries(), "");
  EXPECT_EQ(g_pauses, 0);
  abort = false;
  EXPECT_TRUE(whois.SearchIP(&context, "192.0.2.3", false, true));
  EXPECT_EQ(Queries(), "127.0.0.2 192.0.2.3\n");
  EXPECT_EQ(g_pauses, 1);
}
