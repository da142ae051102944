// How the SMTP session reads lines: the command words in their matching
// order, and where the message text ends (the smuggling cases).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRSmtpCommand.h"
#include "ZRSmtpPath.h"
#include "ZRThreadSmtp.h"

// A command word counts only when a blank or the line's end follows it, whatever its case: "MAIL
// FROM :x" is Mail, while "HELOX" and "MAILFROM:<a>" are Unknown. A leading blank also gives
// Unknown.
TEST(ZRSmtpCommand, TheWordBeforeTheFirstBlank) {
  const struct {
    const char* line;
    ZRSmtpVerb verb;
    // Offset in the line of the first character after the word and its run of blanks: "RCPT
    // TO:<x>" gives 4 + 3 = 7. With nothing after the word it is the line's length, and for
    // Unknown it is 0.
    size_t argument;
  } cases[] = {
      {"helo x", ZRSmtpVerb::Helo, 5},        {"HELOX", ZRSmtpVerb::Unknown, 0},
      {"EHLO a", ZRSmtpVerb::Ehlo, 5},        {"auth login", ZRSmtpVerb::Auth, 5},
      {"HELP", ZRSmtpVerb::Help, 4},          {"xipa", ZRSmtpVerb::Private, 4},
      {"XIPA QUIT", ZRSmtpVerb::Private, 5},  {"mail from:<a@b>", ZRSmtpVerb::Mail, 5},
      {"MAIL FROM :x", ZRSmtpVerb::Mail, 5},  {"MAIL", ZRSmtpVerb::Mail, 4},
      {"MAILFROM:<a>", ZRSmtpVerb::Unknown, 0}, {"SEND FROM:x", ZRSmtpVerb::Send, 5},
      {"SAML FROM:x", ZRSmtpVerb::Saml, 5},   {"SOML FROM:x", ZRSmtpVerb::Soml, 5},
      {"RCPT   TO:<x>", ZRSmtpVerb::Rcpt, 7}, {"RSET", ZRSmtpVerb::Rset, 4},
      {"noop", ZRSmtpVerb::Noop, 4},          {"TURN", ZRSmtpVerb::Turn, 4},
      {"VRFY x", ZRSmtpVerb::Vrfy, 5},        {"EXPN x", ZRSmtpVerb::Expn, 5},
      {"STARTTLS", ZRSmtpVerb::StartTls, 8},  {"DATA", ZRSmtpVerb::Data, 4},
      {"quit now", ZRSmtpVerb::Quit, 5},      {"QUI", ZRSmtpVerb::Unknown, 0},
      {"", ZRSmtpVerb::Unknown, 0},           {" NOOP", ZRSmtpVerb::Unknown, 0},
  };
  for (const auto& c : cases) {
    ZRSmtpCommand command = ZRMatchSmtpCommand(c.line, "XIPA");
    EXPECT_EQ(command.verb, c.verb) << c.line;
    EXPECT_EQ(command.argument, c.argument) << c.line;
  }
  // With an empty private word, the word matched as Private above is an ordinary unknown command.
  EXPECT_EQ(ZRMatchSmtpCommand("XIPA", "").verb, ZRSmtpVerb::Unknown);
  std::string_view rest;
  EXPECT_TRUE(ZRTakeSmtpKeyword("from:<a@b>", "FROM:", &rest));
  EXPECT_EQ(rest, "<a@b>");
  // The colon belongs to the keyword, so a blank in its place fails the match.
  EXPECT_FALSE(ZRTakeSmtpKeyword("FROM <a@b>", "FROM:", &rest));
}

