// Reading IMAP commands: tags, strings, literals and their bounds, lists,
// and message sets.
#include <gtest/gtest.h>

#include <string>

#include "ZRImapCommand.h"
#include "ZRImapStringInput.h"

namespace {

// The command read from text, as "TAG NAME|arg|arg" (lists in parentheses,
// literals marked {}), or "BAD:<error>", "EMPTY", "LONG", "CLOSED".
std::string Shape(const ZRImapArg& a) {
  if (a.kind == ZRImapArg::Kind::kList) {
    std::string s = "(";
    for (size_t i = 0; i < a.list.size(); ++i) s += (i ? " " : "") + Shape(a.list[i]);
    return s + ")";
  }
  if (a.kind == ZRImapArg::Kind::kString) return (a.literal ? "{" : "\"") + a.text + (a.literal ? "}" : "\"");
  return a.text;
}

std::string Read(const std::string& text, int* continues = nullptr) {
  ZRImapStringInput input(text);
  ZRImapCommand command;
  std::string error;
  ZRImapRead r = ZRImapReader::Read(input, &command, &error);
  if (continues) *continues = input.Continues();
  switch (r) {
    case ZRImapRead::kBad: return "BAD";
    case ZRImapRead::kEmpty: return "EMPTY";
    case ZRImapRead::kTooLong: return "LONG";
    case ZRImapRead::kClosed: return "CLOSED";
    case ZRImapRead::kBadClose: return "BADCLOSE";
    case ZRImapRead::kOk: break;
  }
  std::string s = command.tag + " " + command.name;
  for (const ZRImapArg& a : command.args) s += "|" + Shape(a);
  return s;
}

// Every command of a client's stream, as Read shows each, up to the end
// (a BADCLOSE ends it: the session closes there).
std::string ReadAll(const std::string& text, size_t skipLimit = SIZE_MAX) {
  ZRImapStringInput input(text);
  input.SetSkipLimit(skipLimit);
  std::string all;
  for (;;) {
    ZRImapCommand command;
    ZRImapRead r = ZRImapReader::Read(input, &command, nullptr);
    if (r == ZRImapRead::kClosed) return all;
    std::string shown = r == ZRImapRead::kOk ? command.tag + " " + command.name
                        : r == ZRImapRead::kBad ? "BAD"
                        : r == ZRImapRead::kTooLong ? "LONG"
                        : r == ZRImapRead::kEmpty ? "EMPTY"
                                                  : "BADCLOSE";
    all += (all.empty() ? "" : ", ") + shown;
    if (r == ZRImapRead::kBadClose) return all;
  }
}

TEST(ZRImapCommand, LinesBecomeTagNameAndArguments) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a1 capability\r\n", "a1 CAPABILITY"},
      {"a2 LOGIN bob \"p\\\"w\\\\ d\"\r\n", "a2 LOGIN|bob|\"p\"w\\ d\""},
      {"a3 uid fetch 1:* (FLAGS BODY[HEADER.FIELDS (DATE FROM)])\r\n",
       "a3 UID FETCH|1:*|(FLAGS BODY[HEADER.FIELDS (DATE FROM)])"},
      {"a4 LIST \"\" *\r\n", "a4 LIST|\"\"|*"},
      {"a5 STORE 1 +FLAGS (\\Seen \\Deleted)\n", "a5 STORE|1|+FLAGS|(\\Seen \\Deleted)"},
      {"a6 STATUS x (MESSAGES (UIDNEXT))\r\n", "a6 STATUS|x|(MESSAGES (UIDNEXT))"},
      {"\r\n", "EMPTY"},
      {"", "CLOSED"},
      // A line without a blank is no command; refused: a '+' tag, a tag too long, no command, a blank
      // too many, an open quote or list, a bad escape, 8-bit text quoted.
      {"NOOP\r\n", "EMPTY"},
      {"+ NOOP\r\n", "BAD"},
      {std::string(65, 't') + " NOOP\r\n", "BAD"},
      {"a \r\n", "BAD"},
      {"a  NOOP\r\n", "BAD"},
      {"a NOOP \r\n", "BAD"},
      {"a LOGIN \"bob pw\r\n", "BAD"},
      {"a STATUS x (MESSAGES\r\n", "BAD"},
      {"a LOGIN \"b\\ob\" x\r\n", "BAD"},
      {"a LOGIN \"b\xC3\xA9\" x\r\n", "BAD"},
      // Controls other than CR and LF are quoted text, as a literal takes them.
      {"a LOGIN \"b\tob\" \"\x01\x7f\"\r\n", "a LOGIN|\"b\tob\"|\"\x01\x7f\""},
      {"a LOGIN \"b\rob\" x\r\n", "BAD"},
      {"a STATUS x (a)b\r\n", "BAD"},
      {"a FETCH 1 BODY[\r\n", "BAD"},
      {"a UID\r\n", "BAD"},
      // '[' opens a section only after BODY and its kin: elsewhere it is an
      // atom character like any other (RFC 3501 9).
      {"a SELECT !#$&'+,-.0123456789:;<=>?@^_`|[}\r\n", "a SELECT|!#$&'+,-.0123456789:;<=>?@^_`|[}"},
      {"a LIST \"\" x[y\r\n", "a LIST|\"\"|x[y"},
      {"a FETCH 1 (body.peek[1.MIME] BINARY.SIZE[2])\r\n", "a FETCH|1|(body.peek[1.MIME] BINARY.SIZE[2])"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.in), c.out) << c.in;
  std::string deep = "a X " + std::string(17, '(') + std::string(17, ')') + "\r\n";
  EXPECT_EQ(Read(deep), "BAD");
  EXPECT_EQ(Read(std::string(64, 't') + " NOOP\r\n"), std::string(64, 't') + " NOOP");
}

