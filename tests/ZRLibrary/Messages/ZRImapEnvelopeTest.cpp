// IMAP envelope: address lists (display names, quotes, routes, groups,
// comments, junk) and the whole envelope with its fallbacks and unfolding;
// IMAP strings quoted or written as literals.
#include <gtest/gtest.h>

#include <string>

#include "ZRImapEnvelope.h"
#include "ZRImapString.h"
#include "ZRMessagesTestSupport.h"

namespace {

std::string Addresses(const char* value) {
  std::string out;
  ZRImapEnvelope::AppendAddresses(out, ZRImapEnvelope::ParseAddressList(value));
  return out;
}

TEST(ZRImapString, QuotedOrLiteral) {
  struct Case {
    std::string text, written;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"", "\"\""},
      {"caf\xc3\xa9", "{5}\r\ncaf\xc3\xa9"},
      {"two\r\nlines", "{10}\r\ntwo\r\nlines"},
      {std::string("nul\0x", 5), "{5}\r\nnul?x"},
  };
  for (const Case& c : cases) {
    std::string out;
    ZRImapString::Append(out, c.text);
    EXPECT_EQ(out, c.written);
  }
  std::string nil;
  ZRImapString::AppendN(nil, nullptr);
  EXPECT_EQ(nil, "NIL");
}

TEST(ZRImapEnvelope, AddressLists) {
  struct Case {
    const char* value;
    const char* written;
  } cases[] = {
      {"a@b.c", "((NIL NIL \"a\" \"b.c\"))"},
      {"\"Bob \\\"B\\\"\" <bob@example.com>", "((\"Bob \\\"B\\\"\" NIL \"bob\" \"example.com\"))"},
      {"\"Smith, J\" <j@x.y>, k@x.y", "((\"Smith, J\" NIL \"j\" \"x.y\")(NIL NIL \"k\" \"x.y\"))"},
      {"John Q. Public <jqp@x.y>", "((\"John Q. Public\" NIL \"jqp\" \"x.y\"))"},
      {"Team: a@b, C <c@d>;", "((NIL NIL \"Team\" NIL)(NIL NIL \"a\" \"b\")(\"C\" NIL \"c\" \"d\")(NIL NIL NIL NIL))"},
      {"undisclosed-recipients:;", "((NIL NIL \"undisclosed-recipients\" NIL)(NIL NIL NIL NIL))"},
      {"<@r1,@r2:u@h>", "((NIL \"@r1,@r2\" \"u\" \"h\"))"},
      // The old form "addr (Real Name)": the comment names the address, as
      // other servers show it; a comment anywhere else names nothing.
      {"u@h (a comment (nested))", "((\"a comment (nested)\" NIL \"u\" \"h\"))"},
      {"user@domain (Real Name)", "((\"Real Name\" NIL \"user\" \"domain\"))"},
      {"<u (c)@ (d) h>", "((NIL NIL \"u\" \"h\"))"},
      {"Name (c) <u@h>", "((\"Name\" NIL \"u\" \"h\"))"},
      {"\"john doe\"@x.y", "((NIL NIL \"\\\"john doe\\\"\" \"x.y\"))"},
      {"u@[192.0.2.1]", "((NIL NIL \"u\" \"[192.0.2.1]\"))"},
      {"localonly", "((NIL NIL \"localonly\" \"\"))"},
      {"Ren\xc3\xa9 <r@x.y>", "(({5}\r\nRen\xc3\xa9 NIL \"r\" \"x.y\"))"},
      {"", "NIL"},
      {"<<<>>", "NIL"},
      {"@@@, ok@x.y", "((NIL NIL \"ok\" \"x.y\"))"},
  };
  for (const Case& c : cases) EXPECT_EQ(Addresses(c.value), c.written) << c.value;
}

TEST(ZRImapEnvelope, WholeEnvelope) {
  std::string header = zr::test::CrLf(
      "Date: Tue, 2 Jan 2024 10:00:00 +0100\n"
      "Subject: a \"quoted\"\n"
      "  and folded subject\n"
      "From: Ann <ann@x.y>\n"
      "Reply-To: list@x.y\n"
      "To: b@x.y,\n"
      " c@x.y\n"
      "In-Reply-To: <p@x.y>\n"
      "Message-ID: <m@x.y>\n"
      "\n"
      "To: not@the.header\n");
  std::string out;
  ZRImapEnvelope::Append(out, header);
  EXPECT_EQ(out,
            "(\"Tue, 2 Jan 2024 10:00:00 +0100\" \"a \\\"quoted\\\"  and folded subject\" "
            "((\"Ann\" NIL \"ann\" \"x.y\")) ((\"Ann\" NIL \"ann\" \"x.y\")) ((NIL NIL \"list\" \"x.y\")) "
            "((NIL NIL \"b\" \"x.y\")(NIL NIL \"c\" \"x.y\")) NIL NIL \"<p@x.y>\" \"<m@x.y>\")");
  std::string empty;
  ZRImapEnvelope::Append(empty, "");
  EXPECT_EQ(empty, "(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)");
  std::string value;
  EXPECT_TRUE(ZRImapEnvelope::FindField(header, "message-id", value));
  EXPECT_EQ(value, "<m@x.y>");
  EXPECT_FALSE(ZRImapEnvelope::FindField(header, "Cc", value));
}

}  // namespace
