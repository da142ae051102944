// The table operations run once on this process's own tables and once,
// with "Use Active Template" on, on a real OvaData started by the first
// call: the two runs give the same results, by key and by index. Then
// what only the remote form does: a lookup's reads served by the row its
// find brought, those kept rows giving way to changes; a caller's row
// wider than the table, unknown data sets, the operations the server has
// no form for, a handler-model-1 table.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OvaDataTestSupport.h"
#include "ZRAbstractHandler.h"
#include "ZRDataClient.h"
#include "ZRGenericValue.h"
#include "ZRLibrarySettings.h"
#include "ZRTableRemote.h"

using namespace zr::test;

namespace {

const char kLists[] =
    "! Name|Distribution List or Alias|Usage|\r\n"
    "staff|a@x.invalid|1|\r\n"
    "sales|b@x.invalid|2|\r\n"
    "staff|c@x.invalid|0|\r\n"
    "team|d@y.invalid|-1|\r\n";
const char kCountries[] =
    "! Country Name|Country Action|Life Time|Delta Time|\r\n"
    "fr|S|-1|60|\r\n"
    "de|B|1099511627776|0|\r\n";

ZRAbstractHandler& Table(const char* name) { return *ZRAbstractHandler::GetHandler(name); }

// Each call of the remote form, counted by name, then made as usual.
class CountingRemote : public ZRTableRemote {
 public:
  bool FindI(ZRGenericHandler& t, ZRGenericHandlerContext* c, int32_t col, const char* text,
             ZRGenericItem* item) override {
    return Count("FindI"), ZRTableRemote::FindI(t, c, col, text, item);
  }
  bool NextI(ZRGenericHandler& t, ZRGenericHandlerContext* c, int32_t col, const char* text,
             ZRGenericItem* item) override {
    return Count("NextI"), ZRTableRemote::NextI(t, c, col, text, item);
  }
  bool FindW(ZRGenericHandler& t, ZRGenericHandlerContext* c, int32_t col, const char* text,
             ZRGenericItem* item) override {
    return Count("FindW"), ZRTableRemote::FindW(t, c, col, text, item);
  }
  bool GetByKey(ZRGenericHandler& t, ZRGenericHandlerContext* c, uint32_t key, ZRGenericItem* item) override {
    return Count("GetByKey"), ZRTableRemote::GetByKey(t, c, key, item);
  }
  uint32_t GetKey(const ZRGenericHandler& t, ZRGenericHandlerContext* c, int32_t row) override {
    return Count("GetKey"), ZRTableRemote::GetKey(t, c, row);
  }
  int32_t GetCount(const ZRGenericHandler& t, ZRGenericHandlerContext* c) override {
    return Count("GetCount"), ZRTableRemote::GetCount(t, c);
  }
  int32_t GetMaxCols(const ZRGenericHandler& t) override {
    return Count("GetMaxCols"), ZRTableRemote::GetMaxCols(t);
  }
  bool SetStringByKey(const ZRGenericHandler& t, ZRGenericHandlerContext* c, uint32_t key, int32_t col,
                      const char* text) override {
    return Count("SetStringByKey"), ZRTableRemote::SetStringByKey(t, c, key, col, text);
  }
  // The calls since the last Take, as "name name ...".
  std::string Take() {
    std::lock_guard<std::mutex> guard(m_Lock);
    std::string calls;
    calls.swap(m_Calls);
    return calls;
  }

 private:
  void Count(const char* name) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Calls += m_Calls.empty() ? name : std::string(" ") + name;
  }
  std::mutex m_Lock;
  std::string m_Calls;
};

