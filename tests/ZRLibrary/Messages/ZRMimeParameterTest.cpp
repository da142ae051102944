// MIME header parameters: a table of the forms mailers write (RFC 2231
// extended values and continuations with charsets, RFC 2047 words inside
// quotes, plain values, folding, broken escapes), which form wins, and
// the split and decoded lists.
#include <gtest/gtest.h>

#include <string>

#include "ZRMimeParameter.h"

namespace {

struct Case {
  const char* field;
  const char* name;
  bool found;
  const char* value;
};

TEST(ZRMimeParameter, DecodesEveryFormMailersWrite) {
  const Case table[] = {
      {"attachment; filename=\"plain.pdf\"", "filename", true, "plain.pdf"},
      {"attachment; filename=bare.txt ", "filename", true, "bare.txt"},
      {"attachment; filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf", "filename", true, "Rechnung M\xC3\xA4rz.pdf"},
      {"attachment; filename*0*=UTF-8''Rechnung%20; filename*1*=M%C3%A4rz.pdf", "filename", true,
       "Rechnung M\xC3\xA4rz.pdf"},
      // RFC 2231's own example: plain and encoded sections mixed.
      {"message/external-body; access-type=URL; URL*0*=us-ascii'en'This%20is%20; URL*1=\"even more \"; "
       "URL*2*=%2A%2A%2Afun%2A%2A%2A%20",
       "url", true, "This is even more ***fun*** "},
      {"attachment; filename*1*=b.txt; filename*0*=UTF-8''a", "filename", true, "ab.txt"},
      {"attachment; filename*0=a; filename*2=c", "filename", true, "a"},
      {"attachment; filename*=iso-8859-1'de'M%E4rz.txt", "filename", true, "M\xC3\xA4rz.txt"},
      {"attachment; filename*=x-no-such-charset''%E4.txt", "filename", true, "\xC3\xA4.txt"},
      {"application/pdf; name=\"=?UTF-8?B?UmVjaG51bmcgTcOkcnoucGRm?=\"", "name", true, "Rechnung M\xC3\xA4rz.pdf"},
      {"application/pdf; name=\"=?iso-8859-1?Q?M=E4rz?= 2026.pdf\"", "name", true, "M\xC3\xA4rz 2026.pdf"},
      {"attachment; filename=\"fallback.pdf\"; filename*=UTF-8''real.pdf", "filename", true, "real.pdf"},
      {"attachment; filename=\"fallback.pdf\"; filename*0*=UTF-8''re; filename*1=al.pdf", "filename", true,
       "real.pdf"},
      {"attachment; filename*1=only-later.pdf; filename=\"kept.pdf\"", "filename", true, "kept.pdf"},
      {"attachment; FileName*=UTF-8''x.pdf", "FILENAME", true, "x.pdf"},
      {"attachment; filename*=\"UTF-8''a%20b\"", "filename", true, "a b"},
      {"attachment; filename*=UTF-8''100%.txt%4", "filename", true, "100%.txt%4"},
      {"attachment; filename*=no-quotes%20here", "filename", true, "no-quotes here"},
      {"attachment; filename=\"a \\\"quoted\\\" name;x.txt\"; size=3", "filename", true, "a \"quoted\" name;x.txt"},
      {"attachment;\r\n filename*0*=UTF-8''a;\r\n\tfilename*1*=b", "filename", true, "ab"},
      {"attachment; filename=\"M\xE4rz.txt\"", "filename", true, "M\xC3\xA4rz.txt"},
      {"attachment; filename=\"\"", "filename", true, ""},
      {"attachment; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd%0D%0A", "filename", true, "../../etc/passwd\r\n"},
      {"attachment; filename=\"first\"; filename=\"second\"", "filename", true, "first"},
      {"attachment; filenamex=\"no\"; xfilename=no", "filename", false, ""},
      {"attachment; filename*1000=late", "filename", false, ""},
      {"attachment", "filename", false, ""},
      {"attachment; filename", "filename", false, ""},
      {"attachment; filename=\"unclosed", "filename", true, "unclosed"},
      // Comments (RFC 2045 5.1) are no part of a value; inside quotes a
      // parenthesis is text. A blank inside an unquoted value stays.
      {"text/plain; charset=us-ascii (comment)", "charset", true, "us-ascii"},
      {"text/plain (plain; text); charset=(c)utf-8(d (nested))", "charset", true, "utf-8"},
      {"attachment; filename=\"a (1).txt\" (the copy)", "filename", true, "a (1).txt"},
      {"attachment; (c) filename (c) = (c) x.txt", "filename", true, "x.txt"},
      {"attachment; filename=x.txt (unclosed; size=3", "filename", true, "x.txt"},
      {"attachment; filename=x.txt (a \\) b; c); size=3", "filename", true, "x.txt"},
      {"attachment; filename=my file.txt", "filename", true, "my file.txt"},
  };
  for (const Case& c : table) {
    std::string value = "stale";
    EXPECT_EQ(ZRMimeParameter::Get(c.field, c.name, &value), c.found) << c.field;
    EXPECT_EQ(value, c.value) << c.field;
  }
}

TEST(ZRMimeParameter, SplitKeepsPiecesAsWritten) {
  auto raw = ZRMimeParameter::Split("text/plain; charset=\"utf-8\"; name*0*=UTF-8''a%20; name*1=\"b;c\" ;x");
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[0].name, "charset");
  EXPECT_EQ(raw[0].value, "utf-8");
  EXPECT_EQ(raw[1].name, "name*0*");
  EXPECT_EQ(raw[1].value, "UTF-8''a%20");
  EXPECT_EQ(raw[2].name, "name*1");
  EXPECT_EQ(raw[2].value, "b;c");
}