TEST(ZRImapCommand, LiteralsAreCountedInOctetsAndBoundedBeforeTheContinuation) {
  int continues = 0;
  // Exactly n octets, CR LF and quotes inside, then the line goes on.
  EXPECT_EQ(Read("a LOGIN {3}\r\nb\"b {5}\r\np\r\n\\x\r\n", &continues), "a LOGIN|{b\"b}|{p\r\n\\x}");
  EXPECT_EQ(continues, 2);
  EXPECT_EQ(Read("a LOGIN {0}\r\n {2+}\r\npw\r\n", &continues), "a LOGIN|{}|{pw}");
  EXPECT_EQ(continues, 1);  // none for the non-synchronising form
  // Over the bound or absurd: no "+", and the session ends (a client that
  // did not wait would have its octets read as commands); malformed: BAD
  // and no "+" at all.
  for (const char* big : {"a LOGIN {4294967296}\r\n", "a LOGIN {99999999999}\r\n",
                          "a LOGIN {999999999999999999999999999}\r\n", "a LOGIN {32768}\r\n"}) {
    EXPECT_EQ(Read(big, &continues), "BADCLOSE") << big;
    EXPECT_EQ(continues, 0) << big;
  }
  for (const char* bad : {"a LOGIN {}\r\n", "a LOGIN {-1}\r\n", "a LOGIN {3} x\r\n", "a LOGIN {3\r\n"}) {
    EXPECT_EQ(Read(bad, &continues), "BAD") << bad;
    EXPECT_EQ(continues, 0) << bad;
  }
  // The input ends inside the literal.
  EXPECT_EQ(Read("a LOGIN {10}\r\nshort"), "CLOSED");
  // Many literals together may not pass the command bound.
  std::string many = "a X";
  for (int i = 0; i < 3; ++i) many += " {32000}\r\n" + std::string(32000, 'x');
  EXPECT_EQ(Read(many + "\r\n"), "BADCLOSE");
  // APPEND may carry a larger one.
  std::string message(40000, 'm');
  EXPECT_EQ(Read("a APPEND box {40000}\r\n" + message + "\r\n"), "a APPEND|box|{" + message + "}");
  // A NUL in a literal: BAD (a name cut at it would name another one); an
  // APPEND takes its message as it comes, and its handler checks the rest.
  EXPECT_EQ(Read(std::string("a SELECT {15}\r\nINBOX\0../../bob\r\n", 32)), "BAD");
  EXPECT_EQ(Read(std::string("a APPEND box {3}\r\nm\0m\r\n", 23)), std::string("a APPEND|box|{m\0m}", 18));
}