// The results of a run, one line per operation.
class Transcript {
 public:
  __attribute__((format(printf, 2, 3))) void Line(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lines.push_back(text);
  }
  void Row(const char* what, bool found, const ZRGenericItem& item) {
    std::string cells;
    for (int32_t c = 0; c < item.GetColumnCount(); ++c) cells += item.Get(c) + "|";
    Line("%s found=%d key=%x row=%d %s", what, int(found), unsigned(item.GetKey()), int(item.GetIndex()),
         cells.c_str());
  }
  // Every row, by key, in order.
  void Rows(ZRGenericHandler& table, const char* what) {
    ZRGenericHandlerContext context;
    int32_t count = table.GetCount(&context);
    for (int32_t i = 0; i < count; ++i) {
      ZRGenericItem item(nullptr, table.GetMaxCols());
      uint32_t key = table.GetKey(&context, i, true);
      bool found = table.GetByKey(&context, key, &item, true);
      Row(what, found, item);
    }
  }
  std::vector<std::string> lines;
};

std::vector<std::string> Scenario() {
  ZRGenericHandlerContext context;
  ZRAbstractHandler& lists = Table("Distribution List");
  ZRAbstractHandler& countries = Table("Country Info");
  Transcript t;
  t.Line("count=%d cols=%d rows=%d sort=%d unique=%d/%d/%d loaded=%d ro=%d stats=%d auto=%d",
         int(lists.GetCount(&context)), int(lists.GetMaxCols()), int(lists.GetMaxRows()), int(lists.GetSort()),
         int(lists.GetUnique()), int(lists.GetUniqI()), int(lists.GetUniqW()), int(lists.LoadedOnce()),
         int(lists.GetReadOnly()), int(lists.GetStatistics()), int(lists.GetAutoRefresh()));
  t.Line("countries unique=%d/%d cols=%d", int(countries.GetUnique()), int(countries.GetUniqI()),
         int(countries.GetMaxCols()));

  // Finding.
  ZRGenericItem item(nullptr, 3);
  bool found = lists.FindI(&context, 0, "STAFF", &item, true);
  t.Row("FindI", found, item);
  while (found) {
    found = lists.NextI(&context, 0, "staff", &item, true);
    t.Row("NextI", found, item);
  }
  found = lists.FindW(&context, 1, "*@x.invalid", &item, true);
  t.Row("FindW", found, item);
  while (found) {
    found = lists.NextW(&context, 1, "*@x.invalid", &item, true);
    t.Row("NextW", found, item);
  }
  t.Row("FindI unindexed", lists.FindI(&context, 1, "B@X.INVALID", &item, true), item);
  t.Row("FindI none", lists.FindI(&context, 1, "nobody", &item, true), item);
  t.Line("CountI=%d CountI none=%d", int(lists.CountI(&context, 0, "staff", true)),
         int(lists.CountI(&context, 0, "x", true)));

  // Keys and cells.
  uint32_t k0 = lists.GetKey(&context, 0, true), k1 = lists.GetKey(&context, 1, true);
  t.Line("keys %x %x %x", unsigned(k0), unsigned(k1), unsigned(lists.GetKey(&context, 99, true)));
  t.Row("GetByKey", lists.GetByKey(&context, k1, &item, true), item);
  t.Row("GetByKey none", lists.GetByKey(&context, 0x1FFFFF, &item, true), item);
  char buffer[8];
  bool got = lists.GetByKey(&context, k1, 1, buffer, sizeof buffer, true);
  t.Line("GetByKey text %d '%s'", int(got), buffer);
  uint32_t k3 = lists.GetKey(&context, 3, true);
  t.Line("ints %d %d %d %u %u", int(lists.GetIntByKey(&context, k3, 2, true)),
         int(lists.GetLongByKey(&context, k3, 2, true)), int(lists.GetBoolByKey(&context, k3, 2, true)),
         unsigned(lists.GetUIntByKey(&context, k3, 2, true)), unsigned(lists.GetULongByKey(&context, k3, 2, true)));
  t.Line("set %d %d %d %d", int(lists.SetIntByKey(&context, k0, 2, -5, true)),
         int(lists.IncrementIntByKey(&context, k0, 2, true)), int(lists.IncrementIntByKey(&context, k0, 2, true)),
         int(lists.DecrementIntByKey(&context, k0, 2, true)));
  t.Line("after %d %u", int(lists.GetIntByKey(&context, k0, 2, true)),
         unsigned(lists.GetULongByKey(&context, k0, 2, true)));
  t.Line("unsigned %d %u", int(lists.SetUIntByKey(&context, k0, 2, 4000000000u, true)),
         unsigned(lists.GetUIntByKey(&context, k0, 2, true)));
  t.Line("bool %d %d", int(lists.SetBoolByKey(&context, k0, 2, true, true)),
         int(lists.GetBoolByKey(&context, k0, 2, true)));
  t.Line("float %d %.3f", int(lists.SetFloatByKey(&context, k0, 2, 2.5f, true)),
         double(lists.GetFloatByKey(&context, k0, 2, true)));
  t.Line("double %d %.6f", int(lists.SetDoubleByKey(&context, k0, 2, -0.125, true)),
         lists.GetDoubleByKey(&context, k0, 2, true));
  t.Line("text %d", int(lists.SetByKey(&context, k0, 1, "z@x.invalid", true)));
  ZRGenericValue number = ZRGenericValue::Int(42);
  t.Line("value %d", int(lists.SetByKey(&context, k1, 2, &number, true)));
  t.Line("missing key %d %d", int(lists.SetByKey(&context, 0x1FFFFF, 1, "x", true)),
         int(lists.IncrementIntByKey(&context, 0x1FFFFF, 2, true)));

  // Time cells: 64 bits, -1 included.
  uint32_t fr = countries.GetKey(&context, 0, true), de = countries.GetKey(&context, 1, true);
  t.Line("times %" PRId64 " %" PRId64, countries.GetTimeByKey(&context, fr, 2, true),
         countries.GetTimeByKey(&context, de, 2, true));
  t.Line("set times %d %d", int(countries.SetTimeByKey(&context, fr, 2, int64_t(1) << 40, true)),
         int(countries.SetTimeByKey(&context, de, 2, -1, true)));
  t.Line("times %" PRId64 " %" PRId64, countries.GetTimeByKey(&context, fr, 2, true),
         countries.GetTimeByKey(&context, de, 2, true));
  // Keys: no add or rename makes two rows of one key (the server refuses as the engine does).
  t.Line("key column %d taken: add %x rename %d replace %d held %d %d", int(countries.KeyColumn()),
         unsigned(countries.Add(&context, {"FR", "N"}, true)), int(countries.SetByKey(&context, de, 0, "Fr", true)),
         int(countries.ReplaceRows(&context, 0, "de", "fr", true)), int(countries.KeyHeldElsewhere(&context, "fr", de)),
         int(countries.KeyHeldElsewhere(&context, "fr", fr)));
  t.Rows(countries, "countries");

  // Rows.
  uint32_t added = lists.Add(&context, {"new", nullptr, "3"}, true);
  t.Line("Add %x", unsigned(added));
  t.Row("added", lists.GetByKey(&context, added, &item, true), item);
  uint32_t single = lists.Add(&context, "single", true);
  t.Line("Add %x del %d del %d", unsigned(single), int(lists.Del(&context, single, true)),
         int(lists.Del(&context, single, true)));
  t.Line("DeleteRows %d ReplaceRows %d same %d", int(lists.DeleteRows(&context, 0, "SALES", true)),
         int(lists.ReplaceRows(&context, 0, "staff", "crew", true)),
         int(lists.ReplaceRows(&context, 0, "crew", "CREW", true)));
  t.Rows(lists, "after changes");
  t.Line("Sort %d", int(lists.Sort(&context, 1, true)));
  t.Rows(lists, "sorted");
  t.Line("SortTemp %d sort=%d", int(lists.SortTemp(&context, 2, -1, true)), int(lists.GetSort()));
  t.Rows(lists, "descending");
  lists.SetSort(0);
  t.Line("SetSort sort=%d", int(lists.GetSort()));

  // Properties.
  t.Line("flags %d %d %d %d %d %d", int(lists.SetReadOnly(true)), int(lists.GetReadOnly()),
         int(lists.SetStatistics(true)), int(lists.SetAutoRefresh(true)), int(lists.SetLoadedOnce(false)),
         int(lists.LoadedOnce()));
  lists.SetUniqI(true);
  t.Line("uniqI %d", int(lists.GetUniqI()));
  lists.SetUniqI(false);
  lists.SetLimit(lists.GetCount(&context));
  t.Line("limited Add %x", unsigned(lists.Add(&context, "one too many", true)));
  lists.SetLimit(262144);
  lists.SetMaxCols(2);
  t.Line("cols %d", int(lists.GetMaxCols()));
  lists.SetMaxCols(3);
  t.Line("file %s", lists.GetFilename(&context).c_str());
  return t.lines;
}

