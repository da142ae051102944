// The table operations run once on this process's own tables and once,
// with "Use Active Template" on, on a real OvaData started by the first
// call: the two runs give the same results. Then what only the remote form
// does: a caller's row wider than the table, unknown data sets, the
// operations the server has no form for, a handler-model-1 table.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "OvaDataTestSupport.h"
#include "ZRAbstractHandler.h"
#include "ZRDataClient.h"
#include "ZRGenericValue.h"
#include "ZRLibrarySettings.h"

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
  // Every row, by key, in order: by-index reads have no remote form.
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
    ZRDataClient::Instance().CloseIdle();
    EndServer();
    ZRLibrarySettings::SetUseActiveTemplate(false);
  }
  std::string m_Before;
};

}  // namespace

TEST_F(RemoteTables, TheServersTablesAnswerAsTheProcesssOwn) {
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
  // By index: this process's rows, with a line saying so.
  ZRLibrarySettings::SetUseActiveTemplate(false);
  std::string own = lists.Get(&context, 0, 0);
  ZRLibrarySettings::SetUseActiveTemplate(true);
  EXPECT_EQ(lists.Get(&context, 0, 0), own) << "this process's row, not the server's";
  EXPECT_TRUE(Contains(ClientLog(), "Routine Get could not be called with COM"));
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
