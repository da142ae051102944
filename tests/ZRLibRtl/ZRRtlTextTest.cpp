#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ZRRtlText.h"

namespace {

uint32_t FmtH(char* target, size_t capacity, const char* format, ...) ZR_PRINTF(3, 4);
uint32_t FmtH(char* target, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t r = ZRFmtSafeH(target, capacity, format, args);
  va_end(args);
  return r;
}

}  // namespace

TEST(ZRRtlText, MemoryBlocks) {
  char* s = ZRNewString(nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "");
  ZRDelete(s);

  char* abc = ZRNewString("abc");
  char* grown = ZRRealloc(abc, 10, 0);
  EXPECT_STREQ(grown, "abc");
  for (int i = 3; i < 11; ++i) EXPECT_EQ(grown[i], 0) << i;
  // A new size of 0 means the text's length plus one.
  char* same = ZRRealloc(grown, 0, 0);
  EXPECT_STREQ(same, "abc");
  ZRDelete(same);
  ZRDelete(nullptr);
}

TEST(ZRRtlText, BoundedCopyAndAppend) {
  char buf[8];
  memset(buf, 'x', sizeof(buf));
  ZRCpySafe(buf, "abcdef", 1);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_STREQ(ZRCpySafe(buf, "abcdef", 5), "abcd");
  EXPECT_EQ(buf[5], 'x');  // nothing is written past the capacity
  EXPECT_STREQ(ZRCpySafe(buf, nullptr, 8), "");
  EXPECT_EQ(ZRCpySafe(nullptr, "a", 8), nullptr);

  ZRCpySafe(buf, "abc", 8);
  EXPECT_STREQ(ZRCatSafe(buf, "def", 5), "abcd");
  EXPECT_STREQ(ZRCatSafe(buf, "zz", 5), "abcd");  // full: unchanged
  EXPECT_STREQ(ZRCatSafe(buf, "", 8), "abcd");
}

TEST(ZRRtlText, Formatting) {
  char buf[8];
  EXPECT_EQ(ZRFmtSafe(buf, sizeof(buf), "%d-%s", 42, "abcdefgh"), 7);
  EXPECT_STREQ(buf, "42-abcd");
  EXPECT_EQ(ZRFmtSafe(buf, sizeof(buf), "%s", "ok"), 2);
  EXPECT_STREQ(buf, "ok");
  EXPECT_EQ(ZRFmtSafe(buf, 1, "%s", "ok"), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ZRFmtSafe(nullptr, 8, "%s", "ok"), 0);

  EXPECT_EQ(FmtH(buf, sizeof(buf), "%d-%s", 42, "abcdefgh"), ZR_FMT_TRUNCATED);
  EXPECT_EQ(FmtH(buf, sizeof(buf), "%d", 42), 0u);
  EXPECT_EQ(FmtH(buf, 0x80000000u, "%d", 42), ZR_FMT_INVALID);

  ZRCpySafe(buf, "ab", sizeof(buf));
  EXPECT_EQ(ZRFmtCatSafe(buf, sizeof(buf), "%d", 12345678), 7);
  EXPECT_STREQ(buf, "ab12345");
  EXPECT_EQ(ZRFmtCatSafe(buf, sizeof(buf), "%s", "more"), 7);
  EXPECT_STREQ(buf, "ab12345");
}

int FmtV(char* target, size_t capacity, const char* format, ...) ZR_PRINTF(3, 4);
int FmtV(char* target, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = ZRFmtSafeV(target, capacity, format, args);
  va_end(args);
  return n;
}

// A capacity above 0x7FFFFFFF is a size that wrapped below zero: the
// producing functions leave the target empty and write nothing past its
// first byte (zeroing that capacity would take the service down), the
// appending ones leave it as it is.
TEST(ZRRtlText, WrappedCapacitiesLeaveTheTargetEmpty) {
  static const unsigned char bytes[] = {0xab, 0xcd};
  struct Call {
    const char* name;
    bool producing;  // empties the target; an appending call leaves it
    void (*run)(char* target, size_t capacity);
  };
  const Call calls[] = {
      {"ZRFmtSafe", true, [](char* t, size_t c) { EXPECT_EQ(ZRFmtSafe(t, c, "%d", 42), 0); }},
      {"ZRFmtSafeV", true, [](char* t, size_t c) { EXPECT_EQ(FmtV(t, c, "%d", 42), 0); }},
      {"ZRFmtSafeH", true, [](char* t, size_t c) { EXPECT_EQ(FmtH(t, c, "%d", 42), ZR_FMT_INVALID); }},
      {"ZRCpySafe", true, [](char* t, size_t c) { EXPECT_EQ(ZRCpySafe(t, "abc", c), t); }},
      {"ZRConvertToHexa", true,
       [](char* t, size_t c) { EXPECT_EQ(ZRConvertToHexa(bytes, sizeof bytes, t, c), t); }},
      {"ZRConvertToHexaSep", true,
       [](char* t, size_t c) { EXPECT_EQ(ZRConvertToHexaSep(bytes, sizeof bytes, t, c, ':'), t); }},
      {"ZRCatSafe", false, [](char* t, size_t c) { EXPECT_EQ(ZRCatSafe(t, "abc", c), t); }},
      {"ZRFmtCatSafe", false, [](char* t, size_t c) { EXPECT_EQ(ZRFmtCatSafe(t, c, "%d", 42), 5); }},
  };
  for (size_t capacity : {size_t(0x80000000u), size_t(0xFFFFFFFFu), SIZE_MAX, SIZE_MAX - 4}) {
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(call.name) + " capacity " + std::to_string(capacity));
      char buf[16];
      memset(buf, 'x', sizeof buf);
      memcpy(buf, "start", 6);
      call.run(buf, capacity);
      EXPECT_STREQ(buf, call.producing ? "" : "start");
      EXPECT_EQ(std::string(buf + 6, sizeof buf - 6), std::string(sizeof buf - 6, 'x'));
    }
  }
}

