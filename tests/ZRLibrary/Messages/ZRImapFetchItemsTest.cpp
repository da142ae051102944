// FETCH data items: the grammar (macros, sections, field lists, partials),
// the names the response echoes, and the header pieces they serve.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRImapFetchItems.h"

namespace {

// The items as their response names joined by blanks, a '!' after those
// that set \Seen; "BAD" when refused.
std::string Names(const char* text) {
  std::vector<ZRImapFetchItem> items;
  std::string error;
  if (!ParseFetchItems(text, &items, &error)) return "BAD";
  EXPECT_TRUE(error.empty());
  std::string out;
  for (const ZRImapFetchItem& i : items) out += (out.empty() ? "" : " ") + i.ResponseName() + (i.SetsSeen() ? "!" : "");
  return out;
}

TEST(ZRImapFetchItems, GrammarAndEchoedNames) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"FAST", "FLAGS INTERNALDATE RFC822.SIZE"},
      {"all", "FLAGS INTERNALDATE RFC822.SIZE ENVELOPE"},
      {"FULL", "FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODY"},
      {"(FLAGS UID)", "FLAGS UID"},  // the client's order
      {"(UID FLAGS FLAGS)", "UID FLAGS FLAGS"},
      {"BODY[]", "BODY[]!"},
      {"BODY.PEEK[]<0.100>", "BODY[]<0>"},
      {"(BODY[]<0.100> BODY[TEXT]<7.5>)", "BODY[]<0>! BODY[TEXT]<7>!"},  // each its own window
      {"body.peek[1.2]", "BODY[1.2]"},
      {"BODY[2.HEADER]", "BODY[2.HEADER]!"},
      {"BODY.PEEK[2.MIME]", "BODY[2.MIME]"},
      {"BODY.PEEK[3.1.TEXT]", "BODY[3.1.TEXT]"},
      // Field names are never items.
      {"(UID BODY.PEEK[HEADER.FIELDS (X-TUID)])", "UID BODY[HEADER.FIELDS (X-TUID)]"},
      {"BODY.PEEK[HEADER.FIELDS (X-ALLOW Subject)]", "BODY[HEADER.FIELDS (X-ALLOW Subject)]"},
      {"BODY[HEADER.FIELDS.NOT (\"Received\" \"X Y\")]", "BODY[HEADER.FIELDS.NOT (Received \"X Y\")]!"},
      {"BODY.PEEK[1.HEADER.FIELDS (From)]<4.2>", "BODY[1.HEADER.FIELDS (From)]<4>"},
      {"(RFC822 RFC822.HEADER RFC822.TEXT RFC822.SIZE)", "RFC822! RFC822.HEADER RFC822.TEXT! RFC822.SIZE"},
      {"(BODY BODYSTRUCTURE ENVELOPE INTERNALDATE)", "BODY BODYSTRUCTURE ENVELOPE INTERNALDATE"},
      // Refused.
      {"", "BAD"},
      {"()", "BAD"},
      {"(ALL)", "BAD"},  // a macro stands alone
      {"(FLAGS", "BAD"},
      {"(FLAGS  UID)", "BAD"},
      {"FLAGS UID", "BAD"},
      {"BODY.PEEK", "BAD"},
      {"BODY[MIME]", "BAD"},  // MIME needs a part
      {"BODY[0]", "BAD"},
      {"BODY[1.]", "BAD"},
      {"BODY[HEADER.FIELDS ()]", "BAD"},
      {"BODY[HEADER.FIELDS X]", "BAD"},
      {"BODY[]<0.0>", "BAD"},
      {"BODY[]<1>", "BAD"},
      {"BODY[]<99999999999.1>", "BAD"},
      {"FLAGS[]", "BAD"},
      {"RFC822.FOO", "BAD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(c.text), c.want) << c.text;
}

TEST(ZRImapFetchItems, RangesTheParserAnswers) {
  std::vector<ZRImapFetchItem> items;
  ASSERT_TRUE(ParseFetchItems("(BODY[] BODY[TEXT] BODY[HEADER.FIELDS (A)] BODY[2] BODY[2.MIME] BODY[3.HEADER.FIELDS.NOT (A)] "
                              "RFC822.HEADER RFC822.TEXT)",
                              &items, nullptr));
  std::vector<std::string> want = {"", "TEXT", "HEADER", "2", "2.MIME", "3.HEADER", "HEADER", "TEXT"};
  ASSERT_EQ(items.size(), want.size());
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].RangeSection(), want[i]) << i;
  EXPECT_FALSE(items[0].NeedsParts());
  EXPECT_TRUE(items[3].NeedsParts());
  EXPECT_EQ(items[5].fields, std::vector<std::string>{"A"});
}

TEST(ZRImapFetchItems, HeaderEndsAtTheBlankLine) {
  EXPECT_EQ(ZRImapHeaderEnd("A: 1\r\nB: 2\r\n\r\nbody\r\n"), 14u);
  EXPECT_EQ(ZRImapHeaderEnd("A: 1\n\nbody"), 6u);
  EXPECT_EQ(ZRImapHeaderEnd("A: 1\r\n"), 6u);  // no blank line: all header
  EXPECT_EQ(ZRImapHeaderEnd("A: 1"), 4u);
  EXPECT_EQ(ZRImapHeaderEnd("\r\nbody"), 2u);
}

