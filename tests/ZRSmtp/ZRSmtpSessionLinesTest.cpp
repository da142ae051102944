// How the SMTP session reads lines: the command words in their matching
// order, and where the message text ends (the smuggling cases).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRSmtpCommand.h"
#include "ZRThreadSmtp.h"

TEST(ZRSmtpCommand, PrefixesInOrder) {
  const struct {
    const char* line;
    ZRSmtpVerb verb;
  } cases[] = {
      {"helo x", ZRSmtpVerb::Helo},        {"HELOX", ZRSmtpVerb::Helo},
      {"EHLO a", ZRSmtpVerb::Ehlo},        {"auth login", ZRSmtpVerb::Auth},
      {"HELP", ZRSmtpVerb::Help},          {"xipa", ZRSmtpVerb::Private},
      {"XIPA QUIT", ZRSmtpVerb::Private},  {"mail from:<a@b>", ZRSmtpVerb::Mail},
      {"MAIL FROM :x", ZRSmtpVerb::Unknown}, {"SEND FROM:x", ZRSmtpVerb::Send},
      {"SAML FROM:x", ZRSmtpVerb::Saml},   {"SOML FROM:x", ZRSmtpVerb::Soml},
      {"RCPT TO:<x>", ZRSmtpVerb::Rcpt},   {"RCPT TO <x>", ZRSmtpVerb::Unknown},
      {"RSET", ZRSmtpVerb::Rset},          {"noop", ZRSmtpVerb::Noop},
      {"TURN", ZRSmtpVerb::Turn},          {"VRFY x", ZRSmtpVerb::Vrfy},
      {"EXPN x", ZRSmtpVerb::Expn},        {"STARTTLS", ZRSmtpVerb::StartTls},
      {"DATA", ZRSmtpVerb::Data},          {"quit now", ZRSmtpVerb::Quit},
      {"QUI", ZRSmtpVerb::Unknown},        {"", ZRSmtpVerb::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(ZRMatchSmtpCommand(c.line, "XIPA").verb, c.verb) << c.line;
  EXPECT_EQ(ZRMatchSmtpCommand("XIPA", "").verb, ZRSmtpVerb::Unknown);
  EXPECT_EQ(ZRMatchSmtpCommand("mail from:<a>", "XIPA").argument, 10u);
}

namespace {

struct Piece {
  std::string bytes;
  bool complete;
};

// Feeds the pieces; the index of the piece that ended the data (-1: none)
// and the texts handed out before it.
int EndAt(const std::vector<Piece>& pieces, std::vector<std::string>* texts = nullptr) {
  ZRSmtpDataScanner scanner;
  scanner.Begin();
  for (size_t i = 0; i < pieces.size(); ++i) {
    ZRSmtpDataScanner::Piece p = scanner.Take(pieces[i].bytes, pieces[i].complete);
    if (p.end) return int(i);
    if (texts) texts->emplace_back(p.text);
  }
  return -1;
}

}  // namespace

TEST(ZRSmtpDataScanner, EndsOnlyAtDotCrLfAfterCrLf) {
  EXPECT_EQ(EndAt({{".\r\n", true}}), 0) << "an empty message";
  EXPECT_EQ(EndAt({{"a\r\n", true}, {".\r\n", true}}), 1);
  EXPECT_EQ(EndAt({{"a\n", true}, {".\n", true}, {".\r\n", true}}), -1) << "after a bare LF";
  EXPECT_EQ(EndAt({{"a\n", true}, {".\r\n", true}, {"b\r\n", true}, {".\r\n", true}}), 3);
  EXPECT_EQ(EndAt({{std::string(10, 'a'), false}, {".\r\n", true}}), -1) << "the tail of a longer line";
  EXPECT_EQ(EndAt({{"a\r", false}, {"\n", true}, {".\r\n", true}}), 2) << "CR and LF in two pieces";
  EXPECT_EQ(EndAt({{". \r\n", true}, {"..\r\n", true}, {".x\r\n", true}}), -1);
  std::vector<std::string> texts;
  EndAt({{"..\r\n", true}, {".x\r\n", true}, {"abc", false}, {".d\r\n", true}, {".\n", true}, {".\r\n", true}}, &texts);
  EXPECT_EQ(texts, (std::vector<std::string>{".", "x", "abc", ".d", ".", "."}));
}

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
