// Journals: W3C lines and headers, prefixes and slots, the UTC date.
#include <gtest/gtest.h>

#include <cstring>

#include "ZRTraceTestSupport.h"

using namespace zr::test;

namespace {

// Sixteen names, in the order in which WriteW3CDll prints its values; the expected entries below
// can be read against them column by column.
const char kFields[] =
    "#Fields: date time x-user c-ip s-ip x-ssl x-tls cs-method cs-uri-stem sc-status "
    "x-text1 x-text2 x-text3 x-text4 x-filename x-fileline";

// Gives each test the same accepted connection to start from. A test then sets only the members it
// is about.
ZRW3CRecord Record() {
  ZRW3CRecord r;
  // Zeroing leaves the strings empty and the pointers null, and an entry prints either kind as
  // "-". Without it the unset pointers would be garbage for the writer to follow.
  memset(&r, 0, sizeof(r));
  strcpy(r.m_szClientAddress, "192.0.2.7");
  r.m_iClientPort = 40211;
  strcpy(r.m_szServerAddress, "192.0.2.1");
  r.m_iServerPort = 0;
  strcpy(r.m_szTls, "TLS");
  strcpy(r.m_szStatus, "100");
  r.m_pMethod = "ACCEPT";
  return r;
}

}  // namespace

TEST_F(TraceFixture, W3CLineFields) {
  ZRW3CRecord r = Record();
  WriteW3CDll("POP3", "/src/ZRPop3Thread.cpp", 88, &r, false);
  strcpy(r.m_szUser, "bob\r\n\"x\"");  // a user name decoded from AUTH may hold anything
  r.m_pUri = "INBOX";
  r.m_pText1 = "say \"hi\"";
  r.m_pText4 = "";
  WriteW3CDll("POP3", nullptr, 0, &r, false);
  auto lines = Lines(ReadFile(JournalPath("POP3", "20070305")));
  ASSERT_EQ(lines.size(), 5u);  // header of the new file, then the two lines
  EXPECT_EQ(lines[0], "#Version: 1.0");
  // The header date is local time, an hour ahead of the UTC times in the entries below it.
  EXPECT_EQ(lines[1], "#Date: Mon Mar  5 14:03:09 2007");
  EXPECT_EQ(lines[2], kFields);
  EXPECT_EQ(lines[3],
            "2007-03-05 13:03:09 - 192.0.2.7:40211 192.0.2.1 - TLS ACCEPT - 100 - - - - "
            "\"ZRPop3Thread.cpp\" 88 ");
  // The CR and the LF each turn into "?", and a quote inside a quoted field is doubled, so a value
  // can end neither its line nor its field early.
  EXPECT_EQ(lines[4],
            "2007-03-05 13:03:09 \"bob??\"\"x\"\"\" 192.0.2.7:40211 192.0.2.1 - TLS ACCEPT INBOX "
            "100 \"say \"\"hi\"\"\" - - - - - ");
}

TEST_F(TraceFixture, OversizedFieldsAreCutWithinTheLine) {
  ZRW3CRecord r = Record();
  std::string uri(20000, 'u');
  r.m_pUri = uri.c_str();
  WriteW3CDll("HTTP", "big.cpp", 1, &r, false);
  WriteW3CDll("HTTP", "big.cpp", 2, &r, false);
  auto lines = Lines(ReadFile(JournalPath("HTTP", "20070305")));
  ASSERT_EQ(lines.size(), 5u);  // header, then two whole lines
  EXPECT_LT(lines[3].size(), 8192u);
  // The two calls differ only in their source line, 1 and 2. Equal entries show that the cut took
  // the tail of the line, file name and number included, while the line end stayed.
  EXPECT_EQ(lines[3], lines[4]);
  EXPECT_EQ(lines[4].substr(0, 20), "2007-03-05 13:03:09 ");
}

TEST_F(TraceFixture, ResetKeepsConnectionAndStatus) {
  ZRW3CRecord r = Record();
  strcpy(r.m_szUser, "bob");
  r.m_pUri = "INBOX";
  r.m_iReserved1 = 5;
  r.m_pText2 = "t";
  ResetW3CDll(&r);
  // Null must be accepted; there is nothing to check beyond the call returning.
  ResetW3CDll(nullptr);
  EXPECT_EQ(r.m_pMethod, nullptr);
  EXPECT_EQ(r.m_pUri, nullptr);
  EXPECT_EQ(r.m_pText2, nullptr);
  EXPECT_EQ(r.m_iReserved1, 0);
  EXPECT_STREQ(r.m_szUser, "");
  EXPECT_STREQ(r.m_szClientAddress, "192.0.2.7");
  EXPECT_STREQ(r.m_szTls, "TLS");
  EXPECT_STREQ(r.m_szStatus, "100");  // the next line prints the old status again
}