TEST(ZRImapFetchItems, FieldsAreWholeWithTheirContinuations) {
  const std::string header =
      "Subject: a long\r\n subject \"q\" \\\r\n"
      "X-Tuid: 1\r\n"
      "References: <a@b>\r\n\t<c@d>\r\n"
      "subject : second\r\n"
      "Received: x\r\n"
      "\r\n";
  EXPECT_EQ(ZRImapFilterFields(header, {"SUBJECT", "References"}, false),
            "Subject: a long\r\n subject \"q\" \\\r\nReferences: <a@b>\r\n\t<c@d>\r\nsubject : second\r\n\r\n");
  EXPECT_EQ(ZRImapFilterFields(header, {"subject", "references", "x-tuid"}, true), "Received: x\r\n\r\n");
  // "X-T" is not "X-Tuid": names match whole.
  EXPECT_EQ(ZRImapFilterFields(header, {"X-T"}, false), "\r\n");
  // A last field without its line end still ends its line.
  EXPECT_EQ(ZRImapFilterFields("A: 1\r\nB: 2", {"B"}, false), "B: 2\r\n\r\n");
  // A message that is all header: HEADER.FIELDS.NOT adds no blank line and
  // leaves its last line as stored; with its blank line, the blank line.
  EXPECT_EQ(ZRImapFilterFields("A: 1\r\nB: 2\r\n", {"A"}, true), "B: 2\r\n");
  EXPECT_EQ(ZRImapFilterFields("A: 1\r\nB: 2", {"A"}, true), "B: 2");
  EXPECT_EQ(ZRImapFilterFields("A: 1\r\nB: 2", {"B"}, true), "A: 1\r\n");
  EXPECT_EQ(ZRImapFilterFields("A: 1\r\nB: 2\r\n\r\n", {"A"}, true), "B: 2\r\n\r\n");
  EXPECT_EQ(ZRImapFilterFields("A: 1\r\nB: 2\r\n", {"A"}, false), "A: 1\r\n\r\n");
}

TEST(ZRImapFetchItems, KeptFieldsAnswerAsTheWholeHeaderDoes) {
  using namespace std::string_literals;
  // Every message form against every field list: where the kept fields
  // cover the list, picking from them gives the bytes picking from the
  // header gives.
  const std::string forms[] = {
      "From: a@x.org\r\nTo: b@x.org\r\nSubject: plain\r\nDate: Mon, 14 Dec 2026 08:00:00 +0000\r\n\r\n",
      // Folded fields, a field named twice, blanks before the colon, odd case.
      "Received: from x\r\n\tby y\r\nSUBJECT: a long\r\n  folded\r\n\tsubject\r\nReferences: <a@b>\r\n <c@d>\r\n"
      "subject : again\r\nfrom: c@x.org\r\nX-Priority: 1\r\nDKIM-Signature: v=1;\r\n b=xyz\r\n\r\n",
      // 8-bit bytes and a NUL, bare LF line ends.
      "From: J\xc3\xb6rg <j@x.org>\nSubject: Gr\xc3\xbc\xc3\x9f" "e\xff\nTo: a\0b@x.org\n\n"s,
      // Continuation lines before the first field, a line without a colon.
      " stray continuation\r\nnot a field\r\n\tits continuation\r\nCc: c@x.org\r\nMessage-ID: <m@x>\r\n\r\n",
      // No blank line at the end, a last line without its end.
      "Date: today\r\nIn-Reply-To: <p@x>\r\nContent-Type: text/plain;\r\n charset=utf-8",
      // A blank-looking line of two CRs ends the header.
      "From: a@x.org\r\n\r\r\nSubject: after\r\n\r\n",
      "",
  };
  const std::vector<std::string> lists[] = {
      {"FROM", "SUBJECT", "DATE"},
      {"From", "To", "Cc", "Bcc", "Subject", "Date", "Message-ID", "Priority", "X-Priority", "References",
       "Newsgroups", "In-Reply-To", "Content-Type", "Reply-To"},
      {"subject"},
      {"subject", "Subject"},
      {"x-priority", "content-type", "mime-version", "sender", "importance"},
      {"From", "DKIM-Signature"},  // not covered
      {"Received"},                // not covered
      {"From "},                   // not covered: names match whole
  };
  int covered = 0;
  for (const std::string& header : forms) {
    std::string kept = ZRImapKeptFields(header);
    for (const std::vector<std::string>& names : lists) {
      SCOPED_TRACE(header + " / " + names[0]);
      if (!ZRImapKeptFieldsCover(names)) continue;
      ++covered;
      EXPECT_EQ(ZRImapFilterFields(kept, names, false), ZRImapFilterFields(header, names, false));
    }
  }
  EXPECT_EQ(covered, 5 * 7);
  EXPECT_FALSE(ZRImapKeptFieldsCover({"From", "DKIM-Signature"}));
  EXPECT_TRUE(ZRImapKeptFieldsCover({}));
}

}  // namespace