// The by-index operations, as the services use them: a find's index, then
// reads and changes of that row; loops of NextI and over the count.
std::vector<std::string> ByIndexScenario() {
  ZRGenericHandlerContext c;
  ZRAbstractHandler& lists = Table("Distribution List");
  Transcript t;
  auto rowLine = [&](const char* what, int32_t r) {
    t.Line("%s %d key=%x '%s' '%s' %d empty=%d", what, int(r), unsigned(lists.GetKey(&c, r, true)),
           lists.Get(&c, r, 0).c_str(), lists.Get(&c, r, 1).c_str(), int(lists.GetInt(&c, r, 2)),
           int(lists.IsEmpty(&c, r)));
  };
  rowLine("FindI", lists.FindI(&c, 0, "STAFF"));
  for (int32_t r = lists.FindI(&c, 0, "staff"); r >= 0; r = lists.NextI(&c, 0, "staff", r)) rowLine("NextI", r);
  for (int32_t r = lists.FindW(&c, 1, "*@x.invalid"); r >= 0; r = lists.NextW(&c, 1, "*@x.invalid", r))
    rowLine("NextW", r);
  rowLine("FindI unindexed", lists.FindI(&c, 1, "D@Y.INVALID"));
  t.Line("none %d %d %d", int(lists.FindI(&c, 0, "nobody")), int(lists.NextI(&c, 0, "team", 3)),
         int(lists.FindW(&c, 1, "*@z.invalid")));
  char buffer[16];
  bool found = lists.FindI(&c, 0, "team", 1, buffer, sizeof buffer);
  t.Line("FindI text %d '%s'", int(found), buffer);
  found = lists.NextI(&c, 0, "staff", 0, 1, buffer, sizeof buffer);
  t.Line("NextI text %d '%s'", int(found), buffer);
  found = lists.FindW(&c, 1, "b@*", 2, buffer, sizeof buffer);
  t.Line("FindW text %d '%s'", int(found), buffer);
  found = lists.NextW(&c, 1, "*.invalid", 2, 0, buffer, sizeof buffer);
  t.Line("NextW text %d '%s'", int(found), buffer);
  found = lists.FindI(&c, 0, "nobody", 1, buffer, sizeof buffer);
  t.Line("FindI text none %d '%s'", int(found), buffer);
  uint32_t k2 = lists.GetKey(&c, 2, true);
  t.Line("FindKey %d %d", int(lists.FindKey(&c, k2)), int(lists.FindKey(&c, 0x1FFFFF)));
  t.Line("out of range '%s' %d %d", lists.Get(&c, 99, 0).c_str(), int(lists.GetInt(&c, -1, 2)),
         int(lists.Get(&c, 4, 0, buffer, sizeof buffer)));
  ZRGenericItem item(nullptr, 3);
  t.Row("Get row", lists.Get(&c, 1, &item), item);
  t.Line("typed %d %u %d %u %" PRId64 " %.2f %.2f", int(lists.GetBool(&c, 3, 2)), unsigned(lists.GetUInt(&c, 3, 2)),
         int(lists.GetLong(&c, 3, 2)), unsigned(lists.GetULong(&c, 3, 2)), lists.GetTime(&c, 3, 2),
         double(lists.GetFloat(&c, 3, 2)), lists.GetDouble(&c, 3, 2));

  // Changes by index, each read back through the same row.
  int32_t sales = lists.FindI(&c, 0, "sales");
  t.Line("Set %d '%s'", int(lists.Set(&c, sales, 1, "s@x.invalid")), lists.Get(&c, sales, 1).c_str());
  t.Line("SetInt %d %d", int(lists.SetInt(&c, sales, 2, 7)), int(lists.GetInt(&c, sales, 2)));
  t.Line("SetTime %d %" PRId64, int(lists.SetTime(&c, sales, 2, int64_t(1) << 40)), lists.GetTime(&c, sales, 2));
  t.Line("SetUInt %d %u", int(lists.SetUInt(&c, sales, 2, 4000000000u)), unsigned(lists.GetUInt(&c, sales, 2)));
  t.Line("SetBool %d %d", int(lists.SetBool(&c, sales, 2, true)), int(lists.GetBool(&c, sales, 2)));
  t.Line("SetDouble %d %.3f", int(lists.SetDouble(&c, sales, 2, -0.125)), lists.GetDouble(&c, sales, 2));
  ZRGenericValue number = ZRGenericValue::Int(42);
  t.Line("Set value %d %d", int(lists.Set(&c, sales, 2, &number)), int(lists.GetInt(&c, sales, 2)));
  t.Line("missing row %d %d %d", int(lists.Set(&c, 99, 1, "x")), int(lists.SetInt(&c, -1, 2, 1)),
         int(lists.Del(&c, 99)));
  t.Line("Del %d", int(lists.Del(&c, lists.FindI(&c, 0, "staff"))));
  int32_t count = lists.GetCount(&c);
  for (int32_t r = 0; r < count; ++r) rowLine("after Del", r);

  // Scans: the index of the row that stopped it, or -1.
  int32_t visited = 0;
  int32_t stop = lists.ScanRows(0, [&](const ZRGenericItem& row) {
    ++visited;
    return row.Get(0) != "team";
  });
  t.Line("ScanRows stop=%d visited=%d '%s'", int(stop), int(visited), lists.Get(&c, stop, 1).c_str());
  visited = 0;
  stop = lists.ScanRows(1, [&](const ZRGenericItem&) { return ++visited, true; });
  t.Line("ScanRows from 1 stop=%d visited=%d", int(stop), int(visited));
  return t.lines;
}