TEST_F(TraceFixture, HeadersOnNewJournalAndOnRequest) {
  ZRW3CRecord r = Record();
  r.m_pMethod = "START";
  WriteW3CDll("Ova_", "s.cpp", 1, &r, true);   // new file and the flag: header twice
  WriteW3CDll("Ova_", "s.cpp", 2, &r, false);  // existing: no header
  WriteW3CDll("Ova_", "s.cpp", 3, &r, true);   // existing with the flag: once
  auto lines = Lines(ReadFile(JournalPath("Ova_", "20070305")));
  // The first call writes two headers of three lines and an entry (7), the second an entry (8),
  // the third a header and an entry (12).
  ASSERT_EQ(lines.size(), 12u);
  int headers = 0;
  for (const auto& l : lines) headers += l == "#Version: 1.0";
  EXPECT_EQ(headers, 3);
  EXPECT_EQ(lines[6].substr(0, 20), "2007-03-05 13:03:09 ");
  EXPECT_EQ(lines[7].substr(0, 20), "2007-03-05 13:03:09 ");
  EXPECT_EQ(lines[8], "#Version: 1.0");
}

TEST_F(TraceFixture, PrefixesShareFilesByTheirSlot) {
  ZRW3CRecord r = Record();
  WriteJnlDll("POP3", "x.cpp", 1, "f", "free %d", 1);
  WriteW3CDll("pop3", "x.cpp", 2, &r, false);
  auto pop3 = Lines(ReadFile(JournalPath("POP3", "20070305")));
  // Three header lines and both entries. The slot lookup ignores case, so "pop3" goes on in the
  // file that "POP3" opened instead of starting one with a lower-case name.
  ASSERT_EQ(pop3.size(), 5u);
  EXPECT_EQ(pop3[3], "2007-03-05 13:03:09 free 1");

  // Two unlisted prefixes take turns in one slot; each still gets its own file.
  for (int i = 0; i < 3; ++i) {
    WriteJnlDll("Alpha", "x.cpp", 1, "f", "a%d", i);
    WriteJnlDll("Beta", "x.cpp", 1, "f", "b%d", i);
  }
  // One header and three entries: coming back to a file that already exists adds no second header,
  // however often the slot changes hands.
  EXPECT_EQ(Lines(ReadFile(JournalPath("Alpha", "20070305"))).size(), 6u);
  EXPECT_EQ(Lines(ReadFile(JournalPath("Beta", "20070305"))).size(), 6u);
  WriteJnlDll("", "x.cpp", 1, "f", "none");
  WriteJnlDll("../up", "x.cpp", 1, "f", "contained");
  // An empty prefix leaves its part of the file name out altogether.
  EXPECT_EQ(Lines(ReadFile(JournalPath("", "20070305"))).size(), 4u);
  // The slash becomes an underscore, which keeps the file inside the log folder.
  EXPECT_EQ(Lines(ReadFile(JournalPath(".._up", "20070305"))).size(), 4u);
}

TEST(ZRTraceSlots, PrefixTable) {
  const struct {
    const char* prefix;
    int slot;
  } cases[] = {{"Ova_", 3}, {"pop3", 4}, {"IMAP", 5}, {"http", 6}, {"NEWS", 7},
               {"Tunnel", 8}, {"SMTP", 12}, {"LDAP", 13}, {"retr", 14}, {"Other", 2},
               {"", 2}, {nullptr, 2}, {"OVA", 2}};
  // Case is ignored but the whole listed prefix is needed: "OVA" lacks the underscore of "Ova_"
  // and lands in slot 2 with the unlisted, empty and null ones.
  for (const auto& c : cases)
    EXPECT_EQ(ZRTrace::GetJournalSlot(c.prefix), c.slot) << (c.prefix ? c.prefix : "null");
}

TEST_F(TraceFixture, JournalsFollowUtcMidnight) {
  ZRW3CRecord r = Record();
  // 23:59:50 local in "CET-1" is 22:59:50 UTC: the daily log changes name
  // 10 s later, the journal an hour later.
  zr::sys::SetNow(kMonday + 9 * 3600 + 56 * 60 + 41);
  WriteW3CDll("SMTP", "a.cpp", 1, &r, false);
  zr::sys::AdvanceNow(20);
  WriteW3CDll("SMTP", "a.cpp", 2, &r, false);
  WriteLogDll("a.cpp", 3, "f", "local day two");
  // Header and both entries: at 23:00:10 UTC the second one still belongs to 5 March, though the
  // local date has moved on.
  EXPECT_EQ(Lines(ReadFile(JournalPath("SMTP", "20070305"))).size(), 5u);
  EXPECT_EQ(Lines(ReadFile(LogPath("20070306"))).size(), 1u);
  zr::sys::AdvanceNow(3600);
  WriteW3CDll("SMTP", "a.cpp", 4, &r, false);
  auto next = Lines(ReadFile(JournalPath("SMTP", "20070306")));
  ASSERT_EQ(next.size(), 4u);
  EXPECT_EQ(next[3].substr(0, 20), "2007-03-06 00:00:10 ");
}
