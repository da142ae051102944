// The POP3 command line: verbs by prefix without case, arguments, lines
// that are no command, and whole-number arguments.
#include <gtest/gtest.h>

#include <string>

#include "ZRPop3Command.h"

namespace {

TEST(ZRPop3Command, LinesMatchTheTableByPrefixWithoutCase) {
  struct Case {
    std::string line;
    ZRPop3Verb verb;
    std::string argument;
  };
  const Case cases[] = {
      {"user bob", ZRPop3Verb::User, "bob"},
      {"USERX bob", ZRPop3Verb::User, "X bob"},
      {"PASS \t a b ", ZRPop3Verb::Pass, "a b "},
      {"top 1 10", ZRPop3Verb::Top, "1 10"},
      {"XSENDER 1", ZRPop3Verb::Xsender, "1"},
      {"quit", ZRPop3Verb::Quit, ""},
      {"AUTH PLAIN AGJvYgBwdw==", ZRPop3Verb::Auth, "PLAIN AGJvYgBwdw=="},
      {"HELP", ZRPop3Verb::Unknown, ""},
      {"US", ZRPop3Verb::Unknown, ""},
      {std::string("USER b\0b", 8), ZRPop3Verb::Unknown, ""},
      {"USER b\x1b", ZRPop3Verb::Unknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ZRPop3Command command = ZRParsePop3Command(c.line);
    EXPECT_EQ(command.Verb(), c.verb);
    EXPECT_EQ(std::string(command.argument), c.argument);
  }
}

TEST(ZRPop3Command, OnlyTheLoginCommandsAndQuitComeBeforeALogin) {
  size_t count = 0;
  const ZRPop3CommandRow* rows = ZRPop3Commands(&count);
  for (size_t i = 0; i < count; ++i) {
    ZRPop3Verb v = rows[i].verb;
    bool maildrop = v == ZRPop3Verb::Dele || v == ZRPop3Verb::List || v == ZRPop3Verb::Stat ||
                    v == ZRPop3Verb::Retr || v == ZRPop3Verb::Xsender || v == ZRPop3Verb::Rset ||
                    v == ZRPop3Verb::Top || v == ZRPop3Verb::Uidl;
    EXPECT_EQ(rows[i].beforeLogin, !maildrop) << rows[i].word;
  }
}

TEST(ZRPop3Command, ArgumentsAreWholeNumbersInRange) {
  struct Case {
    std::string text;
    size_t count;
    bool ok;
    int64_t first, second;
  };
  const Case cases[] = {
      {"1", 1, true, 1, 0},           {"01 ", 1, true, 1, 0},           {"  42 \t7", 2, true, 42, 7},
      {"999999999", 1, true, 999999999, 0},                             {"1 0", 2, true, 1, 0},
      {"", 1, false, 0, 0},           {"1x", 1, false, 0, 0},           {"x", 1, false, 0, 0},
      {"-1", 1, false, 0, 0},         {"+1", 1, false, 0, 0},           {"1 2", 1, false, 0, 0},
      {"1", 2, false, 0, 0},          {"1 -1", 2, false, 0, 0},         {"1 4294967296", 2, false, 0, 0},
      {"1000000000", 1, false, 0, 0}, {"99999999999999999999999", 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t numbers[2] = {};
    EXPECT_EQ(ZRPop3Numbers(c.text, numbers, c.count), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(numbers[0], c.first);
    if (c.count == 2) {
      EXPECT_EQ(numbers[1], c.second);
    }
  }
}

}  // namespace
