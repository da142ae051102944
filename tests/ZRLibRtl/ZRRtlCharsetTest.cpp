#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "ZRRtlCharset.h"
#include "ZRPythonOracle.h"

namespace {

using Converter = size_t (*)(const char*, char*, size_t);

struct Result {
  size_t returned;
  std::string text;
};

Result Convert(Converter f, const char* source, size_t capacity = 256) {
  std::string buf(capacity, '\x7f');
  size_t n = f(source, buf.data(), capacity);
  return {n, std::string(buf.c_str())};
}

std::string Encode(const std::string& text, size_t capacity = 1024) {
  std::string buf(capacity, '\x7f');
  size_t n = TBCEncodeIsoText(text.c_str(), buf.data(), capacity);
  std::string out(buf.c_str());
  EXPECT_EQ(n, out.size());
  return out;
}

std::string Decode(const std::string& text, size_t capacity = 512) {
  std::string buf(capacity, '\0');
  memcpy(buf.data(), text.data(), std::min(text.size(), capacity - 1));
  ZRDecodeIsoText(buf.data(), capacity);
  return std::string(buf.c_str());
}

}  // namespace

TEST(ZRRtlCharset, Utf8IsTheAnsiPageSoConversionsValidate) {
  for (Converter f : {&ZRConvertToUTF8, &ZRConvertFromUTF8}) {
    Result e = Convert(f, "caf\xc3\xa9");
    EXPECT_EQ(e.returned, 6u);
    EXPECT_EQ(e.text, "caf\xc3\xa9");
    // Bytes that are not UTF-8 (a Latin-1 byte, an overlong form, a lone
    // surrogate) become '?', one each.
    Result bad = Convert(f, "a\xe9z\xc0\xaf\xed\xa0\x80");
    EXPECT_EQ(bad.text, "a?z?????");
    EXPECT_EQ(Convert(f, "").returned, 1u);
    // The result and its terminator must fit.
    EXPECT_EQ(Convert(f, "abc", 4).returned, 4u);
    Result cut = Convert(f, "abcd", 4);
    EXPECT_EQ(cut.returned, 0u);
    EXPECT_EQ(cut.text, "");
  }
}

TEST(ZRRtlCharset, Utf7BothForms) {
  const struct {
    Converter to, from;
    const char* plain;
    const char* encoded;
  } cases[] = {
      {ZRConvertToUTF7, ZRConvertFromUTF7, "Hello World", "Hello World"},
      {ZRConvertToUTF7, ZRConvertFromUTF7, "Hi Mom -\xe2\x98\xba-", "Hi Mom -+Jjo--"},
      {ZRConvertToUTF7, ZRConvertFromUTF7, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "+ZeVnLIqe-"},
      // IMAP folder names: '&' opens a run, "&-" is '&', ',' replaces '/'.
      {ZRConvertToUTF7IMAP, ZRConvertFromUTF7IMAP, "Sent & Drafts", "Sent &- Drafts"},
      {ZRConvertToUTF7IMAP, ZRConvertFromUTF7IMAP, "~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
       "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {ZRConvertToUTF7IMAP, ZRConvertFromUTF7IMAP, "Entw\xc3\xbcrfe", "Entw&APw-rfe"},
  };
  for (const auto& c : cases) {
    Result enc = Convert(c.to, c.plain);
    EXPECT_EQ(enc.text, c.encoded);
    EXPECT_EQ(enc.returned, strlen(c.encoded) + 1);
    Result dec = Convert(c.from, c.encoded);
    EXPECT_EQ(dec.text, c.plain);
  }
  // Text that is not UTF-7 does not convert.
  EXPECT_EQ(Convert(ZRConvertFromUTF7IMAP, "&Jjo!").returned, 0u);
  EXPECT_EQ(Convert(ZRConvertToUTF7, "Hi Mom -\xe2\x98\xba-", 10).returned, 0u);
}

// Every name has one wire form and converts back from it.
TEST(ZRRtlCharset, ImapNamesRoundTripInTheirCanonicalForm) {
  const struct {
    const char* name;
    const char* wire;
  } cases[] = {
      {"INBOX", "INBOX"},
      {"&", "&-"},
      {"a&b", "a&-b"},
      {"~/-,+\\", "~/-,+\\"},  // printable ASCII, ',' '+' and '-' included, stands for itself
      {"\xc3\xa9t\xc3\xa9", "&AOk-t&AOk-"},
      {"Bo\xc3\xae" "te d\xe2\x80\x99" "envoi", "Bo&AO4-te d&IBk-envoi"},
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb0\xd1\x82/\xd0\xaf\xd1\x89\xd0\xb8\xd0\xba",
       "&BB8EQAQ4BDIEMARC-/&BC8ESQQ4BDo-"},
      // Latin, Cyrillic and CJK in one name, one run across two scripts
      {"Mail/\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\xe6\x97\xa5\xe6\x9c\xac/\xc3\xa9",
       "Mail/&BB8EQAQ4BDIENQRCZeVnLA-/&AOk-"},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e mail", "&ZeVnLIqe- mail"},
      {"\xe5\x8f\xb0\xe5\x8c\x97", "&U,BTFw-"},
      // beyond the BMP: a surrogate pair in one run
      {"\xf0\x9f\x98\x80", "&2D3eAA-"},
      {"a\xf0\x9f\x98\x80" "b", "a&2D3eAA-b"},
      {"\xf0\x9f\x98\x80\xc3\xa9", "&2D3eAADp-"},
      {"x\x01y", "x&AAE-y"},  // a control character is not printable: base64
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    Result enc = Convert(ZRConvertToUTF7IMAP, c.name);
    EXPECT_EQ(enc.text, c.wire);
    EXPECT_EQ(enc.returned, strlen(c.wire) + 1);
    Result dec = Convert(ZRConvertFromUTF7IMAP, c.wire);
    EXPECT_EQ(dec.text, c.name);
    EXPECT_EQ(dec.returned, strlen(c.name) + 1);
  }
}

