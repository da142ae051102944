// The shared-counter statistics tables: 64 counter rows ("NOT KNOWN" where
// an id names no counter), 16 headings with the occupied slots under their
// protocol, no file written, never through the data server.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ZRShare.h"
#include "ZRStatsCounters.h"
#include "ZRStatsIP.h"
#include "ZRTestSupport.h"

namespace {

TEST(StatsTables, AZeroedSectionGives64CounterRowsAnd16Headings) {
  // The counters are shared and outlive a single test, so the zero checks below hold only after
  // this reset.
  ZRShareZeroes();
  ZRGenericHandlerContext context;
  ZRStatsCounters counters;
  ASSERT_TRUE(counters.Load(&context));
  ASSERT_EQ(counters.GetCount(&context), 64);
  EXPECT_EQ(counters.Get(&context, ZR_SHARE_SMTP, 0), "SMTP Sessions (SHARE_SMTP_TABLE)");
  // A counter's id is also its row: a family base plus a kind offset selects the critical section
  // row of POP3.
  EXPECT_EQ(counters.Get(&context, ZR_SHARE_FAMILY_POP3 + ZR_SHARE_KIND_SECTION, 0),
            "Critical Sections - POP3 Service (SHARE_POP3_SECTION_TABLE)");
  EXPECT_EQ(counters.Get(&context, 7, 0), "NOT KNOWN");
  // Column 0 holds the name, so the numeric columns checked are 1 to 3, including those of rows
  // without a known counter.
  for (int32_t row = 0; row < 64; ++row)
    for (int32_t column = 1; column < 4; ++column) EXPECT_EQ(counters.GetLong(&context, row, column), 0);
  EXPECT_EQ(counters.GetHandlerModel(), 1);
  EXPECT_FALSE(counters.RunsRemotely());
  EXPECT_TRUE(counters.GetReadOnly());
  EXPECT_TRUE(counters.GetAutoRefresh());
  EXPECT_STREQ(counters.GetName(), "Counters Statistics");
  EXPECT_EQ(counters.GetColumnType(1), 0x40u);

  ZRStatsIP addresses;
  ASSERT_TRUE(addresses.Load(&context));
  ASSERT_EQ(addresses.GetCount(&context), 16);
  // With no slot occupied the table is headings alone, each marked by "----" in the address
  // column.
  for (int32_t row = 0; row < 16; ++row) EXPECT_EQ(addresses.Get(&context, row, 1), "----");
  EXPECT_STREQ(addresses.GetName(), "IP Statistics");
}

TEST(StatsTables, CountersAndAddressesFollowTheSection) {
  ZRShareZeroes();
  ZRShareIncrement(ZR_SHARE_POP3);
  ZRShareIncrement(ZR_SHARE_POP3);
  // Two increments and one decrement leave column 1 at 1, while columns 2 and 3 stay at 2: the
  // decrement lowers only the first.
  ZRShareDecrement(ZR_SHARE_POP3);
  // The returned slot is kept because ZRShareResetIp needs it to free exactly this address later.
  int32_t first = ZRShareSetIp(ZR_SHARE_SMTP, "127.0.0.1");
  int32_t second = ZRShareSetIp(ZR_SHARE_SMTP, "192.0.2.7");
  ZRShareSetIp(ZR_SHARE_IMAP, "198.51.100.9");
  ZRGenericHandlerContext context;
  ZRStatsCounters counters;
  counters.Load(&context);
  EXPECT_EQ(counters.GetLong(&context, ZR_SHARE_POP3, 1), 1);
  EXPECT_EQ(counters.GetLong(&context, ZR_SHARE_POP3, 2), 2);
  EXPECT_EQ(counters.GetLong(&context, ZR_SHARE_POP3, 3), 2);

  ZRStatsIP addresses;
  addresses.Load(&context);
  std::vector<std::string> rows;
  // Protocol and address are joined into one string so that a heading can be found by its "----"
  // and its neighbours compared whole.
  for (int32_t row = 0; row < addresses.GetCount(&context); ++row)
    rows.push_back(addresses.Get(&context, row, 0) + " " + addresses.Get(&context, row, 1));
  // 16 headings plus two SMTP addresses and one IMAP address make 19 rows.
  ASSERT_EQ(rows.size(), 19u);
  auto smtp = std::find(rows.begin(), rows.end(), "SMTP Sessions (SHARE_SMTP_TABLE) ----");
  ASSERT_NE(smtp, rows.end());
  // The addresses stand directly below their own heading, in the order they were set.
  EXPECT_EQ(*(smtp + 1), "SMTP Sessions (SHARE_SMTP_TABLE) 127.0.0.1");
  EXPECT_EQ(*(smtp + 2), "SMTP Sessions (SHARE_SMTP_TABLE) 192.0.2.7");
  auto imap = std::find(rows.begin(), rows.end(), "IMAP Sessions (SHARE_IMAP_TABLE) ----");
  ASSERT_NE(imap, rows.end());
  EXPECT_EQ(*(imap + 1), "IMAP Sessions (SHARE_IMAP_TABLE) 198.51.100.9");
  // A slot freed between two loads is gone from the next one.
  ZRShareResetIp(ZR_SHARE_SMTP, first);
  // Loading again into the same object replaces its rows instead of adding to them: 19 less the
  // freed slot gives 18.
  addresses.Load(&context);
  EXPECT_EQ(addresses.GetCount(&context), 18);
  ZRShareResetIp(ZR_SHARE_SMTP, second);
  ZRShareZeroes();
}

TEST(StatsTables, SaveWritesNoFile) {
  std::string file = zr::test::MakeTempDir("stats") + "/Counters.txt";
  ZRGenericHandlerContext context;
  ZRStatsCounters counters;
  counters.Load(&context);
  // Marked modified by hand, so that the cleared flag after Save shows that Save reported success
  // and reset it without writing.
  counters.SetModified(true);
  EXPECT_TRUE(counters.Save(&context, file.c_str()));
  EXPECT_FALSE(counters.IsModified());
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  // The path still names no file, yet loading succeeds with all 64 rows: they do not come from the
  // file.
  EXPECT_TRUE(counters.LoadFromFile(&context, file.c_str(), "ZRWinMail"));
  EXPECT_EQ(counters.GetCount(&context), 64);
  EXPECT_NE(access(file.c_str(), F_OK), 0) << "not even by loading";
}

}  // namespace
