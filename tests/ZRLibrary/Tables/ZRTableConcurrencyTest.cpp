/*
 * Puts one shared table under load from many threads and checks that its rows and its file stay
 * consistent. The main thread fills the table and saves it first, so that the loading thread has a
 * file to read. The workers then loop until a common deadline, each with a context of its own, and
 * report through two atomic counters. Because rows come and go between any two calls, they count
 * as failures only what no interleaving may produce. The exact checks wait until all threads are
 * joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ZRTableTestSupport.h"

using zr::test::TestTable;

// Eight threads on one table for two seconds: changes, lookups, by-index
// walks, loads and saves at once. Run under ThreadSanitizer too: every
// operation holds the table's locks, so nothing here may race.
TEST(ZRTableConcurrency, EightThreadsChangeFindWalkLoadAndSaveOneTable) {
  TestTable table("Busy Table", {{"Host", 64, nullptr, 0x20000}, {"Count", 16, nullptr, 0x10},
                                 {"Pattern", 64, nullptr, 1}});
  std::string file = zr::test::MakeTempDir("busy") + "/Busy.txt";
  {
    ZRGenericHandlerContext context;
    for (int i = 0; i < 200; ++i) {
      std::string host = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
      table->Add(&context, {host.c_str(), "0", (host.substr(0, host.rfind('.')) + ".*").c_str()}, true);
    }
    // The path given here is the one the later Save and Load calls without a path use.
    ASSERT_TRUE(table->Save(&context, file.c_str()));
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::atomic<long> operations{0};
  std::atomic<int> failures{0};
  auto run = [&](auto body) {
    // The body is captured by value because the parameter ends when run returns; the rest is
    // captured by reference and outlives the threads, which are joined below.
    return std::thread([&, body] {
      ZRGenericHandlerContext context;
      unsigned n = 0;
      while (std::chrono::steady_clock::now() < deadline) {
        body(context, n++);
        operations.fetch_add(1, std::memory_order_relaxed);
      }
    });
  };
  std::vector<std::thread> threads;
  threads.push_back(run([&](ZRGenericHandlerContext& c, unsigned n) {
    uint32_t key = table->Add(&c, {("new" + std::to_string(n)).c_str(), "1"}, true);
    if (key) table->Del(&c, key, true);  // a load may have taken it already
  }));
  threads.push_back(run([&](ZRGenericHandlerContext& c, unsigned n) {
    table->Add(&c, "dup", true);
    if (n % 16 == 0) table->DeleteRows(&c, 0, "DUP", true);
  }));
  threads.push_back(run([&](ZRGenericHandlerContext& c, unsigned n) {
    std::string host = "10.0.0." + std::to_string(n % 200);
    // A miss is no failure here, only a row that belongs to another host.
    ZRGenericItem row;
    if (table->FindI(&c, 0, host.c_str(), &row, true) && row.Get(0) != host) failures++;
  }));
  threads.push_back(run([&](ZRGenericHandlerContext& c, unsigned n) {
    std::string host = "10.0.0." + std::to_string(n % 250);
    char cell[64];
    table->FindW(&c, 2, host.c_str(), 0, cell, sizeof cell);
  }));
  threads.push_back(run([&](ZRGenericHandlerContext& c, unsigned) {
    // The count is read anew at each step, yet a row may still be gone or moved by the time its
    // cells are read.
    for (int32_t row = 0; row < table->GetCount(); row += 7) {
      std::string host = table->Get(&c, row, 0);
      table->GetInt(&c, row, 1);
      uint32_t key = table->GetKey(&c, row, true);
      // A key FindKey no longer finds must not yield a cell afterwards; the opposite, a row that
      // goes after it was found, is allowed.
      if (key && table->FindKey(&c, key) < 0 && table->GetByKey(&c, key, 0, nullptr, 0, true)) failures++;
    }
  }));
  threads.push_back(run([&](ZRGenericHandlerContext& c, unsigned) {
    if (!table->Save(&c)) failures++;
  }));
  threads.push_back(run([&](ZRGenericHandlerContext& c, unsigned n) {
    if (n % 4 == 0 && !table->Load(&c)) failures++;
  }));
  threads.push_back(run([&](ZRGenericHandlerContext& c, unsigned n) {
    uint32_t key = table->GetKey(&c, int32_t(n % 100), true);
    if (key) table->IncrementIntByKey(&c, key, 1, true);
    // Sorting moves rows under the threads that walk by index.
    if (n % 50 == 0) table->SortTemp(&c, 1, -1, true);
  }));
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(operations.load(), 8);

  // The table is whole afterwards: a load gives the rows of the last save.
  ZRGenericHandlerContext context;
  ASSERT_TRUE(table->Save(&context));
  int32_t count = table->GetCount();
  ASSERT_TRUE(table->Load(&context));
  // A save skips rows that repeat a key, so the load may give fewer rows but never more.
  EXPECT_LE(table->GetCount(), count);
  // The last of the first 200 hosts must survive, as the threads delete only the "new" and "dup"
  // rows.
  EXPECT_GE(table->FindI(&context, 0, "10.0.0.199"), 0);
}