TEST(ZRSmtpPath, EnvelopeArgumentsAsRfc5321WritesThem) {
  const struct {
    const char* argument;
    // True parses as a sender path, where "<>" is allowed; false as a recipient path, where a bare
    // "<Postmaster>" is allowed instead. Each form fails in the other direction.
    bool reverse;
    bool ok;
    // Expected without brackets and without a source route; a refused argument must leave it
    // empty.
    const char* address;
  } cases[] = {
      {"<a@b>", true, true, "a@b"},
      {" <a@b.test>", true, true, "a@b.test"},  // one blank after the colon
      {"<>", true, true, ""},
      {"<>", false, false, ""},
      {"<Postmaster>", false, true, "Postmaster"},
      {"<postmaster>", true, false, ""},
      {"<@relay.test,@r2.test:user@x.test>", false, true, "user@x.test"},
      {"<\"a b\"@c.test>", false, true, "\"a b\"@c.test"},
      {"<a.b+c@[192.0.2.1]>", false, true, "a.b+c@[192.0.2.1]"},
      {"<a@[IPv6:2001:db8::1]>", false, true, "a@[IPv6:2001:db8::1]"},
      {"a@b", true, false, ""},
      {"<a@b", true, false, ""},
      {"<<a@b>>", true, false, ""},
      {"<a@>", true, false, ""},
      {"<a b@c>", true, false, ""},
      {"", true, false, ""},
      {"<@>", false, false, ""},
      {"<a..b@c>", false, false, ""},
      {"<.a@c>", false, false, ""},
      {"<a@-c.test>", false, false, ""},
      {"<a@c-.test>", false, false, ""},
      {"<a@c..test>", false, false, ""},
      {"<a@[300.1.1.1]>", false, false, ""},
      {"<carol@local.test>:<user@foreign.test>", false, false, ""},
      {"<carol@local.test:user@foreign.test>", false, false, ""},
      {"<a@b>x", false, false, ""},
      {"<a@b> =x", false, false, ""},
      {"<a@b\r>", false, false, ""},
      {"<\xc3\xa9@b>", false, false, ""},
  };
  for (const auto& c : cases) {
    ZRSmtpPath path = ZRParseSmtpPath(c.argument, c.reverse);
    EXPECT_EQ(path.Ok(), c.ok) << c.argument;
    EXPECT_EQ(path.address, c.address) << c.argument;
  }
  // One octet over the 64 that RFC 5321 allows for a local part; the next case exceeds its 255 for
  // a domain.
  EXPECT_FALSE(ZRParseSmtpPath("<" + std::string(65, 'l') + "@b>", false).Ok());
  EXPECT_FALSE(ZRParseSmtpPath("<a@" + std::string(260, 'd') + ">", false).Ok());
  // The address is empty both for "<>" and after a failure, so this flag is what marks an accepted
  // null path.
  EXPECT_TRUE(ZRParseSmtpPath("<>", true).nullPath);
  EXPECT_TRUE(ZRParseSmtpPath("<POSTMASTER>", false).postmaster);
}

TEST(ZRSmtpPath, ParametersFollowThePath) {
  // Repeated and trailing blanks between parameters are skipped. Names come back in upper case,
  // values as written, in the order given.
  ZRSmtpPath path = ZRParseSmtpPath("<a@b> size=1000  BODY=8BITMIME auth=<> NOTIFY=NEVER  ", true);
  ASSERT_TRUE(path.Ok());
  EXPECT_EQ(path.address, "a@b");
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(path.parameters,
            (std::vector<P>{{"SIZE", "1000"}, {"BODY", "8BITMIME"}, {"AUTH", "<>"}, {"NOTIFY", "NEVER"}}));
  // A name without "=" is a parameter with an empty value, but "SIZE=" with nothing after the sign
  // is refused.
  EXPECT_EQ(ZRParseSmtpPath("<a@b> X-FLAG", false).parameters, (std::vector<P>{{"X-FLAG", ""}}));
  EXPECT_FALSE(ZRParseSmtpPath("<a@b> SIZE=", true).Ok());
  EXPECT_FALSE(ZRParseSmtpPath("<a@b> -X=1", true).Ok());
  // At least one blank must separate the closing bracket from the first parameter.
  EXPECT_FALSE(ZRParseSmtpPath("<a@b>SIZE=1", true).Ok());
  // The domain starts after the last "@"; without one it is empty.
  EXPECT_EQ(ZRSmtpPathDomain("a@b@c.test"), "c.test");
  EXPECT_EQ(ZRSmtpPathDomain("Postmaster"), "");
}

