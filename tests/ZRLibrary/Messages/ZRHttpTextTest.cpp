// HTTP request text: cookies, form fields, the last value winning, absent
// and empty values, and the split at the first separator only; the table
// it is (its shape, kept out of the registry, rows added while another
// holder has the table's system-wide lock, the row limit).
#include <gtest/gtest.h>

#include <string>

#include "ZRHttpText.h"
#include "ZRLibrarySettings.h"
#include "ZRTableRegistry.h"

namespace {

std::string Get(ZRHttpText& t, const char* type, const char* name, bool* found = nullptr) {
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
  EXPECT_EQ(Get(t, "DATA", "USER"), "bob");
  EXPECT_EQ(Get(t, "DATA", "s"), "YWJj==");
  bool found = true;
  EXPECT_EQ(Get(t, "DATA", "f", &found), "");
  EXPECT_FALSE(found);
  EXPECT_EQ(Get(t, "DATA", "absent", &found), "");
  EXPECT_FALSE(found);
  EXPECT_FALSE(t.GetHeader("X-Empty", buffer, sizeof buffer));
  EXPECT_EQ(Get(t, "HEADER", "a", &found), "");  // a cookie is not a header

  // Rows in arrival order: command, host, 3 cookies, X-Empty, 5 fields, command.
  ASSERT_EQ(t.GetCount(), 12);
  EXPECT_EQ(t.Get(nullptr, 2, ZRHttpText::kColumnName), "a");
  EXPECT_EQ(t.Get(nullptr, 2, ZRHttpText::kColumnType), "COOKIE");
  EXPECT_EQ(t.Get(nullptr, 8, ZRHttpText::kColumnName), "user");
  EXPECT_EQ(t.Get(nullptr, 9, ZRHttpText::kColumnName), "f");
  EXPECT_EQ(t.Get(nullptr, 9, ZRHttpText::kColumnValue), "");
  EXPECT_EQ(t.GetKey(nullptr, 11, false), 0x10000Cu);
  EXPECT_EQ(t.Get(nullptr, 12, ZRHttpText::kColumnName), "");

  // A value longer than the buffer is cut at size-1.
  char small[4];
  EXPECT_TRUE(t.GetHeader("host", small, sizeof small));
  EXPECT_STREQ(small, "mai");
}

TEST(ZRHttpText, IsALocalTableOutsideTheRegistry) {
  ZRHttpText t;
  EXPECT_STREQ(t.GetName(), "HTTP Text");
  EXPECT_EQ(t.GetHandlerModel(), 1);
  EXPECT_FALSE(t.RunsRemotely());
  EXPECT_EQ(t.GetMaxCols(), 3);
  EXPECT_EQ(t.GetMaxRows(), 1024);
  EXPECT_EQ(t.GetLimit(), 262144);
  struct Column {
    const char* name;
    int32_t width;
    const char* help;
  } columns[] = {{"Name", 128, "The Name"}, {"Value", 32, "The Value"}, {"Type", 128, "The type of Name/Value"}};
  for (int32_t c = 0; c < 3; ++c) {
    EXPECT_STREQ(t.GetColumnName(c), columns[c].name);
    EXPECT_EQ(t.GetColumnWidth(c), columns[c].width);
    EXPECT_STREQ(t.GetColumnHelp(c), columns[c].help);
    EXPECT_EQ(t.GetColumnType(c), ZRGenericHandler::kTypeText);
  }
  EXPECT_EQ(ZRAbstractHandler::GetHandler("HTTP Text"), nullptr);
  EXPECT_EQ(ZRTableRegistry::Find("HTTP Text"), -1);
  EXPECT_EQ(t.GetFilename(), "");  // never loaded or saved
}

// Under "Use Automatic Lock" a table change with its lock flag waits for
// the table's system-wide semaphore; the request rows never do.
TEST(ZRHttpText, RowsNeverWaitForTheSystemWideLock) {
  ZRLibrarySettings::SetUseAutomaticLock(true);
  ZRHttpText holder;
  ASSERT_TRUE(holder.Lock("test", __LINE__, 1000));  // the semaphore of every "HTTP Text"
  ZRGenericHandler::SetLockTimeOut(100);
  ZRHttpText t;
  EXPECT_NE(t.SetCommand("GET / HTTP/1.1"), 0u);
  t.SetHeader("Cookie: sid=42");
  t.SetData("a=1");
  EXPECT_EQ(t.GetCount(), 3);
  EXPECT_EQ(Get(t, "COOKIE", "sid"), "42");
  // The seam this relies on: a change that asks for the lock is refused.
  EXPECT_EQ(t.Add(nullptr, "locked", true), 0u);
  EXPECT_TRUE(holder.UnLock());
  ZRGenericHandler::SetLockTimeOut(60000);
}

// A request cannot grow the table past its row limit, and a lookup among
// that many rows of one name is one pass.
TEST(ZRHttpText, RowLimit) {
  ZRHttpText t;
  std::string form;
  for (int i = 0; i < 255; ++i) form += "n=" + std::to_string(i) + "&";
  form += "n=last";
  while (t.GetCount() < ZRHttpText::kRowLimit) t.SetData(form.c_str());
  EXPECT_EQ(t.GetCount(), ZRHttpText::kRowLimit);
  EXPECT_EQ(t.SetCommand("GET / HTTP/1.1"), 0u);
  EXPECT_EQ(t.GetCount(), ZRHttpText::kRowLimit);
  EXPECT_EQ(Get(t, "DATA", "n"), "last");
}

}  // namespace
