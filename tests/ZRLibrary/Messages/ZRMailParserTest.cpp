// MIME part tree: BODYSTRUCTURE in RFC 3501 form and BODY[section] byte
// ranges over CR LF fixtures, the flattening setting, and crafted messages
// (deep nesting, many parts) that must finish without recursion.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ZRFile.h"
#include "ZRMailParser.h"
#include "ZRMessagesTestSupport.h"

namespace {

using zr::test::CrLf;

// BODY: the structure without extension data; the same when derived
// from BODYSTRUCTURE (what a kept BODYSTRUCTURE answers for BODY).
std::string Structure(const std::string& bytes, bool embeddedSeen = false) {
  // Each call parses afresh, so no state passes between cases. The setting goes in before Parse,
  // since it decides whether an enclosed message keeps its own node or is replaced by its content.
  ZRMailParser parser;
  parser.SetEmbeddedMessageSeen(embeddedSeen);
  parser.Parse(bytes.data(), bytes.size());
  std::string body = parser.Body();
  // Every test that goes through here also checks that the two structures agree. EXPECT rather
  // than ASSERT, because the function returns a value and ASSERT can only be used where the return
  // type is void.
  EXPECT_EQ(ZRMailParser::WithoutExtensions(parser.BodyStructure()), body);
  return body;
}

// BODYSTRUCTURE: with it.
std::string Extended(const std::string& bytes) {
  ZRMailParser parser;
  parser.SetEmbeddedMessageSeen(false);
  parser.Parse(bytes.data(), bytes.size());
  std::string full = parser.BodyStructure();
  EXPECT_EQ(ZRMailParser::WithoutExtensions(full), std::string(parser.Body()));
  return full;
}

// Returns the bytes of a section, or nullopt when the parser refuses the name, so a refused
// section stays distinct from an empty one. The end offset is exclusive. Were the parser to return
// true and leave start at -1, substr would throw and fail the test instead of passing garbage on.
std::optional<std::string> Section(const std::string& bytes, const char* section) {
  ZRMailParser parser;
  parser.SetEmbeddedMessageSeen(false);
  parser.Parse(bytes.data(), bytes.size());
  int64_t start = -1, end = -1;
  if (!parser.SectionRange(section, &start, &end)) return std::nullopt;
  return bytes.substr(size_t(start), size_t(end - start));
}

// The leaf of a text part as the parser must write it.
std::string TextLeaf(const char* subtype, size_t octets, int lines, const char* params = "(\"charset\" \"us-ascii\")") {
  // TextLeaf("plain", 14, 2) gives ("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 14 2).
  // The two NILs are the content id and description; the line count comes last and is written for
  // text parts, not for image or application ones.
  return std::string("(\"text\" \"") + subtype + "\" " + params + " NIL NIL \"7bit\" " + std::to_string(octets) + " " +
         std::to_string(lines) + ")";
}

// True when every '(' outside quoted strings and literals has its ')'.
bool Balanced(const std::string& s) {
  // Parentheses inside a file name or subject are text, so quoted strings and literals are stepped
  // over before anything is counted.
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      // A backslash takes the next character with it, so an escaped quote doesn't end the string.
      // The loop stops on the closing quote and the outer ++i moves past it.
      for (++i; i < s.size() && s[i] != '"'; ++i)
        if (s[i] == '\\') ++i;
    } else if (c == '{') {
      // A literal is {n}, CR LF, then n raw bytes, which may hold quotes or parentheses. For {9},
      // close + 2 is the LF and close + 2 + 9 the last raw byte, so the outer ++i lands just
      // behind the literal.
      size_t close = s.find('}', i);
      size_t n = std::stoul(s.substr(i + 1, close - i - 1));
      i = close + 2 + n;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // Failing at once on a negative depth keeps ")(" from passing as balanced, though its total
      // is zero.
      if (--depth < 0) return false;
    }
  }
  return depth == 0;
}

