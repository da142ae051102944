// HTTP request text: cookies, form fields, the last value winning, absent
// and empty values, and the split at the first separator only.
#include <gtest/gtest.h>

#include <string>

#include "ZRHttpText.h"

namespace {

std::string Get(const ZRHttpText& t, const char* type, const char* name, bool* found = nullptr) {
  char buffer[64];
  bool ok = t.FindValue(name, type, buffer, sizeof buffer);
  if (found) *found = ok;
  return buffer;
}

TEST(ZRHttpText, RowsFromARequest) {
  ZRHttpText t;
  uint32_t key = t.SetCommand("GET /index.html?x=1 HTTP/1.1");
  EXPECT_EQ(key, 0x100001u);
  t.SetHeader("Host: mail.example.org:8080");
  t.SetHeader("  Cookie: a=1; b=2;  ; c=x=y");
  t.SetHeader("X-Empty:");
  t.SetData("user=ann&&pass=s3cret&user=bob&f&s=YWJj==");
  EXPECT_EQ(t.SetCommand("second"), 0x10000Cu);  // the twelfth row

  char buffer[64];
  EXPECT_TRUE(t.GetCommand(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "second");
  EXPECT_TRUE(t.GetHeader("host", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "mail.example.org:8080");
  EXPECT_EQ(Get(t, "COOKIE", "a"), "1");
  EXPECT_EQ(Get(t, "COOKIE", "b"), "2");
  EXPECT_EQ(Get(t, "COOKIE", "c"), "x=y");
  EXPECT_EQ(Get(t, "DATA", "user"), "bob");  // the later value
  EXPECT_EQ(Get(t, "DATA", "s"), "YWJj==");
  bool found = true;
  EXPECT_EQ(Get(t, "DATA", "f", &found), "");
  EXPECT_FALSE(found);
  EXPECT_EQ(Get(t, "DATA", "absent", &found), "");
  EXPECT_FALSE(found);
  EXPECT_FALSE(t.GetHeader("X-Empty", buffer, sizeof buffer));
  EXPECT_EQ(Get(t, "HEADER", "a", &found), "");  // a cookie is not a header

  // Rows in arrival order: command, host, 3 cookies, X-Empty, 5 fields, command.
  ASSERT_EQ(t.GetCount(), 12u);
  EXPECT_STREQ(t.GetCell(2, 0), "a");
  EXPECT_STREQ(t.GetCell(2, 2), "COOKIE");
  EXPECT_STREQ(t.GetCell(8, 0), "user");
  EXPECT_STREQ(t.GetCell(9, 0), "f");
  EXPECT_STREQ(t.GetCell(9, 1), "");
  EXPECT_EQ(t.GetCell(12, 0), nullptr);

  // A value longer than the buffer is cut at size-1.
  char small[4];
  EXPECT_TRUE(t.GetHeader("host", small, sizeof small));
  EXPECT_STREQ(small, "mai");
}

}  // namespace