TEST(ZRImapCommand, ARefusedCommandsLiteralIsNeverReadAsCommands) {
  // Octets that would do harm if they ran.
  const std::string evil = "x1 STORE 1:* +FLAGS (\\Deleted)\r\nx2 EXPUNGE\r\n";
  const std::string big = evil + std::string(40000 - evil.size(), 'z');
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      // A non-synchronising literal comes whatever the answer: read past,
      // with the rest of its command, then the next command is read.
      {"over the bound", "a LOGIN {40000+}\r\n" + big + " pw\r\nb NOOP\r\n", "BAD, b NOOP"},
      {"syntax before it", "a LOGIN \"x\xC3\" {44+}\r\n" + evil + "\r\nb NOOP\r\n", "BAD, b NOOP"},
      {"refused on the line after a literal", "a RENAME {4+}\r\nabcd \"x\xC3\" {44+}\r\n" + evil + "\r\nb NOOP\r\n",
       "BAD, b NOOP"},
      {"NUL in a name, then another",
       std::string("a RENAME {3+}\r\na\0b {44+}\r\n", 26) + evil + "\r\nb NOOP\r\n", "BAD, b NOOP"},
      {"literal after literal", "a SEARCH TEXT {40000+}\r\n" + big + " TEXT {44+}\r\n" + evil + "\r\nb NOOP\r\n",
       "BAD, b NOOP"},
      {"too many", "a X" + [] { std::string l; for (int i = 0; i < 17; ++i) l += " {1+}\r\nx"; return l; }() +
                       " {44+}\r\n" + evil + "\r\nb NOOP\r\n",
       "BAD, b NOOP"},
      {"a line too long", "a SEARCH TEXT " + std::string(40000, 'q') + " {44+}\r\n" + evil + "\r\nb NOOP\r\n",
       "LONG, b NOOP"},
      {"no blank on the line", "x{44+}\r\n" + evil + "\r\nb NOOP\r\n", "EMPTY, b NOOP"},
      // A synchronising one refused for a bound outside APPEND ends the
      // session; refused for the syntax before it, the client sends nothing.
      {"sync over the bound", "a SEARCH TEXT {40000}\r\n" + evil, "BADCLOSE"},
      {"sync after bad syntax", "a LOGIN \"x\xC3\" {44}\r\nb NOOP\r\n", "BAD, b NOOP"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAll(c.in), c.out) << c.what;
  // What cannot be read past (the session's bound, or an announced count
  // no line kept) ends the session.
  EXPECT_EQ(ReadAll("a LOGIN {40000+}\r\n" + big + "\r\nb NOOP\r\n", 32768), "BADCLOSE");
  EXPECT_EQ(ReadAll("a SEARCH " + std::string(40000, 'q') + std::string(40, '9') + "+}\r\n" + evil), "BADCLOSE");
  // An APPEND refused for its size before the "+" sends nothing more: the
  // session answers NO [TOOBIG] and goes on.
  ZRImapStringInput append("a APPEND INBOX {50}\r\nb NOOP\r\n");
  ZRImapCommand command;
  EXPECT_EQ(ZRImapReader::Read(append, &command, nullptr, [](std::string_view) { return size_t(10); }),
            ZRImapRead::kBad);
  EXPECT_EQ(ZRImapReader::Read(append, &command, nullptr), ZRImapRead::kOk);
  EXPECT_EQ(command.tag, "b");
}

TEST(ZRImapCommand, OverLongLinesAreRefusedOnceAndTheNextCommandIsRead) {
  std::string text = "a NOOP " + std::string(100000, 'x') + "\r\nb NOOP\r\n";
  ZRImapStringInput input(text);
  ZRImapCommand command;
  EXPECT_EQ(ZRImapReader::Read(input, &command, nullptr), ZRImapRead::kTooLong);
  EXPECT_EQ(command.tag, "a");  // answered with it: the client waits for its tag
  EXPECT_EQ(ZRImapReader::Read(input, &command, nullptr), ZRImapRead::kOk);
  EXPECT_EQ(command.tag, "b");
  // No tag to be read at its start: the answer is untagged.
  ZRImapStringInput untagged("+x " + std::string(40000, 'y') + "\r\n");
  EXPECT_EQ(ZRImapReader::Read(untagged, &command, nullptr), ZRImapRead::kTooLong);
  EXPECT_EQ(command.tag, "");
}

TEST(ZRImapCommand, SequenceSets) {
  ZRImapSet set;
  ASSERT_TRUE(ParseUID("1,3:5,9:7,12:*", &set));
  struct Case {
    uint32_t value;
    bool in;
  };
  for (Case c : {Case{1, true}, {2, false}, {4, true}, {8, true}, {10, false}, {12, true}, {20, true}, {21, false}})
    EXPECT_EQ(CheckUID(set, c.value, 20), c.in) << c.value;
  // "*" is the largest number in use, also when that is below the other end.
  ASSERT_TRUE(ParseUID("5:*", &set));
  EXPECT_TRUE(CheckUID(set, 3, 3));
  EXPECT_FALSE(CheckUID(set, 2, 3));
  // Every 32-bit number but 0 is one (RFC 3501 nz-number); "*" is none of them.
  ASSERT_TRUE(ParseUID("1:4294967295", &set));
  EXPECT_TRUE(CheckUID(set, 4294967295u, 7));
  EXPECT_TRUE(CheckUID(set, 1, 7));
  ASSERT_TRUE(ParseUID("4294967295:*", &set));
  EXPECT_TRUE(CheckUID(set, 8, 7));
  for (const char* bad : {"", "0", "1:0", ",1", "1,", "1::2", "a", "1:2:3", "4294967296", "01", "1 2", "-1"}) {
    EXPECT_FALSE(ParseUID(bad, &set)) << bad;
  }
}

}  // namespace
