// ZRArray, ZRArrayString and ZRException.
#include <gtest/gtest.h>

#include "ZRArrayString.h"
#include "ZRException.h"

namespace {
// A derived item that records its own destruction.
struct Probe : ZRObject {
  explicit Probe(int v, int* deaths) : value(v), deaths(deaths) {}
  ~Probe() override { ++*deaths; }
  int value;
  int* deaths;
};
}  // namespace

TEST(ZRArray, KeepsWholeItemsAndOwnsThem) {
  int deaths = 0;
  {
    ZRArray a(2);
    EXPECT_EQ(a.GetAt(0), nullptr);
    EXPECT_TRUE(a.SetAt(0, std::make_unique<Probe>(7, &deaths)));
    auto* p = dynamic_cast<Probe*>(a.GetAt(0));
    ASSERT_TRUE(p) << "the stored item keeps its class";
    EXPECT_EQ(p->value, 7);

    EXPECT_FALSE(a.SetAt(2, std::make_unique<Probe>(8, &deaths)));
    EXPECT_FALSE(a.SetAt(-1, std::make_unique<Probe>(9, &deaths)));
    EXPECT_EQ(deaths, 2) << "refused items go with the call";
    EXPECT_EQ(a.GetAt(0), p) << "past the end the items stay";
    EXPECT_EQ(a.GetAt(2), nullptr);

    EXPECT_TRUE(a.SetAt(0, std::make_unique<Probe>(10, &deaths)));
    EXPECT_EQ(deaths, 3) << "the old item is deleted";
    EXPECT_TRUE(a.SetAt(1, std::make_unique<Probe>(11, &deaths)));
  }
  EXPECT_EQ(deaths, 5) << "the array deletes its items";
}

TEST(ZRArray, StringArrayStoresCopies) {
  ZRArrayString a(3);
  ZRString s("one");
  EXPECT_TRUE(a.SetAt(1, s));
  s.Set("changed");
  ASSERT_TRUE(a.GetStringAt(1));
  EXPECT_STREQ(a.GetStringAt(1)->Get(), "one");
  EXPECT_FALSE(a.SetAt(3, s));
  EXPECT_EQ(a.GetStringAt(0), nullptr);
  ZRArray none(0);
  EXPECT_EQ(none.GetAt(0), nullptr);
}

TEST(ZRException, WritesWhereAndWhy) {
  testing::internal::CaptureStderr();
  ZRException e("src/ZRFile.cpp", 42, "disk full");
  e.Print();
  std::string out = testing::internal::GetCapturedStderr();
  const std::string line = "Exception in src/ZRFile.cpp(42) - Reason disk full\n";
  EXPECT_EQ(out, line + line);
  EXPECT_STREQ(e.GetText(), "disk full");
  EXPECT_STREQ(e.GetDescription(), "disk full");
  EXPECT_EQ(e.GetLine(), 42);
  ZRException blank(nullptr, 0, nullptr);
  EXPECT_STREQ(blank.GetFile(), "");
  EXPECT_STREQ(blank.GetText(), "");
}