class RemoteTables : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zr::sys::MakeDirs(Home() + "/Config"));
    ASSERT_TRUE(WriteFile(Home() + "/Config/DistributionList.txt", kLists));
    ASSERT_TRUE(WriteFile(Home() + "/Config/CountryInfo.txt", kCountries));
    ASSERT_EQ(OvaData("-RegServer"), 0);
    m_Before = ClientLog();
  }
  // Lines with the part this test logged (the log may hold earlier tests').
  size_t NewLines(const std::string& part) const { return CountOf(ClientLog(), part) - CountOf(m_Before, part); }
  void TearDown() override {
    ZRGenericHandler::SetRemote(&ZRTableRemote::Default());
    ZRDataClient::Instance().CloseIdle();
    EndServer();
    ZRLibrarySettings::SetUseActiveTemplate(false);
  }
  std::string m_Before;
};

}  // namespace

TEST_F(RemoteTables, TheServersTablesAnswerAsTheProcesssOwn) {
  // Row keys count on across the loads of the process's tables, and a new
  // server's from the first key: the two runs match only from a first use.
  if (!zr::test::InFreshProcess()) return;
  ZRLibrarySettings::SetUseActiveTemplate(false);
  ZRGenericHandlerContext context;
  ASSERT_TRUE(Table("Distribution List").Load(&context));
  ASSERT_TRUE(Table("Country Info").Load(&context));
  std::vector<std::string> local = Scenario();

  ZRLibrarySettings::SetUseActiveTemplate(true);
  ASSERT_EQ(ServerPid(), 0) << "no server before the first call";
  std::vector<std::string> remote = Scenario();
  EXPECT_NE(ServerPid(), 0) << "the first call started one";
  ASSERT_EQ(local.size(), remote.size());
  for (size_t i = 0; i < local.size(); ++i) EXPECT_EQ(remote[i], local[i]) << "line " << i;
  for (auto& l : local) printf("%s\n", l.c_str());
  EXPECT_EQ(NewLines("CCL: "), 0u) << "no call failed";
}

