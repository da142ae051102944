// The host-name cache: caching on and off, a row valid, expired or absent,
// DNS answering, failing or asked about a dotted address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>

#include "ZRFakeResolver.h"
#include "ZRGlobalSmtp.h"
#include "ZRHostInformation.h"
#include "ZRSys.h"
#include "ZRTableTestSupport.h"

using namespace zr::test;

namespace {

// The clock is fixed so that stored dates can be compared exactly: a row refreshed now must carry
// 1700000000 + 7200 = 1700007200.
constexpr int64_t kNow = 1700000000;
constexpr int64_t kValidity = 7200;

// A valid row is dated one second after now and an expired one exactly now, which tests the
// boundary from both sides.
enum class RowState { kValid, kExpired, kNone };
// For kNumeric the host name is itself a dotted address and is not entered in the fake resolver.
enum class Dns { kOk, kFail, kNumeric };

// Prints the bytes in memory order, which for an address in network byte order is the written
// order.
std::string Dotted(const unsigned char* bytes) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

// Gives each test an empty table, a fixed clock and a fake resolver. The scope object takes the
// resolver's address, so it must be declared after it and is destroyed before it.
class HostInformationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::sys::SetNow(kNow);
    ZRGlobalSmtp::GetInstance()->m_HostInformationValidity = kValidity;
  }
  // The clock and the caching switch are process-wide, so they are reset here to keep them from
  // reaching later tests.
  void TearDown() override {
    zr::sys::ClearNow();
    ZRGlobalSmtp::GetInstance()->m_EnableHostCaching = 0;
  }
  ZRHostInformationMail m_Table;
  FakeResolver m_Resolver;
  ScopedResolver m_Scope{&m_Resolver};
  ZRGenericHandlerContext m_Context;
};

}  // namespace