namespace {

struct Piece {
  std::string bytes;
  // False when the line goes on in the next piece, so that piece does not begin a line.
  bool complete;
};

// Feeds the pieces; the index of the piece that ended the data (-1: none)
// and the texts handed out before it.
int EndAt(const std::vector<Piece>& pieces, std::vector<std::string>* texts = nullptr) {
  // One scanner takes all the pieces, since whether a dot ends the data depends on how the piece
  // before it ended.
  ZRSmtpDataScanner scanner;
  scanner.Begin();
  for (size_t i = 0; i < pieces.size(); ++i) {
    ZRSmtpDataScanner::Piece p = scanner.Take(pieces[i].bytes, pieces[i].complete);
    // Returns before storing, so the terminating dot never appears among the texts.
    if (p.end) return int(i);
    if (texts) texts->emplace_back(p.text);
  }
  return -1;
}

}  // namespace

TEST(ZRSmtpDataScanner, EndsOnlyAtDotCrLfAfterCrLf) {
  // The start of the data counts as following a CR LF.
  EXPECT_EQ(EndAt({{".\r\n", true}}), 0) << "an empty message";
  EXPECT_EQ(EndAt({{"a\r\n", true}, {".\r\n", true}}), 1);
  EXPECT_EQ(EndAt({{"a\n", true}, {".\n", true}, {".\r\n", true}}), -1) << "after a bare LF";
  // The dot at index 1 follows a bare LF and is text; "b" ends in CR LF, so the dot at index 3
  // ends the data.
  EXPECT_EQ(EndAt({{"a\n", true}, {".\r\n", true}, {"b\r\n", true}, {".\r\n", true}}), 3);
  EXPECT_EQ(EndAt({{std::string(10, 'a'), false}, {".\r\n", true}}), -1) << "the tail of a longer line";
  EXPECT_EQ(EndAt({{"a\r", false}, {"\n", true}, {".\r\n", true}}), 2) << "CR and LF in two pieces";
  EXPECT_EQ(EndAt({{". \r\n", true}, {"..\r\n", true}, {".x\r\n", true}}), -1);
  std::vector<std::string> texts;
  // A leading dot is removed only at a line's start: "..\r\n" gives ".", but ".d" continues "abc"
  // and keeps its dot. The last two dots stay as text, one ending in a bare LF and the other
  // following it.
  EndAt({{"..\r\n", true}, {".x\r\n", true}, {"abc", false}, {".d\r\n", true}, {".\n", true}, {".\r\n", true}}, &texts);
  EXPECT_EQ(texts, (std::vector<std::string>{".", "x", "abc", ".d", ".", "."}));
}

// An address without "@" passes. Otherwise the domain must have no empty label, slash, backslash
// or blank, and a bracketed IPv4 address needs four parts in range.
TEST(ZRThreadSmtpRecipients, DomainsThatMayNameAFolder) {
  const struct {
    const char* address;
    bool ok;
  } cases[] = {
      {"alice@local.test", true}, {"postmaster", true},        {"a@[192.0.2.1]", true},
      {"a@x-y.example", true},    {"a@bad..domain", false},   {"a@x/../y", false},
      {"a@.lead", false},         {"a@trail.", false},        {"a@-x.test", false},
      {"a@[300.1.1.1]", false},   {"a@[1.2.3]", false},       {"a@", false},
      {"a@x\\y", false},          {"a@x y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ZRThreadSmtp::IsAcceptableRecipient(c.address), c.ok) << c.address;
}