TEST(ZRRtlText, MemoryCopies) {
  char t[6] = "-----";
  ZRCpyMem(t, "abcdef", 6, 3);
  EXPECT_STREQ(t, "abc--");
  ZRCpyMemX(t, 4, "xy", 2, 5);  // 4+2 > 5: nothing
  EXPECT_STREQ(t, "abc--");
  ZRCpyMemX(t, 3, "xy", 2, 5);
  EXPECT_STREQ(t, "abcxy");
  ZRCpyMemX(t, -1, "q", 1, 5);
  EXPECT_STREQ(t, "abcxy");
}

TEST(ZRRtlText, LengthsAndCharacters) {
  EXPECT_EQ(ZRStrlen(nullptr), 0u);
  EXPECT_EQ(ZRStrlenI("abc"), 3u);
  EXPECT_TRUE(ZRIsEmpty(nullptr));
  EXPECT_TRUE(ZRIsEmpty(""));
  EXPECT_TRUE(ZRNotEmpty("a"));
  EXPECT_TRUE(ZRIsEmail('+'));
  EXPECT_FALSE(ZRIsEmail('<'));
  EXPECT_FALSE(ZRIsLetter(0xE9));
  EXPECT_TRUE(ZRIsAlpha('_'));
  EXPECT_FALSE(ZRIsAlpha('1'));
  EXPECT_TRUE(ZRIsAlphanumeric('1'));
  char s[] = "MiXeD\xC9";
  EXPECT_STREQ(ZRLowcaseString(s), "mixed\xC9");
  EXPECT_STREQ(ZRUpcaseString(s), "MIXED\xC9");
}

struct CmpCase {
  const char* a;
  const char* b;
  int expected;
};

TEST(ZRRtlText, Comparisons) {
  const CmpCase strcmpCases[] = {
      {nullptr, nullptr, 0}, {nullptr, "", -1}, {"", nullptr, 1},
      {"a\xE9", "ab", -1},  // bytes above 0x7F sort below ASCII
      {"ab", "abc", -1},     {"abc", "ab", 1},  {"abc", "abc", 0},
  };
  for (const auto& c : strcmpCases) EXPECT_EQ(ZRStrcmp(c.a, c.b), c.expected) << (c.a ? c.a : "null");
  EXPECT_EQ(ZRStrcmpI("HeLLo", "hello"), 0);
  EXPECT_EQ(ZRChrcmpI('A', 'a'), 0);
  EXPECT_EQ(ZRChrcmp('\xE9', 'a'), -1);

  const CmpCase prefix[] = {
      {"HELO host", "HELO", 0}, {"HEL", "HELO", -1}, {"HELP", "HELO", 1}, {"", "", 0},
  };
  for (const auto& c : prefix) EXPECT_EQ(ZRStrNcmp(c.a, c.b), c.expected) << c.a;
  EXPECT_EQ(ZRStrNcmpI("helo", "HELO"), 0);
  EXPECT_EQ(ZRStrNcmpS("HELP", "HELO", 3), 0);
  EXPECT_EQ(ZRStrNcmpIS("hex", "HELO", 2), 0);

  EXPECT_EQ(ZRBincmp("abc", 3, "ab", 2), 0);
  EXPECT_EQ(ZRBincmp("ab", 2, "abc", 3), 1);
  EXPECT_EQ(ZRBincmp("ab", 0, "abc", 3), -1);
  EXPECT_EQ(ZRBincmp("ab", 2, "abc", 0), 1);
  EXPECT_EQ(ZRBincmpI("ABc", 3, "ab", 2), 0);
}