// The CR LF before a boundary line belongs to the boundary, not to the part. The parts are
// therefore 5 and 11 octets long with 0 lines each, numbers the tests below rely on.
const std::string kAlternative = CrLf(
    "From: a@b.c\n"
    "Content-Type: multipart/alternative; boundary=\"XX\"\n"
    "\n"
    "--XX\n"
    "Content-Type: text/plain\n"
    "\n"
    "plain\n"
    "--XX\n"
    "Content-Type: text/html\n"
    "\n"
    "<p>html</p>\n"
    "--XX--\n");

// Kept apart from the body, blank line included, so that it can be compared whole with section
// 2.HEADER. It holds the harder envelope inputs: escaped quotes in a display name, an address
// group and a folded subject.
const std::string kEnclosedHeader = CrLf(
    "From: \"Inner \\\"Q\\\"\" <i@x.y>\n"
    "To: a@b.c, Team: d@e.f;\n"
    "Subject: inner\n"
    " subject\n"
    "Date: Mon, 1 Jan 2024 00:00:00 +0000\n"
    "Message-ID: <id1@x.y>\n"
    "Content-Type: multipart/alternative; boundary=\"inner\"\n"
    "\n");
// Ends without a line end on purpose: the CR LF that follows it in kRfc822 belongs to the outer
// boundary. Adding one here would make 2.TEXT differ from this constant.
const std::string kEnclosedBody = CrLf(
    "--inner\n"
    "Content-Type: text/plain\n"
    "\n"
    "one\n"
    "--inner\n"
    "Content-Type: text/html\n"
    "\n"
    "<i>two</i>\n"
    "--inner--");
// Must stay below the two constants it joins, because globals in one source file are initialised
// in order of definition. Part 1 is text, part 2 the enclosed message and part 3 text with a name,
// so a parser that loses its place after the enclosed message gets part 3 wrong.
const std::string kRfc822 = CrLf(
    "From: Outer <o@x.y>\n"
    "Subject: outer\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\n"
    "\n"
    "--outer\n"
    "Content-Type: text/plain\n"
    "\n"
    "see attached\n"
    "--outer\n"
    "Content-Type: message/rfc822\n"
    "\n") + kEnclosedHeader + kEnclosedBody + CrLf("\n"
    "--outer\n"
    "Content-Type: text/plain; name=\"after.txt\"\n"
    "\n"
    "after\n"
    "--outer--\n");

TEST(ZRMailParser, TextPlainOfOneHundredBytes) {
  std::string m = CrLf("Content-Type: text/plain; charset=utf-8\n\nFirst line here!!\nSecond line here!\nThird line here!!\n");
  // Pins the offsets used below: a header of 39 + 2 + 2 = 43 bytes and a body of three 19-byte
  // lines, 57 bytes. An edit to the fixture fails here first.
  ASSERT_EQ(m.size(), 100u);
  EXPECT_EQ(Structure(m), "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 57 3)");
  EXPECT_EQ(Section(m, "1"), m.substr(43));
  EXPECT_EQ(Section(m, "TEXT"), m.substr(43));
  EXPECT_EQ(Section(m, "HEADER"), m.substr(0, 43));
  // The message itself is part 1 here, so its MIME header is the message header.
  EXPECT_EQ(Section(m, "1.MIME"), m.substr(0, 43));
  EXPECT_EQ(Section(m, ""), m);
  EXPECT_EQ(Section(m, "2"), std::nullopt);
  // Unlike a leaf inside a multipart, a message that is one single part has nothing numbered below
  // its 1.
  EXPECT_EQ(Section(m, "1.1"), std::nullopt);
  // HEADER below a number needs an enclosed message, and this part is plain text.
  EXPECT_EQ(Section(m, "1.HEADER"), std::nullopt);
  EXPECT_EQ(Section(m, "0"), std::nullopt);
  EXPECT_EQ(Section(m, "1."), std::nullopt);
}

