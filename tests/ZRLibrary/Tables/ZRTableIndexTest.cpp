// The text index of a table where many rows share one text: the index
// against a plain model through inserts and erases of first and later
// rows, and a table whose sort column holds one text in every row, added
// row by row and loaded from a file (each step one row's work: without
// that, the 60000 rows below take the time of 1.8 billion probes).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZRGenericHandler.h"
#include "ZRTableIndex.h"
#include "ZRTableTestSupport.h"

using zr::test::TestTable;

namespace {

std::vector<ZRGenericItem*> RowsOf(const ZRRowTexts& index, uint64_t id) {
  std::vector<ZRGenericItem*> rows;
  index.ForEach(id, [&](ZRGenericItem* row) {
    rows.push_back(row);
    return true;
  });
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace

TEST(ZRTableIndex, RowsSharingATextAgreeWithAModel) {
  std::vector<std::unique_ptr<ZRGenericItem>> items;
  for (int i = 0; i < 600; ++i) items.push_back(std::make_unique<ZRGenericItem>(nullptr, 1, 0));
  // Ids 1..3 take most rows; 4..40 a few each.
  std::mt19937 random(7);
  auto pickId = [&]() -> uint64_t { return random() % 4 ? 1 + random() % 3 : 4 + random() % 37; };

  ZRRowTexts index;
  std::map<ZRGenericItem*, uint64_t> model;  // row -> id, rows present
  for (int step = 0; step < 20000; ++step) {
    ZRGenericItem* row = items[random() % items.size()].get();
    auto present = model.find(row);
    if (present == model.end()) {
      uint64_t id = pickId();
      index.Insert(id, row);
      model[row] = id;
    } else {
      ASSERT_FALSE(index.Erase(present->second + 100, row));  // an id it does not have
      ASSERT_TRUE(index.Erase(present->second, row));
      model.erase(present);
    }
    if (step % 97 == 0 || step > 19900) {
      ASSERT_EQ(index.Size(), model.size());
      for (uint64_t id = 1; id <= 40; ++id) {
        std::vector<ZRGenericItem*> expected;
        for (auto& [r, i] : model)
          if (i == id) expected.push_back(r);
        ASSERT_EQ(RowsOf(index, id), expected) << "id " << id << " at step " << step;
      }
    }
  }
  // A row that is not there is not erased; Swap and Clear take every row.
  EXPECT_FALSE(index.Erase(1, nullptr));
  ZRRowTexts other;
  other.Swap(index);
  EXPECT_EQ(index.Size(), 0u);
  EXPECT_EQ(other.Size(), model.size());
  other.Clear();
  EXPECT_TRUE(RowsOf(other, 1).empty());
  EXPECT_EQ(other.Size(), 0u);
}

TEST(ZRTableIndex, OneTextInEveryRowOfTheSortColumn) {
  constexpr int32_t kRows = 60000;
  TestTable table("Engine One Text", {{"List", 100, nullptr, 1}, {"Member", 100, nullptr, 1}}, 8192, 0);
  for (int32_t i = 0; i < kRows; ++i)
    ASSERT_NE(table->Add(nullptr, {"staff", std::to_string(i).c_str()}, false), 0u);
  table->Add(nullptr, {"other", "x"}, false);
  EXPECT_EQ(table->CountI(nullptr, 0, "STAFF", false), kRows);
  EXPECT_EQ(table->FindI(nullptr, 0, "staff"), 0);
  EXPECT_EQ(table->NextI(nullptr, 0, "staff", kRows - 2), kRows - 1);
  EXPECT_EQ(table->FindI(nullptr, 0, "other"), kRows);
  // Rows leave the text and come back.
  EXPECT_TRUE(table->Set(nullptr, 0, 0, "moved"));
  EXPECT_TRUE(table->Set(nullptr, kRows - 1, 0, "moved"));
  EXPECT_EQ(table->CountI(nullptr, 0, "staff", false), kRows - 2);
  EXPECT_EQ(table->FindI(nullptr, 0, "staff"), 1);
  EXPECT_EQ(table->FindI(nullptr, 0, "moved"), 0);
  EXPECT_TRUE(table->Del(nullptr, 0));
  EXPECT_EQ(table->FindI(nullptr, 0, "moved"), kRows - 2);
  EXPECT_TRUE(table->Set(nullptr, kRows - 2, 0, "staff"));
  EXPECT_EQ(table->CountI(nullptr, 0, "staff", false), kRows - 1);
  EXPECT_EQ(table->CountI(nullptr, 0, "moved", false), 0);

  // The same rows from a file.
  std::string path = zr::test::TempRoot() + "/one-text.txt";
  ASSERT_TRUE(table->Save(nullptr, path.c_str()));
  TestTable loaded("Engine One Text", {{"List", 100, nullptr, 1}, {"Member", 100, nullptr, 1}}, 8192, 0);
  ASSERT_TRUE(loaded->LoadFromFile(nullptr, path.c_str(), "test"));
  EXPECT_EQ(loaded->GetCount(), kRows);
  EXPECT_EQ(loaded->CountI(nullptr, 0, "staff", false), kRows - 1);
  EXPECT_EQ(loaded->CountI(nullptr, 0, "other", false), 1);
}