// A wire form that is not the one form of its name is refused, so a check
// made on the wire form (no "..", no '/') can never be walked round.
TEST(ZRRtlCharset, NonCanonicalImapNamesAreRefused) {
  const char* refused[] = {
      "&AC4ALgAv-etc",   // "../etc": printable ASCII in base64
      "a&AC8-b",         // "a/b"
      "&AGE-",           // "a"
      "&ACY-",           // '&' is written "&-"
      "&Jjo",            // a run never closed
      "a&AOk",           // the same at the end of a longer name
      "&AOk-&AOk-",      // two runs that meet: one run "&AOkA6Q-"
      "&AOl-",           // bits left over after the last character
      "&AAA-",           // an encoded NUL would cut the name
      "a&AAA-.jpg",
      "&2D0-",           // half a surrogate pair
      "&Jjo!",           // not base64
      "&,-",             // too few bits for a character
  };
  for (const char* wire : refused) {
    SCOPED_TRACE(wire);
    Result dec = Convert(ZRConvertFromUTF7IMAP, wire);
    EXPECT_EQ(dec.returned, 0u);
    EXPECT_EQ(dec.text, "");
  }
}

TEST(ZRRtlCharset, Ascii7bits) {
  EXPECT_TRUE(ZRAscii7bits(""));
  EXPECT_TRUE(ZRAscii7bits(" Hello ~!"));
  EXPECT_FALSE(ZRAscii7bits("a\tb"));
  EXPECT_FALSE(ZRAscii7bits("a\x7f"));
  EXPECT_FALSE(ZRAscii7bits("caf\xc3\xa9"));
}

TEST(ZRRtlCharset, EncodedWordsOfHeaderTexts) {
  EXPECT_EQ(Encode("a=b"), "a=b");  // printable ASCII stays as it is
  EXPECT_EQ(Encode("x\xc3\xa9=y"), "=?utf-8?Q?x=C3=A9=3Dy?=");
  // Blanks, '?', '_' would end or corrupt a word; phrase specials would end a
  // display name.
  EXPECT_EQ(Encode("\xc3\xa9 a?b_c, d"), "=?utf-8?Q?=C3=A9_a=3Fb=5Fc=2C_d?=");
  // Bytes that are not UTF-8 are Latin-1 and labelled so.
  EXPECT_EQ(Encode("caf\xe9"), "=?iso-8859-1?Q?caf=E9?=");

  // A long subject becomes several words of at most 75 characters, never
  // splitting a character; only whole words are written.
  std::string subject;
  for (int i = 0; i < 40; ++i) subject += "\xc3\xa9t\xc3\xa9 ";
  std::string encoded = Encode(subject);
  std::istringstream words(encoded);
  std::string word;
  int count = 0;
  while (words >> word) {
    ++count;
    EXPECT_LE(word.size(), 75u);
    EXPECT_EQ(word.substr(0, 10), "=?utf-8?Q?");
    EXPECT_EQ(word.substr(word.size() - 2), "?=");
  }
  EXPECT_GT(count, 3);
  std::string cut = Encode(subject, 100);
  EXPECT_LE(cut.size(), 99u);
  EXPECT_EQ(cut.substr(cut.size() - 2), "?=");
  EXPECT_EQ(Decode(encoded, 1024), subject);
}