// Single-part messages: one table of (message, structure).
TEST(ZRMailParser, LeafFields) {
  // The message is the input, structure the exact BODY expected, and what names the row in a
  // failure. Octets include the CR LF pairs: "Hello" and "World" with theirs make 14 octets and 2
  // lines. The literal {9} counts bytes, not characters, as the accented letter takes two.
  struct Case {
    const char* what;
    std::string message;
    std::string structure;
  } cases[] = {
      {"no Content-Type", CrLf("Subject: hi\n\nHello\nWorld\n"), TextLeaf("plain", 14, 2)},
      {"header line ending in ':' is not joined", CrLf("Subject:\nContent-Type: text/html\n\n<b>x</b>\n"),
       TextLeaf("html", 10, 1)},
      {"a bad type is text/plain", CrLf("Content-Type: text\n\nx\n"), TextLeaf("plain", 3, 1)},
      {"Content-ID and Content-Description",
       CrLf("Content-Type: image/png\nContent-ID: <p1@x>\nContent-Description: A \"quoted\" \\desc\n"
            "Content-Transfer-Encoding: base64\n\nAAAA\n"),
       "(\"image\" \"png\" NIL \"<p1@x>\" \"A \\\"quoted\\\" \\\\desc\" \"base64\" 6)"},
      {"a name with quote and backslash", CrLf("Content-Type: application/octet-stream; name=\"a \\\"b\\\" \\\\c\"\n\nx"),
       "(\"application\" \"octet-stream\" (\"name\" \"a \\\"b\\\" \\\\c\") NIL NIL \"7bit\" 1)"},
      {"an 8-bit name is a literal", CrLf("Content-Type: application/octet-stream; name=\"caf\xc3\xa9.txt\"\n\nx"),
       "(\"application\" \"octet-stream\" (\"name\" {9}\r\ncaf\xc3\xa9.txt) NIL NIL \"7bit\" 1)"},
      // The disposition's filename belongs to the disposition (BODYSTRUCTURE), never to the parameters.
      {"filename of the disposition", CrLf("Content-Type: text/plain\nContent-Disposition: attachment;\n filename=\"r.txt\"\n\nab"),
       TextLeaf("plain", 2, 0)},
      // One empty text/plain part stands for a multipart without parts, as Dovecot writes it.
      {"a multipart whose boundary never comes", CrLf("Content-Type: multipart/mixed; boundary=nope\n\nhello\n"),
       "((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 0 0) \"mixed\")"},
      {"a multipart without boundary", CrLf("Content-Type: multipart/mixed\n\nhello\n"), TextLeaf("plain", 7, 1)},
      {"LF line ends", "Content-Type: text/plain\n\nab\ncd\n", TextLeaf("plain", 6, 2)},
      {"no blank line", CrLf("Subject: x\nFrom: y@z"), TextLeaf("plain", 0, 0)},
      {"empty file", "", TextLeaf("plain", 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(Structure(c.message), c.structure) << c.what;
}

// BODYSTRUCTURE's extension data (RFC 3501 7.4.2): md5, disposition with
// its own parameters (as written: RFC 2231 and RFC 2047 values are the
// client's to decode), language and location; for a multipart its
// parameters first. One table.
TEST(ZRMailParser, ExtensionDataOfBodyStructure) {
  // The start shared by text leaves whose body is "ab": 2 octets and, with no line end, 0 lines.
  // It stops before the closing parenthesis so that a row can append its own md5, disposition,
  // language and location.
  const std::string kTextExt = "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 2 0 ";
  // Points the rows settle: a single language is a string and several are a list; the disposition
  // type keeps its letter case; joined continuations follow the plain parameters, so size precedes
  // filename* although written after it. A multipart has no md5, hence three values behind its
  // parameters instead of four. Its folded boundary is unfolded to "fo o" before it is matched
  // against the boundary lines.
  struct Case {
    const char* what;
    std::string message;
    std::string structure;
  } cases[] = {
      {"no extension field", CrLf("\nab"), kTextExt + "NIL NIL NIL NIL)"},
      {"an RFC 2231 file name as written, and no parameter made of it",
       CrLf("Content-Type: application/octet-stream\n"
            "Content-Disposition: attachment; filename*=utf-8''Gr%C3%BC%C3%9Fe.txt\n\nab"),
       "(\"application\" \"octet-stream\" NIL NIL NIL \"7bit\" 2 NIL (\"attachment\" (\"filename*\" "
       "\"utf-8''Gr%C3%BC%C3%9Fe.txt\")) NIL NIL)"},
      {"continuations, language, location, MD5",
       CrLf("Content-Type: text/plain; format=flowed\nContent-Disposition: inline;\n filename*0*=us-ascii'en'long%20;\n"
            " filename*1=\"name.txt\"; size=2\nContent-Language: en, de\nContent-Location: http://x.test/a\n"
            "Content-MD5: Q2hlY2s=\n\nab"),
       "(\"text\" \"plain\" (\"format\" \"flowed\" \"charset\" \"us-ascii\") NIL NIL \"7bit\" 2 0 \"Q2hlY2s=\" "
       "(\"inline\" (\"size\" \"2\" \"filename*\" \"us-ascii'en'long%20name.txt\")) (\"en\" \"de\") "
       "\"http://x.test/a\")"},
      {"a disposition without parameters, one language",
       CrLf("Content-Disposition: INLINE\nContent-Language: fr\n\nab"), kTextExt + "NIL (\"INLINE\" NIL) \"fr\" NIL)"},
      {"an encoded word in a plain file name, as written",
       CrLf("Content-Type: image/png\nContent-Disposition: attachment; filename=\"=?UTF-8?B?w6Qu?=png\"\n\nab"),
       "(\"image\" \"png\" NIL NIL NIL \"7bit\" 2 NIL (\"attachment\" (\"filename\" \"=?UTF-8?B?w6Qu?=png\")) NIL NIL)"},
      {"a multipart: its parameters, then disposition, language, location",
       CrLf("Content-Type: multipart/mixed; boundary=\"fo\n o\"\n\n--fo o\n\nab\n--fo o--\n"),
       "(" + kTextExt + "NIL NIL NIL NIL) \"mixed\" (\"boundary\" \"fo o\") NIL NIL NIL)"},
  };
  // Extended also strips the extensions again and compares with Body, so these rows test
  // WithoutExtensions on nested and quoted data too.
  for (const Case& c : cases) EXPECT_EQ(Extended(c.message), c.structure) << c.what;
}

TEST(ZRMailParser, FromFieldFillsTheRootNotTheStructure) {
  std::string m = CrLf("From: \"Ann Smith\" <ann@example.org>\n\nhi\n");
  ZRMailParser parser;
  parser.Parse(m.data(), m.size());
  EXPECT_STREQ(parser.GetRoot()->GetEmail(), "ann@example.org");
  EXPECT_STREQ(parser.GetRoot()->GetEmailName(), "Ann Smith");
  // Only an enclosed message gets an envelope in the structure; the sender of the outer one is
  // read from the root item.
  EXPECT_EQ(parser.Body(), TextLeaf("plain", 4, 1));
}

TEST(ZRMailParser, AlternativeAndItsSections) {
  EXPECT_EQ(Structure(kAlternative), "(" + TextLeaf("plain", 5, 0) + TextLeaf("html", 11, 0) + " \"alternative\")");
  EXPECT_EQ(Section(kAlternative, "1"), "plain");
  EXPECT_EQ(Section(kAlternative, "2"), "<p>html</p>");
  EXPECT_EQ(Section(kAlternative, "2.MIME"), CrLf("Content-Type: text/html\n\n"));
  // A part that is no multipart answers the number 1 below it with itself (RFC 3501 6.4.5), once.
  EXPECT_EQ(Section(kAlternative, "1.1"), "plain");
  EXPECT_EQ(Section(kAlternative, "1.1.1"), std::nullopt);
  EXPECT_EQ(Section(kAlternative, "1.2"), std::nullopt);
  EXPECT_EQ(Section(kAlternative, "3"), std::nullopt);
  // TEXT below a number is refused for a part that encloses no message, as HEADER is.
  EXPECT_EQ(Section(kAlternative, "2.TEXT"), std::nullopt);
  ZRMailParser parser;
  parser.Parse(kAlternative.data(), kAlternative.size());
  ZRMailItem* html = parser.FetchSection("2");
  // ASSERT, since the lines below dereference the pointer, and FetchSection gives null for a
  // section that doesn't exist.
  ASSERT_NE(html, nullptr);
  EXPECT_STREQ(html->GetContentType(), "text/html");
  EXPECT_STREQ(html->GetHeadSection(), "2");
  EXPECT_EQ(parser.FetchSection("1.1.1"), nullptr);
  EXPECT_TRUE(parser.GetRoot()->GetAlternative());
  // The root has no number, so its section is the empty string, which also selects the whole
  // message in SectionRange.
  EXPECT_STREQ(parser.GetRoot()->GetHeadSection(), "");
}

TEST(ZRMailParser, FoldedNameParameter) {
  // The parameter stands on a continuation line that begins with a tab. It must be unfolded before
  // the parameters are read, or the name would be lost and the structure show NIL in its place.
  std::string m = CrLf(
      "Content-Type: multipart/mixed; boundary=b1\n\n--b1\n"
      "Content-Type: application/pdf;\n\tname=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\nAAAA\n--b1--\n");
  EXPECT_EQ(Structure(m), "((\"application\" \"pdf\" (\"name\" \"report.pdf\") NIL NIL \"base64\" 4) \"mixed\")");
}

TEST(ZRMailParser, EnclosedMessageWithEnvelopeAndStandardSections) {
  const std::string& m = kRfc822;
  // The expected range is searched for in the fixture rather than written as numbers, so the
  // fixture can change without a recount. The "; name" in the second search picks the boundary in
  // front of part 3, as the first text part has no name.
  size_t enclosed = m.find("From: \"Inner");
  size_t enclosedEnd = m.find("\r\n--outer\r\nContent-Type: text/plain; name");
  std::string body = m.substr(enclosed, enclosedEnd - enclosed);
  // The line count of a message part covers its header as well as its body. There are 8 line ends
  // in the header and 8 in the body, as "--inner--" has none of its own, which makes 16.
  size_t lines = size_t(std::count(body.begin(), body.end(), '\n'));
  // Order: date, subject, from, sender, reply-to, to, cc, bcc, in-reply-to, message-id. Sender and
  // reply-to are absent from the header and repeat From, so the same address stands three times.
  // The group is written as an opening entry with its name, its members, and a closing entry of
  // four NILs.
  std::string envelope =
      "(\"Mon, 1 Jan 2024 00:00:00 +0000\" \"inner subject\" ((\"Inner \\\"Q\\\"\" NIL \"i\" \"x.y\")) "
      "((\"Inner \\\"Q\\\"\" NIL \"i\" \"x.y\")) ((\"Inner \\\"Q\\\"\" NIL \"i\" \"x.y\")) "
      "((NIL NIL \"a\" \"b.c\")(NIL NIL \"Team\" NIL)(NIL NIL \"d\" \"e.f\")(NIL NIL NIL NIL)) NIL NIL NIL "
      "\"<id1@x.y>\")";
  std::string inner = "(" + TextLeaf("plain", 3, 0) + TextLeaf("html", 10, 0) + " \"alternative\")";
  // The message part carries its size, then envelope, inner structure and line count, in that
  // order.
  std::string expected = "(" + TextLeaf("plain", 12, 0) + "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" " +
                         std::to_string(body.size()) + " " + envelope + " " + inner + " " + std::to_string(lines) +
                         ")" + TextLeaf("plain", 5, 0, "(\"name\" \"after.txt\" \"charset\" \"us-ascii\")") +
                         " \"mixed\")";
  EXPECT_EQ(Structure(m), expected);
  // The number of a message part alone gives the whole enclosed message. HEADER and TEXT split
  // that same range in two, without gap or overlap.
  EXPECT_EQ(Section(m, "2"), body);
  EXPECT_EQ(Section(m, "2.HEADER"), kEnclosedHeader);
  EXPECT_EQ(Section(m, "2.TEXT"), kEnclosedBody);
  // Numbers below a message part go straight to the parts of the multipart inside it; the
  // multipart takes no number of its own.
  EXPECT_EQ(Section(m, "2.1"), "one");
  EXPECT_EQ(Section(m, "2.2"), "<i>two</i>");
  EXPECT_EQ(Section(m, "2.2.MIME"), CrLf("Content-Type: text/html\n\n"));
  EXPECT_EQ(Section(m, "3"), "after");
  EXPECT_EQ(Section(m, "2.3"), std::nullopt);
  EXPECT_EQ(Section(m, "1.HEADER"), std::nullopt);
  ZRMailParser parser;
  // Needed for 2.HEADER to exist: with the setting on, the message node gives way to its content.
  parser.SetEmbeddedMessageSeen(false);
  parser.Parse(m.data(), m.size());
  ZRMailItem* header = parser.FetchSection("2.HEADER");
  ASSERT_NE(header, nullptr);
  EXPECT_STREQ(header->GetItemType(), "Rfc822");
  // The item of an enclosed message carries the names of both halves, so a caller can ask for its
  // text without building the section name.
  EXPECT_STREQ(header->GetHeadSection(), "2.HEADER");
  EXPECT_STREQ(header->GetTextSection(), "2.TEXT");
}

TEST(ZRMailParser, EnclosedSinglePartMessageIsItsOwnPartOne) {
  std::string m = CrLf(
      "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: message/rfc822\n\n"
      "Subject: s\n\nline\n--o--\n");
  // The enclosed message has no multipart, so its body counts as its part 1 and 1.1 and 1.TEXT are
  // the same bytes.
  EXPECT_EQ(Section(m, "1.1"), "line");
  EXPECT_EQ(Section(m, "1.TEXT"), "line");
  EXPECT_EQ(Section(m, "1.HEADER"), CrLf("Subject: s\n\n"));
  EXPECT_EQ(Structure(m), "((\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 18 (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL "
                          "NIL) " + TextLeaf("plain", 4, 0) + " 2) \"mixed\")");
}

TEST(ZRMailParser, SectionsAgreeWithTheStructure) {
  // A single-part message: its number 1 is its body, with nothing numbered below it.
  std::string single = CrLf("Subject: s\n\nline\n");
  EXPECT_EQ(Section(single, "1"), CrLf("line\n"));
  EXPECT_EQ(Section(single, "1.1"), std::nullopt);
  // A multipart without parts: its one empty part has no bytes, no MIME
  // header of the message's own, and its text is the body.
  std::string empty = CrLf("Subject: e\nContent-Type: multipart/mixed; boundary=b\n\nno parts\n");
  EXPECT_EQ(Structure(empty), "((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 0 0) \"mixed\")");
  // The structure lists a part that no section reaches: the empty leaf is written only because the
  // grammar wants at least one part in a multipart.
  for (const char* section : {"1", "1.MIME", "1.1", "2"}) EXPECT_EQ(Section(empty, section), std::nullopt) << section;
  EXPECT_EQ(Section(empty, "TEXT"), CrLf("no parts\n"));
}

TEST(ZRMailParser, EmbeddedMessageSeenFlattensTheEnclosedMessage) {
  // The same inner structure as in the enclosed message test. There it sits inside the message
  // part with size and envelope; here it takes the place of that part, and the parts around it are
  // unchanged.
  std::string inner = "(" + TextLeaf("plain", 3, 0) + TextLeaf("html", 10, 0) + " \"alternative\")";
  EXPECT_EQ(Structure(kRfc822, true), "(" + TextLeaf("plain", 12, 0) + inner +
                                          TextLeaf("plain", 5, 0, "(\"name\" \"after.txt\" \"charset\" \"us-ascii\")") +
                                          " \"mixed\")");
}

TEST(ZRMailParser, BoundariesOfEveryAncestor) {
  // The inner multipart lacks its closing line; the outer boundary ends it.
  std::string nested = CrLf(
      "Content-Type: multipart/mixed; boundary=A\n\n--A\nContent-Type: multipart/alternative; boundary=B\n\n"
      "--B\nContent-Type: text/plain\n\ninner1\n--A\nContent-Type: text/plain\n\nouter2\n--A--\n");
  // The line "--A" inside the inner multipart must end both "inner1" and that multipart. If only
  // the innermost boundary were compared, "outer2" would be swallowed by the first leaf.
  EXPECT_EQ(Structure(nested), "((" + TextLeaf("plain", 6, 0) + " \"alternative\")" + TextLeaf("plain", 6, 0) + " \"mixed\")");
  EXPECT_EQ(Section(nested, "1.1"), "inner1");
  EXPECT_EQ(Section(nested, "2"), "outer2");

  // Preamble, epilogue, a boundary in other letter case with trailing blanks.
  std::string padded = CrLf(
      "Content-Type: multipart/mixed; boundary=\"AbC\"\n\npreamble text\n--abc   \nContent-Type: text/plain\n\nx\n"
      "--ABC--  \nepilogue text\n");
  EXPECT_EQ(Structure(padded), "(" + TextLeaf("plain", 1, 0) + " \"mixed\")");
  EXPECT_EQ(Section(padded, "1"), "x");
  // Preamble and epilogue belong to no part, yet TEXT is the entire body and includes them.
  EXPECT_EQ(Section(padded, "TEXT"), padded.substr(padded.find("preamble")));

  // A missing closing boundary: the last part runs to the end of the file.
  std::string open = CrLf(
      "Content-Type: multipart/mixed; boundary=zz\n\n--zz\nContent-Type: text/plain\n\nfirst\n--zz\n"
      "Content-Type: text/plain\n\nlast line one\nlast line two\n");
  // With no boundary behind it, the last part keeps its final CR LF: two lines of 15 bytes make 30
  // octets and 2 lines.
  EXPECT_EQ(Structure(open), "(" + TextLeaf("plain", 5, 0) + TextLeaf("plain", 30, 2) + " \"mixed\")");
  EXPECT_EQ(Section(open, "2"), CrLf("last line one\nlast line two\n"));

  // A part whose header meets the next boundary has an empty body.
  std::string cut = CrLf("Content-Type: multipart/mixed; boundary=q\n\n--q\nContent-Type: text/html\n--q--\n");
  // The boundary line comes where a header line or the blank line would. It must end the header
  // too, or it would be read as a field.
  EXPECT_EQ(Structure(cut), "(" + TextLeaf("html", 0, 0) + " \"mixed\")");
}

TEST(ZRMailParser, DigestPartsAreMessages) {
  // The blank line right behind "--d" means the part has no header at all. Inside a digest the
  // default type is message/rfc822, not text/plain, so the next lines are the header of an
  // enclosed message: 13 + 2 + 5 = 20 octets.
  std::string m = CrLf("Content-Type: multipart/digest; boundary=d\n\n--d\n\nSubject: m1\n\nbody1\n--d--\n");
  EXPECT_EQ(Structure(m), "((\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 20 (NIL \"m1\" NIL NIL NIL NIL NIL NIL NIL "
                          "NIL) " + TextLeaf("plain", 5, 0) + " 2) \"digest\")");
}

TEST(ZRMailParser, ReadsAFileWhole) {
  std::string path = zr::test::MessageFile(kAlternative);
  ZRFile file;
  // Opened in binary mode, so that the offsets count the CR LF pairs as they stand in the file.
  ASSERT_TRUE(file.FileOpen(path.c_str(), "rb", false));
  ZRMailParser parser;
  parser.BodyStructure(file);
  // After a parse from a file, Body answers from the kept result and must equal that of the same
  // bytes parsed from memory.
  EXPECT_EQ(parser.Body(), Structure(kAlternative));
  ZRMailItem* html = parser.FetchSection(file, "2");
  ASSERT_NE(html, nullptr);
  // Body offsets count from the start of the file, not of the part, so they index the fixture
  // directly.
  EXPECT_EQ(kAlternative.substr(size_t(html->GetBodyStart()), size_t(html->GetBodyEnd() - html->GetBodyStart())),
            "<p>html</p>");
  FILE* sink = tmpfile();
  parser.Dump(sink);
  // Checks only that something was written; the format of the dump is left open.
  EXPECT_GT(ftell(sink), 0);
  fclose(sink);
}

// --- crafted messages ----------------------------------------------------------------------

TEST(ZRMailParser, TenThousandNestedMultipartsStopSplittingAtTheDepthLimit) {
  // Every level is a multipart whose first part is the next multipart. The closing lines follow in
  // reverse, so the message is well formed and nothing but the depth limit can stop the splitting.
  std::string m;
  const int levels = 10000;
  for (int i = 0; i < levels; ++i)
    m += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) + "\r\n";
  m += "\r\nleaf\r\n";
  for (int i = levels - 1; i >= 0; --i) m += "--b" + std::to_string(i) + "--\r\n";
  ZRMailParser parser;
  parser.Parse(m.data(), m.size());
  EXPECT_LE(parser.GetPartCount(), ZRMailParser::kMaxParts);
  std::string s = parser.BodyStructure();
  EXPECT_TRUE(Balanced(s));
  // Each nested multipart adds one "(" right before that of its child, so the longest run of them
  // measures the depth.
  EXPECT_EQ(s.find(std::string(ZRMailParser::kMaxDepth + 2, '(')), std::string::npos);
  std::string path = "1";
  // Builds a path of kMaxDepth numbers; a limit of 3 would give "1.1.1".
  for (int i = 1; i < ZRMailParser::kMaxDepth; ++i) path += ".1";
  int64_t start = 0, end = 0;
  EXPECT_TRUE(parser.SectionRange(path.c_str(), &start, &end));
  // The deepest one is not split: a leaf, answering the number 1 below it with itself, no deeper.
  EXPECT_TRUE(parser.SectionRange((path + ".1").c_str(), &start, &end));
  EXPECT_FALSE(parser.SectionRange((path + ".1.1").c_str(), &start, &end));
  EXPECT_FALSE(parser.SectionRange((path + ".2").c_str(), &start, &end));
}

TEST(ZRMailParser, TenThousandNestedMessagesStopAtTheDepthLimit) {
  std::string m;
  for (int i = 0; i < 10000; ++i) m += "Content-Type: message/rfc822\r\n\r\n";
  m += "Subject: deepest\r\n\r\nx\r\n";
  ZRMailParser parser;
  // Keeps each enclosed message as a node of its own, so the nesting really builds up here.
  parser.SetEmbeddedMessageSeen(false);
  parser.Parse(m.data(), m.size());
  std::string s = parser.BodyStructure();
  EXPECT_TRUE(Balanced(s));
  // Room for one item per level and one for the outermost message.
  EXPECT_LE(parser.GetPartCount(), size_t(ZRMailParser::kMaxDepth + 1));
}

TEST(ZRMailParser, AHundredThousandPartsKeepTheFirstTenThousand) {
  std::string m = "Content-Type: multipart/mixed; boundary=p\r\n\r\n";
  for (int i = 0; i < 100000; ++i) m += "--p\r\n\r\nx\r\n";
  // Taken before the closing line is added, so it is the offset of that line.
  size_t close = m.size();
  m += "--p--\r\n";
  ZRMailParser parser;
  parser.Parse(m.data(), m.size());
  // The count includes the root, which has no number. The highest part number is therefore
  // kMaxParts - 1, the one asked for below.
  ASSERT_EQ(parser.GetPartCount(), ZRMailParser::kMaxParts);
  std::string s = parser.BodyStructure();
  EXPECT_TRUE(Balanced(s));
  // The last part holds the rest, up to the closing boundary.
  std::string last = std::to_string(ZRMailParser::kMaxParts - 1);
  int64_t start = 0, end = 0;
  ASSERT_TRUE(parser.SectionRange(last.c_str(), &start, &end));
  // The 2 is the CR LF that belongs to the closing boundary. The boundaries passed after the limit
  // have become plain content of this last part.
  EXPECT_EQ(end, int64_t(close) - 2);
  EXPECT_FALSE(parser.SectionRange(std::to_string(ZRMailParser::kMaxParts).c_str(), &start, &end));
}

}  // namespace
