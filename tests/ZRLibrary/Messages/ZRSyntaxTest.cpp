// IMAP item list: the full list, the missing second value, a section set
// past the count, and the empty list after Free.
#include <gtest/gtest.h>

#include <string>

#include "ZRSyntax.h"

TEST(ZRSyntax, ListLimitsAndGetters) {
  ZRSyntax list;
  for (int i = 0; i < ZRSyntax::kMaxItems; ++i) EXPECT_EQ(list.AddName(("I" + std::to_string(i)).c_str()), i);
  EXPECT_EQ(list.AddName("ONE-TOO-MANY"), -1);
  EXPECT_EQ(list.GetCount(), 64);
  EXPECT_STREQ(list.GetName(63), "I63");

  ZRSyntax three;
  EXPECT_EQ(three.AddNameValue1("BEFORE", "1-Jan-2024"), 0);
  EXPECT_EQ(three.AddNameValue2("HEADER", "Subject", "hello"), 1);
  EXPECT_EQ(three.AddNameSection("BODY.PEEK", "HEADER.FIELDS (FROM)"), 2);
  EXPECT_EQ(three.GetValue2(0), nullptr);
  EXPECT_STREQ(three.GetValue1(0), "1-Jan-2024");
  EXPECT_STREQ(three.GetValue2(1), "hello");
  EXPECT_STREQ(three.GetSection(2), "HEADER.FIELDS (FROM)");
  EXPECT_EQ(three.SetSection(3, "TEXT"), -1);
  EXPECT_EQ(three.SetSection(2, "TEXT"), 2);
  EXPECT_STREQ(three.GetSection(2), "TEXT");
  EXPECT_EQ(three.AddNameValue1("X", nullptr), -1);
  EXPECT_EQ(three.AddName(nullptr), -1);
  EXPECT_EQ(three.GetCount(), 3);

  three.Free();
  EXPECT_EQ(three.GetCount(), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(three.GetName(i), nullptr);
    EXPECT_EQ(three.GetValue1(i), nullptr);
    EXPECT_EQ(three.GetValue2(i), nullptr);
    EXPECT_EQ(three.GetSection(i), nullptr);
  }
  EXPECT_EQ(three.GetName(-1), nullptr);
}