TEST(ZRRtlCharset, EncodedWordsDecodeInPython) {
  const std::string texts[] = {
      "R\xc3\xa9union _ mardi? =oui= (caf\xc3\xa9)",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe3\x81\xae\xe4\xbb\xb6\xe5\x90\x8d",
      std::string(50, 'x') + "\xf0\x9f\x93\xa7" + std::string(60, 'y') + " \xc3\xa9",
      "caf\xe9 cr\xe8me",
  };
  std::string script =
      "import email.header,sys\n"
      "def d(s):\n"
      "  parts = email.header.decode_header(s)\n"
      "  out = b''.join(p if isinstance(p, bytes) else p.encode() for p, c in parts)\n"
      "  cs = [c for p, c in parts if c]\n"
      "  sys.stdout.write(out.hex() + ' ' + ','.join(cs) + '\\n')\n";
  for (const std::string& t : texts) script += "d('" + Encode(t) + "')\n";
  std::istringstream python(zr::test::Python(script));
  for (const std::string& t : texts) {
    std::string hex, charsets;
    python >> hex >> charsets;
    EXPECT_EQ(hex, zr::test::ToHex(t)) << Encode(t);
    EXPECT_EQ(charsets.substr(0, 5), t == texts[3] ? "iso-8" : "utf-8");
  }
}

TEST(ZRRtlCharset, DecodingEncodedWords) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Re: =?iso-8859-1?Q?caf=E9?=", "Re: caf\xc3\xa9"},
      {"=?iso-8859-1?Q?=E9t=E9?=", "\xc3\xa9t\xc3\xa9"},
      {"=?iso-8859-1?b?Y2Fm?=", "caf"},
      {"=?ISO-8859-1?B?Y2Fm6Q==?=", "caf\xc3\xa9"},
      {"=?utf-8?Q?caf=C3=A9_au_lait?=", "caf\xc3\xa9 au lait"},
      {"=?UTF-8?B?w6l0w6k=?=", "\xc3\xa9t\xc3\xa9"},
      {"=?Windows-1252?Q?=80_5?=", "\xe2\x82\xac 5"},
      {"=?x-mac-roman?Q?caf=8E?=", "caf\xc3\xa9"},
      // White space between adjacent words goes; other text keeps its blanks.
      {"=?utf-8?Q?a?= =?utf-8?Q?b?=\r\n =?utf-8?Q?c?= d =?utf-8?Q?e?=", "abc d e"},
      // Other character sets and unclosed words are left as written.
      {"=?koi8-r?Q?=E1?= x", "=?koi8-r?Q?=E1?= x"},
      {"=?utf-8?Q?open", "=?utf-8?Q?open"},
      {"a =? b ?= c", "a =? b ?= c"},
      {"x =?us-ascii?", "x =?us-ascii?"},  // cut after the charset
      {"=?utf-8?Q?bad=ZZhex?=", "bad=ZZhex"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;

  // Latin-1 in base64 grows in UTF-8: the result is cut to the capacity,
  // never inside a character.
  std::string word = "=?iso-8859-1?B?";
  for (int i = 0; i < 12; ++i) word += "6enp";
  word += "?=";
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "\xc3\xa9";
  EXPECT_EQ(Decode(word, word.size() + 1), expected);
  char tiny[1] = {'x'};
  ZRDecodeIsoText(tiny, 1);  // too small: left alone
  EXPECT_EQ(tiny[0], 'x');
}