// The data server refuses a mailbox name where it stands for a folder, as
// the process's own tables do: the statistics table's key, and a user name
// that stands for an empty Mailbox (never when the row has its own).
TEST_F(RemoteTables, TheServerJudgesMailboxNamesWhereTheyStandForAFolder) {
  ZRLibrarySettings::SetUseActiveTemplate(true);
  ZRGenericHandlerContext context;
  ZRAbstractHandler& users = Table("Local Pop3 Users");
  ZRAbstractHandler& boxes = Table("Local Mailbox Users");
  ASSERT_TRUE(users.RunsRemotely());
  EXPECT_EQ(boxes.Add(&context, "../../etc", true), 0u);
  EXPECT_NE(boxes.Add(&context, "carol", true), 0u);
  EXPECT_EQ(users.Add(&context, {"SPAM", "pw", ""}, true), 0u);
  uint32_t own = users.Add(&context, {"SPAM", "pw", "spam-own"}, true);
  ASSERT_NE(own, 0u);
  EXPECT_FALSE(users.SetByKey(&context, own, 2, "", true));
  const char* row[] = {"Pop3Done", "pw", ""};
  EXPECT_EQ(users.RowRefusal(&context, row, 3, 0).rfind("Username 'Pop3Done' Refused Without a Mailbox", 0), 0u);
  ZRGenericItem item(&users, users.GetMaxCols());
  ASSERT_TRUE(users.FindI(&context, 0, "SPAM", &item, true));
  EXPECT_EQ(item.Get(2), "spam-own");
  EXPECT_EQ(NewLines("CCL: "), 0u) << "refusals are answers, not failed calls";
}

