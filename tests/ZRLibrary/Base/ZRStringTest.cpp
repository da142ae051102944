/*
 * Checks the string class through its public calls: text with Get, length with GetLength and the
 * room held with GetSize, which counts the closing NUL. The cases share no state, so each can run
 * alone. They cover cutting at the limit, sources that point into the string itself, null against
 * empty, comparisons, URL decoding, and use from several threads at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ZRRtlEdit.h"
#include "ZRString.h"

TEST(ZRString, FormatKeepsAtMost1023Characters) {
  ZRString s;
  std::string big(2000, 'x');
  s.Format("%s", big.c_str());
  EXPECT_EQ(s.GetLength(), 1023u);
  EXPECT_EQ(s.GetSize(), 1024u) << "the work area is shrunk to the text";
  s.Format("%d-%s", 42, "ab");
  EXPECT_STREQ(s.Get(), "42-ab");
  // Five characters and the NUL: the 1024 held for the previous text is not kept.
  EXPECT_EQ(s.GetSize(), 6u);
}

TEST(ZRString, WorksOnItsOwnText) {
  ZRString s("abc");
  s.Format("%s/%s", s.Get(), s.Get());
  EXPECT_STREQ(s.Get(), "abc/abc");
  s.Add(s.Get());
  EXPECT_STREQ(s.Get(), "abc/abcabc/abc");
  // The source lies inside the string's own buffer: skipping "abc/" leaves "abcabc/abc". Set must
  // not free or overwrite that buffer before it has read the text.
  s.Set(s.Get() + 4);
  EXPECT_STREQ(s.Get(), "abcabc/abc");
  s = s.Get();  // assigning the own text does nothing
  s = s;
  EXPECT_STREQ(s.Get(), "abcabc/abc");
  s += s;
  EXPECT_STREQ(s.Get(), "abcabc/abcabcabc/abc");
}

TEST(ZRString, SetGetAndIndexEdges) {
  ZRString never;
  EXPECT_EQ(never.Get(), nullptr);
  EXPECT_EQ(never.GetLength(), 0u);
  EXPECT_EQ(never[0], 0);
  ZRString empty(nullptr);
  EXPECT_STREQ(empty.Get(), "");

  ZRString s;
  s.Set("abcdef", 3);
  EXPECT_STREQ(s.Get(), "abc");
  EXPECT_EQ(s.GetSize(), 4u);
  // The size is n + 1 = 6, although only two characters are there to copy.
  s.Set("ab", 5);  // shorter text: the size still follows n
  EXPECT_STREQ(s.Get(), "ab");
  EXPECT_EQ(s.GetSize(), 6u);

  s.Set("xyz");
  // Index 3 is the closing NUL of "xyz"; 4, 1000 and -1 lie outside the text and must read as 0
  // too.
  struct { long index; char want; } cases[] = {{0, 'x'}, {2, 'z'}, {3, 0}, {4, 0}, {-1, 0}, {1000, 0}};
  for (const auto& c : cases) EXPECT_EQ(s[c.index], c.want) << c.index;

  s.Set(nullptr);
  EXPECT_EQ(s.Get(), nullptr) << "a null text leaves the string null";
  EXPECT_EQ(s.GetSize(), 0u);
}

TEST(ZRString, OperatorsAndComparisons) {
  ZRString a("abc"), b("abd");
  ZRString sum = a + "-" + b;
  EXPECT_STREQ(sum.Get(), "abc-abd");
  EXPECT_STREQ(a.Get(), "abc") << "+ leaves its operands alone";
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b > a);
  EXPECT_TRUE(a <= "abc");
  EXPECT_TRUE(a >= "abc");
  EXPECT_TRUE(a == "abc");
  EXPECT_FALSE(a == b);
  ZRString null;
  EXPECT_TRUE(null < a) << "a null string sorts first";
  ZRString copy(a);
  EXPECT_TRUE(copy == a);
  EXPECT_NE(copy.Get(), a.Get());
  EXPECT_NE(copy.GetSequence(), a.GetSequence());
}

TEST(ZRString, ReplaceAndDecodeUrl) {
  struct { const char* in; const char* out; } cases[] = {
      {"a+b%20c", "a b c"},
      {"100%25", "100%"},
      {"%4a%4A", "JJ"},
      {"bad%2", "bad%2"},
      {"bad%zz", "bad%zz"},
      {"%2B", "+"},  // '+' from an escape stays '+'
      {"%2541", "%41"},  // a produced '%' is not decoded again
      // "%00" stays, as the run-time decoder leaves it: a NUL would cut the text
      {"a%00b", "a%00b"},
      {"report.txt%00.jpg", "report.txt%00.jpg"},
      {"%00%41+", "%00A "},
  };
  for (const auto& c : cases) {
    ZRString s(c.in);
    s.DecodeUrl();
    EXPECT_STREQ(s.Get(), c.out) << c.in;
    std::string runtime(c.in);
    // '+' becomes a space before the escapes are decoded; the other order would also turn the '+'
    // made from "%2B" into a space.
    for (char& ch : runtime)
      if (ch == '+') ch = ' ';
    EXPECT_STREQ(s.Get(), ZRConvertMimeHexa(runtime.data(), '%')) << c.in;
  }
  ZRString p("a\\b\\c");
  p.ReplaceChar('\\', '/');
  EXPECT_STREQ(p.Get(), "a/b/c");
}

TEST(ZRString, ManyThreadsBuildAndFreeStrings) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        ZRString s;
        s.Format("%d:%d", t, i);
        ZRString copy(s);
        copy += "/tail";
        ZRString joined = copy + s.Get();
        // copy is s plus the five characters of "/tail", and s is added again: "3:17" gives 9 + 4
        // = 13.
        ASSERT_EQ(joined.GetLength(), 2 * s.GetLength() + 5);
      }
    });
  for (auto& th : threads) th.join();
}