TEST_F(HostInformationTest, CachingRowAndDnsDecideTheAnswer) {
  const struct {
    bool caching;
    RowState row;
    Dns dns;
    bool ok;
    const char* address;  // what the caller gets
    const char* word;     // the log line's last word
    bool asked;           // DNS was asked
    const char* stored;   // the row's address afterwards ("" no row)
    int64_t date;         // the row's date afterwards
  } cases[] = {
      {false, RowState::kValid, Dns::kOk, true, "198.51.100.1", "Found", true, "192.0.2.7", kNow + 1},
      {false, RowState::kExpired, Dns::kOk, true, "198.51.100.1", "Found", true, "192.0.2.7", kNow},
      {false, RowState::kNone, Dns::kOk, true, "198.51.100.1", "Found", true, "", 0},
      {false, RowState::kValid, Dns::kFail, true, "192.0.2.7", "Failover", true, "192.0.2.7", kNow + 1},
      {false, RowState::kExpired, Dns::kFail, true, "192.0.2.7", "Failover", true, "192.0.2.7", kNow},
      {false, RowState::kNone, Dns::kFail, false, nullptr, nullptr, true, "", 0},
      {false, RowState::kExpired, Dns::kNumeric, true, "203.0.113.9", "Numeric", true, "192.0.2.7", kNow},
      {false, RowState::kNone, Dns::kNumeric, true, "203.0.113.9", "Numeric", true, "", 0},
      // Caching on: a row valid one more second is used without DNS; one
      // whose date is now is not.
      {true, RowState::kValid, Dns::kOk, true, "192.0.2.7", "Used", false, "192.0.2.7", kNow + 1},
      {true, RowState::kExpired, Dns::kOk, true, "198.51.100.1", "Found", true, "198.51.100.1", kNow + kValidity},
      {true, RowState::kNone, Dns::kOk, true, "198.51.100.1", "Found", true, "198.51.100.1", kNow + kValidity},
      {true, RowState::kValid, Dns::kFail, true, "192.0.2.7", "Used", false, "192.0.2.7", kNow + 1},
      {true, RowState::kExpired, Dns::kFail, true, "192.0.2.7", "Failover", true, "192.0.2.7", kNow},
      {true, RowState::kNone, Dns::kFail, false, nullptr, nullptr, true, "", 0},
      {true, RowState::kValid, Dns::kNumeric, true, "192.0.2.7", "Used", false, "192.0.2.7", kNow + 1},
      {true, RowState::kExpired, Dns::kNumeric, true, "203.0.113.9", "Numeric", true, "203.0.113.9", kNow + kValidity},
      // A dotted host without a row gets none.
      {true, RowState::kNone, Dns::kNumeric, true, "203.0.113.9", "Numeric", true, "", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    SCOPED_TRACE("case " + std::to_string(n));
    ZRGlobalSmtp::GetInstance()->m_EnableHostCaching = c.caching ? 1 : 0;
    // The cases share one table and one resolver, so both are emptied first; a row or a recorded
    // query left from the previous case would decide this one.
    m_Table.InitRows(&m_Context, 0);
    m_Resolver.hosts.clear();
    m_Resolver.Clear();
    std::string host = c.dns == Dns::kNumeric ? "203.0.113.9" : "case" + std::to_string(n) + ".test";
    // A name that is not entered here makes the fake resolver fail, which is how the kFail cases
    // arise.
    if (c.dns == Dns::kOk) m_Resolver.hosts[host] = "198.51.100.1";
    if (c.row != RowState::kNone) {
      uint32_t key = m_Table.Add(&m_Context, {host.c_str(), "192.0.2.7", ""}, false);
      // Add fills only the first three columns; the date in column 3 is set separately through the
      // key.
      m_Table.SetTimeByKey(&m_Context, key, 3, c.row == RowState::kValid ? kNow + 1 : kNow, false);
    }
    unsigned char address[8];
    // The filler makes an unwritten result visible, since it would print as 170.170.170.170. The
    // length goes in as the buffer size, 8, and comes back as the address size, 4.
    std::memset(address, 0xAA, sizeof(address));
    int32_t length = sizeof(address);
    bool ok = m_Table.GetHostByName(&m_Context, host.c_str(), address, &length, true);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(m_Resolver.AskedCount() > 0, c.asked);
    // The failing cases hold null for the address and the word, so building strings from them must
    // stay inside this test. The log line for a dotted host carries no address in brackets.
    if (c.ok) {
      EXPECT_EQ(length, 4);
      EXPECT_EQ(Dotted(address), c.address);
      EXPECT_TRUE(Contains(DailyLog(), "HST: Host '" + host + "'" +
                                           (std::string(c.word) == "Numeric"
                                                ? std::string(" Numeric")
                                                : " Address [" + std::string(c.address) + "] " + c.word)));
    }
    // The row is read back without caching deciding anything, to show what the call left in the
    // table. An empty expected address stands for no row at all.
    ZRGenericItem row(&m_Table, 4);
    bool hasRow = m_Table.FindI(&m_Context, 0, host.c_str(), &row, false);
    EXPECT_EQ(hasRow, *c.stored != '\0');
    if (hasRow) {
      EXPECT_EQ(row.Get(1), c.stored);
      EXPECT_EQ(row.GetTime(3), c.date);
      EXPECT_EQ(row.Get(2), "");
    }
  }
}

TEST_F(HostInformationTest, ASmallBufferGivesFalseAndStaysUntouched) {
  m_Resolver.hosts["small.test"] = "198.51.100.1";
  unsigned char address[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // Two bytes cannot hold the four of an IPv4 address, so the call must refuse and change neither
  // the buffer nor the length.
  int32_t length = 2;
  EXPECT_FALSE(m_Table.GetHostByName(&m_Context, "small.test", address, &length, true));
  EXPECT_EQ(length, 2);
  for (unsigned char b : address) EXPECT_EQ(b, 0xAA);
  EXPECT_TRUE(Contains(DailyLog(), "HST: Address Length is Too Small '2'"));
  // The length is now sufficient, so the two refusals that follow are due to the empty and the
  // null host.
  length = 4;
  EXPECT_FALSE(m_Table.GetHostByName(&m_Context, "", address, &length, true));
  EXPECT_FALSE(m_Table.GetHostByName(&m_Context, nullptr, address, &length, true));
}

TEST_F(HostInformationTest, ARowDeletedDuringTheQueryIsAddedAgain) {
  // The row found before the query is gone when the answer comes: the
  // update lands on a new row, never on whatever row took the old index.
  ZRGlobalSmtp::GetInstance()->m_EnableHostCaching = 1;
  uint32_t key = m_Table.Add(&m_Context, {"moving.test", "192.0.2.7", ""}, false);
  // A date in the past makes the row expired, so the call has to query DNS even though caching is
  // on.
  m_Table.SetTimeByKey(&m_Context, key, 3, kNow - 5, false);
  m_Table.Add(&m_Context, {"other.test", "192.0.2.8", ""}, false);
  // Deletes the row from inside the query, while GetHostByName is still running, and uses a
  // context of its own as a separate caller would. An index remembered from before the query is
  // then stale.
  struct Deleting : FakeResolver {
    ZRHostInformation* table;
    uint32_t key;
    bool HostByName(const char* host, uint32_t* address) override {
      ZRGenericHandlerContext context;
      table->Del(&context, key, false);
      *address = inet_addr("198.51.100.2");
      return host != nullptr;
    }
  } deleting;
  deleting.table = &m_Table;
  deleting.key = key;
  // This scope overrides the fixture's resolver and, being declared after the resolver it points
  // to, ends before it.
  ScopedResolver scope(&deleting);
  unsigned char address[4];
  int32_t length = 4;
  ASSERT_TRUE(m_Table.GetHostByName(&m_Context, "moving.test", address, &length, true));
  // The neighbour must keep its address, and the deleted host must be back with the new one.
  EXPECT_EQ(m_Table.Get(&m_Context, m_Table.FindI(&m_Context, 0, "other.test"), 1), "192.0.2.8");
  EXPECT_EQ(m_Table.Get(&m_Context, m_Table.FindI(&m_Context, 0, "moving.test"), 1), "198.51.100.2");
}

TEST_F(HostInformationTest, TheClassLevelFormUsesTheProgramsTable) {
  ZRHostInformation& own = ZRHostInformation::ForProgram();
  EXPECT_STREQ(own.GetName(), "Host Information Mail") << "the identity of tools and tests";
  ZRGlobalSmtp::GetInstance()->m_EnableHostCaching = 1;
  m_Resolver.hosts["class.test"] = "198.51.100.3";
  in_addr address{};
  int32_t length = sizeof(address);
  // This form takes neither a table nor a context; the row it adds must turn up in the table that
  // ForProgram returns.
  ASSERT_TRUE(ZRHostInformation::GetHostByName("class.test", &address, &length));
  EXPECT_EQ(address.s_addr, inet_addr("198.51.100.3"));
  EXPECT_EQ(own.Get(&m_Context, own.FindI(&m_Context, 0, "class.test"), 1), "198.51.100.3");
  // The program's table outlives this test, so its rows are removed to keep the cached host from
  // being found later.
  own.InitRows(&m_Context, 0);
}
