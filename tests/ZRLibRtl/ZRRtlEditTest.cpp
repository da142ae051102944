/*
 * Exercises text routines that edit a buffer in place, copy a bounded part of a text, split it, or
 * match it against wildcards and loose spellings. Routines that change their input get a writable
 * array or go through Edit, which copies the text into a scratch buffer and passes on the capacity
 * the routine may use. Small capacities and null pointers sit beside the ordinary inputs, because
 * callers depend on what happens at those limits too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ZRRtlEdit.h"
#include "ZRRtlText.h"

namespace {

// Runs an in-place editor on a copy of the text and returns the result.
template <typename F>
std::string Edit(const std::string& in, F f, size_t capacity = 256) {
  // The buffer holds the whole input even when the stated capacity is smaller, so the memcpy below
  // stays in bounds while f still sees the requested capacity.
  std::string buf(std::max(capacity, in.size() + 1), '\0');
  memcpy(buf.data(), in.c_str(), in.size() + 1);
  f(buf.data(), capacity);
  // Going through c_str() cuts the result at the first NUL, so bytes left behind a shortened text
  // do not reach the comparison.
  return std::string(buf.c_str());
}

}  // namespace

TEST(ZRRtlEdit, TrimmingAndLineEnds) {
  char a[] = "abc\r\n\r";
  EXPECT_TRUE(ZRRemoveCRLF(a));
  EXPECT_STREQ(a, "abc");
  EXPECT_FALSE(ZRRemoveCRLF(a));
  EXPECT_FALSE(ZRRemoveCRLF(nullptr));

  // The rows show where an edit stops: '=' goes when it stands right before the line end but not
  // inside "a=b", and ZRTrim keeps the trailing blanks.
  struct Case {
    void (*fn)(char*);
    const char* in;
    const char* out;
  } cases[] = {
      {ZRRemoveEqual, "abc=\r\n", "abc\r\n"},
      {ZRRemoveEqual, "a=b\r\n", "a=b\r\n"},
      {ZRCorrectEMail, "  bob@example.org>.", "bob@example.org"},
      {ZRCorrectEMail, "a.-.", "a."},
      {ZRTrimEmail, " <bob@example.org> ", "bob@example.org"},
      {ZRTrim, "  x  ", "x  "},
      {ZRRemoveTrailingSpace, "x \t ", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Edit(c.in, [&](char* t, size_t) { c.fn(t); }), c.out) << c.in;
  }
  EXPECT_EQ(Edit("//a//", [](char* t, size_t) { ZRRemoveLeadingChar(t, '/'); }), "a//");
  EXPECT_EQ(Edit("//a//", [](char* t, size_t) { ZRRemoveTrailingChar(t, '/'); }), "//a");
  // There is no result to compare; the calls pass by returning.
  ZRTrimEmail(nullptr);
  ZRCorrectEMail(nullptr);
}

TEST(ZRRtlEdit, BytesAndCharacters) {
  char t[16] = "abcdef";
  // The result points at the terminator: six characters, so t + 6.
  EXPECT_EQ(ZRReplaceChar(t, 'c', 'X'), t + 6);
  EXPECT_STREQ(t, "abXdef");
  // Opens a two-byte gap in front of the text, which the memcpy then fills; the eight characters
  // and their terminator take 9 of the 16 bytes.
  ZRInsertBytes(t, 2);
  memcpy(t, "--", 2);
  EXPECT_STREQ(t, "--abXdef");
  EXPECT_STREQ(ZRDeleteBytes(t, 3), "bXdef");
  EXPECT_STREQ(ZRDeleteBytes(t, 100), "");  // clamped to the length
  // 0xE9 without its top bit is 0x69, 'i'. The folding calls further down turn the same byte into
  // 'e' instead.
  char hi[] = "a\xE9";
  ZRFilterAscii(hi);
  EXPECT_STREQ(hi, "ai");
  // Each markup character is exchanged for one other character, so the text keeps its length and
  // needs no capacity.
  char html[] = "<a href=\"x\">&'";
  EXPECT_STREQ(ZRRemoveHtmlChar(html), "[a href=-x-]*-");
  EXPECT_EQ(ZRByteToAscii7(0xE9, '?'), 'e');
  EXPECT_EQ(ZRByteToAscii7(0xD1, '?'), '?');
  EXPECT_EQ(ZRByteToAscii7(0x00, '?'), '?');
  char fold[] = "Caf\xE9 \xC6";
  EXPECT_STREQ(ZRConvertToAscii7(fold, '_'), "Cafe _");
}

TEST(ZRRtlEdit, ReplaceString) {
  auto replace = [](const std::string& in, const char* s, const char* r, size_t cap = 256) {
    return Edit(in, [&](char* t, size_t c) { ZRReplaceString(t, c, s, r); }, cap);
  };
  // The search ignores case, so both spellings of the tag are replaced.
  EXPECT_EQ(replace("<from/> and <FROM/>", "<from/>", "x"), "x and x");
  EXPECT_EQ(replace("banana", "a", ""), "bnn");
  EXPECT_EQ(replace("a\r\r\r\rb", "\r\r", "\r"), "a\rb");  // runs collapse
  EXPECT_EQ(replace("aab", "ab", "b"), "b");                // new occurrence before the match
  // A replacement that would make the text as long as the capacity is not made.
  EXPECT_EQ(replace("ab", "b", "xyz", 4), "ab");
  // "axy" and its terminator fill the 4 bytes exactly; "axyz" in the case before would need 5.
  EXPECT_EQ(replace("ab", "b", "xy", 4), "axy");
  // Replacements that contain the sought text end.
  EXPECT_EQ(replace("Subject: <subject/>", "<subject/>", "<subject/>"), "Subject: <subject/>");
  // Each original match is replaced once. Searching the inserted text again, as the collapsing
  // runs above require, would find <a> inside x<a>y and never finish.
  EXPECT_EQ(replace("<a><a>", "<a>", "x<a>y"), "x<a>yx<a>y");
  EXPECT_EQ(replace("<A>", "<a>", "[<a>]"), "[<a>]");
  EXPECT_EQ(replace("line\\nnext", "\\n", "\n"), "line\nnext");
}

TEST(ZRRtlEdit, HtmlEscaping) {
  auto html = [](const std::string& in, size_t cap) {
    return Edit(in, [](char* t, size_t c) { ZRConvertToHtml(t, c); }, cap);
  };
  // "a&lt;b" needs 7 bytes with its terminator. With 5 the character is exchanged for a single
  // one, so the length stays the same.
  EXPECT_EQ(html("a<b", 5), "a]b");
  EXPECT_EQ(html("a<b", 10), "a&lt;b");
  // The '&' that starts an inserted entity must not be escaped again, or &quot; would become
  // &amp;quot;.
  EXPECT_EQ(html("\"&>", 64), "&quot;&amp;&gt;");
  EXPECT_EQ(html("\"&", 4), "'+");
}

TEST(ZRRtlEdit, QuotedPrintableEscapes) {
  char a[] = "caf=E9";
  EXPECT_STREQ(ZRConvertMimeHexa(a, '='), "caf\xE9");
  // =3D yields '=', and that '=' must not join the following 41 into a new escape, which would
  // give "aA".
  char b[] = "a=3D41";
  EXPECT_STREQ(ZRConvertMimeHexa(b, '='), "a=41");
  // =00 stays as text because a decoded NUL would end the string early, and zz is not hexadecimal.
  char c[] = "a=00b=zz";
  EXPECT_STREQ(ZRConvertMimeHexa(c, '='), "a=00b=zz");
  // Inside the quoted link %41 is decoded and =41 is kept, since '=' is common in a query; outside
  // the quotes =41 becomes 'A'.
  char d[] = "<a href=3D\"x%41=41\">=41";
  EXPECT_STREQ(ZRConvertMimeHexaUrl(d), "<a href=\"xA=41\">A");
}

TEST(ZRRtlEdit, BoundedPartCopies) {
  char t[16];
  EXPECT_STREQ(ZRCopyLine("first\r\nsecond", t, sizeof(t)), "first");
  EXPECT_STREQ(ZRCopyLineLF("ab\ncd", t, sizeof(t)), "ab\n");
  EXPECT_STREQ(ZRCopyLineLF("ab\ncd", t, 3), "ab");  // the delimiter does not fit
  EXPECT_STREQ(ZRCopyLineCR("ab\rcd", t, sizeof(t)), "ab\r");
  EXPECT_STREQ(ZRCopyLineDelimiters("ab\r\ncd", t, sizeof(t), "\r\n"), "ab\r\n");
  EXPECT_STREQ(ZRCopyLineDelimiters("ab\r\ncd", t, 4, "\r\n"), "ab\r");
  EXPECT_STREQ(ZRCopyUntilByte("key=value", t, sizeof(t), '='), "key");
  EXPECT_STREQ(ZRCopyWithByte("key=value", t, sizeof(t), '='), "key=");
  EXPECT_STREQ(ZRCopyBetweenBytes("(inner) rest", t, sizeof(t), '(', ')'), "inner");
  EXPECT_STREQ(ZRCopyBetweenQuotes("\"quoted\" rest", t, sizeof(t)), "quoted");
  EXPECT_STREQ(ZRCopyAlphanumeric("user_1@host", t, sizeof(t)), "user_1");
  // Four characters plus the terminator use up the capacity of 5.
  EXPECT_STREQ(ZRCopyLine("a very long line indeed", t, 5), "a ve");
  EXPECT_EQ(ZRCopyLine(nullptr, t, sizeof(t)), nullptr);

  char m[32];
  EXPECT_STREQ(ZRCopyEmail(m, sizeof(m), " Bob Smith <bob@example.org>"), "bob@example.org");
  EXPECT_STREQ(ZRCopyEmail(m, sizeof(m), "bob@example.org (Bob)"), "bob@example.org");
  // The address needs 16 bytes. The result is empty rather than cut, as a shortened address could
  // name another mailbox.
  EXPECT_STREQ(ZRCopyEmail(m, 8, "<bob@example.org>"), "");  // does not fit
}

TEST(ZRRtlEdit, Splitting) {
  char text[] = "a;;b";
  char* tok[4];
  ZRStrToken(text, ';', tok, 4);
  EXPECT_STREQ(tok[0], "a");
  EXPECT_STREQ(tok[1], "");
  EXPECT_STREQ(tok[2], "b");
  // Slots beyond the last token are set to an empty text, so a caller may read the full array.
  EXPECT_STREQ(tok[3], "");

  char text2[] = "x,y;z,w";
  char* tok2[3];
  ZRStrTokenS(text2, ",;", tok2, 3);
  EXPECT_STREQ(tok2[0], "x");
  EXPECT_STREQ(tok2[1], "y");
  EXPECT_STREQ(tok2[2], "z");  // the last token ends at the next separator

  char text3[] = "one two";
  char* tok3[2];
  ZRStrToken(text3, ' ', tok3, 1);
  EXPECT_STREQ(tok3[0], "one");
  // The array starts uninitialised, so the null in the first slot has to come from the call.
  char* none[2];
  ZRStrToken(nullptr, ' ', none, 2);
  EXPECT_EQ(none[0], nullptr);
}

TEST(ZRRtlEdit, KeywordsAndFolding) {
  // The keyword has to end where the word ends: '(' ends it, while a letter or '_' continues it.
  EXPECT_TRUE(ZRCompareSyntaxKeyword("if(", "if"));
  EXPECT_FALSE(ZRCompareSyntaxKeyword("ifx", "if"));
  EXPECT_FALSE(ZRCompareSyntaxKeyword("if_", "if"));
  EXPECT_TRUE(ZRCompareSyntaxKeyword("(x", ""));
  EXPECT_FALSE(ZRCompareSyntaxKeyword(nullptr, "if"));
  EXPECT_EQ(ZRCountAlphabetic("a1b2-C"), 3);
  EXPECT_EQ(ZRChrcmpS('\xE9', 'E'), 0);
  EXPECT_EQ(ZRChrcmpS('0', 'o'), 0);
  EXPECT_EQ(ZRChrcmpS('1', 'I'), 0);
  // 0xD1 has no plain letter in the folding above either; here it compares equal to a blank.
  EXPECT_EQ(ZRChrcmpS('\xD1', ' '), 0);
}

// One text and pattern with the outcome expected from three matchers, which differ in whether '*'
// may stand for nothing and whether text may be left over.
struct WildCase {
  const char* text;
  const char* pattern;
  bool ncmp;    // ZRStrNcmpW non-null
  bool whole;   // ZRStrcmpW non-zero
  bool whole1;  // ZRStr1cmpW non-null
};

TEST(ZRRtlEdit, WildcardMatching) {
  // In the first row '*' has nothing left to cover, which ZRStr1cmpW alone accepts. For "acbxb"
  // and "a*b" the match ends at the first 'b', so ZRStrcmpW fails on the remaining "xb".
  const WildCase cases[] = {
      {"abc", "abc*", false, false, true},
      {"abc", "abc", true, true, true},
      {"abc", "ab*", true, true, true},
      {"abc", "*", true, true, true},
      {"abcd", "abc", true, false, false},
      {"abcd", "a*c", true, false, true},
      {"mail.dom.tld", "*.dom.tld", true, true, true},
      {"dom.tld", "*.dom.tld", false, false, false},
      {"MAIL.Dom.TLD", "*.dom.tld", true, true, true},
      {"acbxb", "a*b", true, false, true},
      {"acb", "a*b", true, true, true},
      {"", "", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
    EXPECT_EQ(ZRStrNcmpW(c.text, c.pattern) != nullptr, c.ncmp);
    // Non-zero means a match here, the reverse of strcmp.
    EXPECT_EQ(ZRStrcmpW(c.text, c.pattern) != 0, c.whole);
    EXPECT_EQ(ZRStr1cmpW(c.text, c.pattern) != nullptr, c.whole1);
  }
  const char* text = "xx spam yy";
  EXPECT_EQ(ZRStrstrW(text, "sp*m"), text + 3);
  EXPECT_EQ(ZRStrstrW(text, "zz*"), nullptr);
  EXPECT_EQ(ZRStrstrW("", "a"), nullptr);
  EXPECT_EQ(ZRStrNcmpW(nullptr, "a"), nullptr);
  EXPECT_EQ(ZRStrcmpW("a", nullptr), 0);
}

TEST(ZRRtlEdit, WildcardSearchOverLargeBodyEnds) {
  // A body full of the pattern's first parts but without its last part: a
  // search that retried every start would take hours; this must end at once
  // (the test's time-out guards it).
  std::string body;
  body.reserve(1 << 20);
  while (body.size() < (1u << 20)) body += "aaaaaaab ";
  // Seven of every nine bytes are an 'a', which makes more than 800,000 possible starts.
  EXPECT_EQ(ZRStrstrW(body.c_str(), "a*b*c"), nullptr);
  EXPECT_EQ(ZRStrcmpW(body.c_str(), "*a*b*c"), 0);
  body += "c";
  // The final 'c' completes a match from the very first 'a', so the leftmost start is returned.
  // c_str() is fetched again because the append may have moved the buffer.
  EXPECT_EQ(ZRStrstrW(body.c_str(), "a*b*c"), body.c_str());
}

TEST(ZRRtlEdit, LetterOnlyComparison) {
  EXPECT_EQ(ZRStringCompareSmart("C.h.e a-p", "cheap"), 0);
  // Running out of letters in the second text counts as equal, so it acts as a prefix; running out
  // in the first gives -1, as "ch" shows.
  EXPECT_EQ(ZRStringCompareSmart("cheapest", "che ap"), 0);
  EXPECT_EQ(ZRStringCompareSmart("chip", "cheap"), 1);
  EXPECT_EQ(ZRStringCompareSmart("ch", "cheap"), -1);
  EXPECT_EQ(ZRStringCompareSmart("", ""), 0);
  EXPECT_EQ(ZRStringCompareSmart("", "a"), -1);
  EXPECT_EQ(ZRStringCompareSmart(nullptr, "a"), -1);
  const char* text = "buy c-h-e-a-p now";
  // The result points into the original text, at the 'c' before the skipped hyphens.
  EXPECT_EQ(ZRStringSearchSmart(text, "cheap"), text + 4);
  EXPECT_EQ(ZRStringSearchSmart(text, "viagra"), nullptr);
  EXPECT_EQ(ZRStringSearchSmart("", "a"), nullptr);
}