// The parameters as BODYSTRUCTURE gives them (the answers Dovecot gives
// for the same fields): "name=value" lists, plain ones first.
TEST(ZRMimeParameter, AsWrittenJoinsContinuationsAndDecodesNothing) {
  auto text = [](std::string_view field) {
    std::string out;
    for (const auto& p : ZRMimeParameter::AsWritten(field)) out += (out.empty() ? "" : " ") + p.name + "=" + p.value;
    return out;
  };
  struct Case {
    const char* field;
    const char* written;
  } cases[] = {
      {"attachment; filename*=utf-8''Gr%C3%BC%C3%9Fe.txt", "filename*=utf-8''Gr%C3%BC%C3%9Fe.txt"},
      {"text/plain; Charset=UTF-8; Format=Flowed", "Charset=UTF-8 Format=Flowed"},
      {"x; name*1*=%C3%9Fe; name*0*=utf-8'de'Gr%C3%BC", "name*=utf-8'de'Gr%C3%BC%C3%9Fe"},
      // Sections plain and extended: the plain text's '%' escaped.
      {"x; n*0=\"5% of\"; n*1*=%20it", "n*=''5%25 of%20it"},
      {"x; n*0*=us-ascii'en'a%20; n*1=\"b c\"", "n*=us-ascii'en'a%20b c"},
      {"x; FileName*0=\"a b\"; filename*1=\"c.txt\"", "FileName=a bc.txt"},
      // Sections sorted by name with case, then joined without (Dovecot's
      // answers): a differently cased run out of order stays as written.
      {"x; Name*1=\"b\"; name*0=\"a\"; m=1", "m=1 Name*1=b name*0=a"},
      {"x; N*0=\"a\"; m*0=\"z\"; n*1=\"b\"", "N=a m=z n*1=b"},
      // Plain parameters first, then the joined ones by name.
      {"x; name*1=\"b\"; name*0=\"a\"; name=\"plain\"; z=1", "name=plain z=1 name=ab"},
      // Not numbered 0, 1, 2 ...: each section as written.
      {"x; name*0*=a; name*2=c", "name*0*=a name*2=c"},
      {"x; name=\"=?UTF-8?B?R3LDvMOfZQ==?=.txt\"; a=1; a=2", "name==?UTF-8?B?R3LDvMOfZQ==?=.txt a=1 a=2"},
      {"x; a*b=1; *=2", "a*b=1 *=2"},
      // Comments go, whatever they hold (Dovecot's answers).
      {"text/plain (plain text); charset=us-ascii (7 bits; really); Format=\"flowed\" (c)",
       "charset=us-ascii Format=flowed"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.field), c.written) << c.field;
}

TEST(ZRMimeParameter, DecodeGivesEachParameterOnceInOrder) {
  auto list = ZRMimeParameter::Decode(
      "attachment; size=42; filename*0*=iso-8859-1'de'M%E4; filename*1*=rz.txt; creation-date=\"Mon, 1 Jan\"; "
      "size=43");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "size");
  EXPECT_EQ(list[0].value, "42");
  EXPECT_EQ(list[1].name, "filename");
  EXPECT_EQ(list[1].value, "M\xC3\xA4rz.txt");
  EXPECT_EQ(list[1].charset, "iso-8859-1");
  EXPECT_EQ(list[1].language, "de");
  EXPECT_EQ(list[2].name, "creation-date");
  EXPECT_EQ(list[2].value, "Mon, 1 Jan");
  EXPECT_TRUE(list[2].charset.empty());
}

}  // namespace