TEST(ZRRtlText, Searches) {
  const char* text = "abc";
  EXPECT_EQ(ZRStrchrConst(text, 'x'), nullptr);
  EXPECT_EQ(ZRStrchrConst(text, '\0'), nullptr);
  EXPECT_EQ(ZRStrchrConst(text, 'b'), text + 1);
  EXPECT_EQ(ZRStrchrIConst(text, 'C'), text + 2);
  EXPECT_EQ(ZRStrchrSConst(text, "xc"), text + 2);
  EXPECT_EQ(ZRStrchrRevConst("a.b.c", 5, '.'), 3);
  EXPECT_EQ(ZRStrchrRevConst("a.b.c", 0, '.'), -1);
  EXPECT_EQ(ZRStrchrRevConst(nullptr, 5, '.'), 0);
  EXPECT_EQ(ZRStrstrConst(text, ""), text);
  EXPECT_EQ(ZRStrstrConst("", "a"), nullptr);
  const char* hay2 = "xxabcab";
  EXPECT_EQ(ZRStrstrConst(hay2, "ab"), hay2 + 2);
  const char* hay = "MAIL FROM:<a@b>";
  EXPECT_EQ(ZRStrstrIConst(hay, "from:"), hay + 5);
  // The case-insensitive search: first letters in either case, near misses
  // on the second character, the last characters, non-letters, 8-bit bytes.
  const char* body = "fRom fr0m Fx f FROM";
  EXPECT_EQ(ZRStrstrIConst(body, "from"), body);
  EXPECT_EQ(ZRStrstrIConst(body + 1, "from"), body + 15);
  EXPECT_EQ(ZRStrstrIConst(body, "M"), body + 3);
  EXPECT_EQ(ZRStrstrIConst(body, "f FR"), body + 13);
  EXPECT_EQ(ZRStrstrIConst(body, "romx"), nullptr);
  EXPECT_EQ(ZRStrstrIConst(body, "0M"), body + 7);
  EXPECT_EQ(ZRStrstrIConst("ab", "abc"), nullptr);
  EXPECT_EQ(ZRStrstrIConst("x\xe9t", "\xc9"), nullptr);  // only ASCII letters fold
  const char* eight = "x\xe9t\xc9";
  EXPECT_EQ(ZRStrstrIConst(eight, "\xe9T"), eight + 1);
  const char* up = "xxABC";
  EXPECT_EQ(ZRBinseaI(up, 5, "abc", 3), up + 2);
  const char bytes[] = {'x', '\0', 'A', 'b'};
  EXPECT_EQ(ZRBinseaI(bytes, 4, "ab", 2), bytes + 2);
  EXPECT_EQ(ZRBinseaI(bytes, 4, "abc", 5), nullptr);
}

TEST(ZRRtlText, Cursors) {
  const char* s = " \t\r\nword rest";
  EXPECT_EQ(ZRSkipSpacesConst(s), s + 4);
  EXPECT_EQ(ZRSearchSpaceConst(s + 4), s + 8);
  EXPECT_STREQ(ZRSkipNum("123abc"), "abc");
  EXPECT_STREQ(ZRSkipNotNum("abc12"), "12");
  EXPECT_STREQ(ZRSkipIP4("10.0.0.1:25"), ":25");
  EXPECT_STREQ(ZRSkipNotIP4("ip=10.0"), "10.0");
  EXPECT_STREQ(ZRSkipSmart("12-ab"), "ab");
  const char* quoted = "\"abc";
  EXPECT_EQ(ZRSkipQuotedWordConst(quoted), quoted + 4);  // no closing quote: the terminator
  const char* plain = "x\"a\"";
  EXPECT_EQ(ZRSkipQuotedWordConst(plain), plain);
  EXPECT_STREQ(ZRSkipQuotedWordConst("\"a b\" c"), " c");
  EXPECT_STREQ(ZRSkipHtmlTags("<b>bold"), "bold");
  EXPECT_STREQ(ZRNextLine("one\ntwo"), "two");
  EXPECT_STREQ(ZRNextLineConst("one"), "");
  EXPECT_EQ(ZRWildCards("**a*"), 2);

  const struct { const char* text; size_t len; } lines[] = {
      {"abc\r\ndef", 5}, {"abc\rdef", 4}, {"abc\r\r\ndef", 6}, {"abc", 3}, {"", 0}, {nullptr, 0},
  };
  for (const auto& l : lines) EXPECT_EQ(ZRLineLength(l.text), l.len) << (l.text ? l.text : "null");
}

TEST(ZRRtlText, HexadecimalDigits) {
  EXPECT_FALSE(ZRIsHexa2("4G"));
  EXPECT_FALSE(ZRIsHexa2("4"));
  EXPECT_TRUE(ZRIsHexa2("4f7"));
  EXPECT_TRUE(ZRIsHexa("", 0));
  EXPECT_FALSE(ZRIsHexa("", 1));
  EXPECT_TRUE(ZRIsHexa4("BEEF"));
  EXPECT_EQ(ZRHex2Int2("4f7"), 0x4Fu);
  EXPECT_EQ(ZRHex2Char2("e9"), 0xE9u);
  EXPECT_EQ(ZRHex2Int4("1aZ"), 0x1Au);
  EXPECT_EQ(ZRHex2Int("ff", 0), 0u);

  unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i * 17);
  char hex[40];
  EXPECT_EQ(strlen(ZRConvertToHexa(bytes, 16, hex, 34)), 32u);
  EXPECT_EQ(strlen(ZRConvertToHexa(bytes, 16, hex, 33)), 30u);
  EXPECT_STREQ(ZRConvertToHexa(bytes, 2, hex, sizeof(hex)), "0011");
  EXPECT_STREQ(ZRConvertToHexaSep(bytes, 3, hex, sizeof(hex), ':'), "00:11:22");
}