TEST_F(RemoteTables, ByIndexOperationsAnswerAsTheProcesssOwn) {
  // The keys of both runs match only from a first use of the tables.
  if (!zr::test::InFreshProcess()) return;
  ZRLibrarySettings::SetUseActiveTemplate(false);
  ZRGenericHandlerContext context;
  ASSERT_TRUE(Table("Distribution List").Load(&context));
  std::vector<std::string> local = ByIndexScenario();
  ZRLibrarySettings::SetUseActiveTemplate(true);
  std::vector<std::string> remote = ByIndexScenario();
  ASSERT_EQ(local.size(), remote.size());
  for (size_t i = 0; i < local.size(); ++i) EXPECT_EQ(remote[i], local[i]) << "line " << i;
  EXPECT_EQ(NewLines("CCL: "), 0u) << "no call failed";
  EXPECT_EQ(NewLines("could not be called with COM"), 0u);
  ZRLibrarySettings::SetUseActiveTemplate(false);
  // This process's rows are as the local run left them.
  EXPECT_EQ(Table("Distribution List").GetCount(&context), 3);
  EXPECT_EQ(Table("Distribution List").Get(&context, 0, 1), "s@x.invalid");
}

TEST_F(RemoteTables, ALookupIsOneCallAndTheRowsReadsFollowItFree) {
  ZRLibrarySettings::SetUseActiveTemplate(true);
  CountingRemote counting;
  ZRGenericHandler::SetRemote(&counting);
  ZRGenericHandlerContext c;
  ZRAbstractHandler& lists = Table("Distribution List");

  // A lookup as a session makes it: the find, then the row's key and cells.
  int32_t row = lists.FindI(&c, 1, "c@x.invalid");
  ASSERT_EQ(row, 2);
  EXPECT_EQ(lists.GetKey(&c, row, true), lists.GetKey(&c, row, true));
  EXPECT_EQ(lists.Get(&c, row, 0), "staff");
  EXPECT_EQ(lists.GetInt(&c, row, 2), 0);
  EXPECT_EQ(lists.FindKey(&c, lists.GetKey(&c, row, true)), row);
  EXPECT_EQ(counting.Take(), "FindI");
  char text[32];
  EXPECT_TRUE(lists.FindI(&c, 0, "sales", 1, text, sizeof text));
  EXPECT_EQ(lists.GetInt(&c, 1, 2), 2);
  EXPECT_EQ(counting.Take(), "FindI") << "the text form keeps its row too";

  // Another table between: each keeps its own row.
  ZRAbstractHandler& countries = Table("Country Info");
  int32_t fr = countries.FindI(&c, 0, "fr");
  EXPECT_EQ(lists.Get(&c, 1, 0), "sales");
  EXPECT_EQ(countries.Get(&c, fr, 1), "S");
  EXPECT_EQ(counting.Take(), "FindI");

  // A row not found before costs its key and its row; the next step of a
  // loop starts from the kept row's key.
  EXPECT_EQ(lists.Get(&c, 3, 0), "team");
  EXPECT_EQ(lists.GetInt(&c, 3, 2), -1);
  EXPECT_EQ(counting.Take(), "GetKey GetByKey");
  EXPECT_EQ(lists.NextI(&c, 0, "staff", lists.FindI(&c, 0, "staff")), 2);
  EXPECT_EQ(counting.Take(), "FindI NextI");

  // A change through this process (any thread) is read at once.
  std::thread([&] { lists.SetByKey(&c, lists.GetKey(&c, 2, true), 1, "new@x.invalid", true); }).join();
  EXPECT_EQ(lists.Get(&c, 2, 1), "new@x.invalid");
  counting.Take();
  // One that bypasses this process (as another program's would): a new
  // find sees it at once, the kept row within a second.
  ASSERT_EQ(lists.FindI(&c, 0, "team"), 3);
  ASSERT_TRUE(ZRTableRemote::Default().SetStringByKey(lists, &c, lists.GetKey(&c, 3, true), 1, "other@y.invalid"));
  EXPECT_EQ(lists.FindI(&c, 1, "other@y.invalid"), 3);
  ASSERT_TRUE(ZRTableRemote::Default().SetStringByKey(lists, &c, lists.GetKey(&c, 3, true), 1, "later@y.invalid"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(lists.Get(&c, 3, 1), "later@y.invalid");
}

TEST_F(RemoteTables, AWiderRowKeepsItsOwnColumnsBeyondTheTables) {
  ZRLibrarySettings::SetUseActiveTemplate(true);
  ZRGenericHandlerContext context;
  ZRGenericItem item(nullptr, 1024);
  item.Set(3, "mine");
  item.Set(1023, "last");
  ASSERT_TRUE(Table("Distribution List").FindI(&context, 0, "sales", &item, true));
  EXPECT_EQ(item.Get(0), "sales");
  EXPECT_EQ(item.Get(1), "b@x.invalid");
  EXPECT_EQ(item.Get(3), "mine") << "only the table's 3 columns are filled";
  EXPECT_EQ(item.Get(1023), "last");
  EXPECT_EQ(item.GetIndex(), 1);
  EXPECT_EQ(item.GetHandler(), &Table("Distribution List"));
}

TEST_F(RemoteTables, AnUnknownDataSetFailsWithTheFirstValues) {
  ZRLibrarySettings::SetUseActiveTemplate(true);
  ZRColumnDef columns[] = {{"A", 10, nullptr, 1}, {"B", 10, nullptr, 0x10}};
  ZRTableDef definition{"No Such Table", 16, 2, columns, -1};
  ZRAbstractHandler missing(definition);
  ZRGenericHandlerContext context;
  ZRGenericItem item(nullptr, 2);
  item.Set(0, "kept");
  EXPECT_FALSE(missing.FindI(&context, 0, "x", &item, true));
  EXPECT_EQ(item.Get(0), "kept");
  EXPECT_EQ(missing.GetKey(&context, 0, true), 0xFFFFFFFFu);
  EXPECT_EQ(missing.GetCount(&context), 0) << "answered S_OK, the count untouched";
  EXPECT_EQ(missing.Add(&context, "x", true), 0u);
  EXPECT_EQ(missing.ReplaceRows(&context, 0, "a", "b", true), 0);
  std::string log = ClientLog();
  EXPECT_TRUE(Contains(log, "CCL: COM Error In File: ZRGenericHandler::FindI - Line: "));
  EXPECT_TRUE(Contains(log, "Status: S_FALSE"));
  EXPECT_TRUE(Contains(log, "CCL: COM Error In File: ZRGenericHandler::GetKey - Line: "));
  EXPECT_EQ(NewLines("ZRGenericHandler::GetCount"), 0u) << "S_OK for a missing table";
  EXPECT_EQ(NewLines("ZRGenericHandler::ReplaceRows"), 0u) << "its status is not looked at";
}

TEST_F(RemoteTables, OperationsWithoutARemoteFormSaySoOrStayLocal) {
  ZRLibrarySettings::SetUseActiveTemplate(true);
  ZRGenericHandlerContext context;
  ZRAbstractHandler& lists = Table("Distribution List");
  EXPECT_FALSE(lists.SortGreater(&context, 0, 0, 1));
  EXPECT_TRUE(Contains(ClientLog(), "CCL: COM Error In File: ZRGenericHandler::SortGreater"));
  EXPECT_TRUE(Contains(ServerLog(), "UnExpected Call"));
  lists.SetHandlerModel(0);
  EXPECT_TRUE(Contains(ClientLog(), "Routine SetHandlerModel could not be called with COM"));
  // A table of handler model 1 never leaves the process and says nothing.
  ZRAbstractHandler local(1, 16, 2, 16);
  local.SetName("Model One");
  uint32_t key = local.Add(&context, {"a", "b"}, true);
  EXPECT_NE(key, 0u);
  ZRGenericItem item(nullptr, 2);
  EXPECT_TRUE(local.FindI(&context, 0, "a", &item, true));
  EXPECT_EQ(local.GetCount(&context), 1);
  EXPECT_EQ(local.Get(&context, 0, 1), "b");
  std::string log = ClientLog();
  EXPECT_FALSE(Contains(log, "Model One"));
  EXPECT_EQ(NewLines("could not be called with COM"), 1u) << "only the model-0 table's line";
}

TEST_F(RemoteTables, FilesAreTheServersAndStayInItsConfiguration) {
  ZRLibrarySettings::SetUseActiveTemplate(true);
  ZRGenericHandlerContext context;
  ZRAbstractHandler& lists = Table("Distribution List");
  lists.SetFilePath(Home() + "/elsewhere.txt");
  EXPECT_EQ(lists.GetFilename(&context), Home() + "/Config/DistributionList.txt");
  EXPECT_EQ(lists.GetFilePath(), Home() + "/Config/DistributionList.txt") << "it becomes the local path";
  std::string outside = MakeTempDir("outside") + "/stolen.txt";
  EXPECT_TRUE(lists.Save(&context, outside.c_str())) << "answered S_OK";
  EXPECT_FALSE(Exists(outside)) << "nothing written";
  EXPECT_TRUE(Contains(ServerLog(), "DTT: CZRDataHandler::Save Refused for File '" + outside + "'"));
  ASSERT_NE(lists.Add(&context, "saved", true), 0u);
  EXPECT_TRUE(lists.Save(&context, nullptr));
  EXPECT_TRUE(Contains(ReadFile(Home() + "/Config/DistributionList.txt"), "saved|"));
}
