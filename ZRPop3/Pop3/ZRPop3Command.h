// ZRPop3Command: the POP3 command table as data, and the parser of one
// command line from the client.
//
// A line is matched against the table in order by prefix, without case
// (so "user bob" and "USERX bob" are both USER, as the session has always
// taken them). The argument is the text after the command word with the
// leading blanks and tabs removed. A line holding a NUL or another control
// character (a tab aside) is no command.
//
// Numbers (ZRPop3Number) are decimal digits after blanks; none, other text
// or a value above kMaxNumber read as 0, so they never name a message.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

enum class ZRPop3Verb { Unknown, Auth, Capa, Apop, Stls, User, Pass, Noop, Dele, List, Stat, Retr, Xsender, Rset,
                        Top, Uidl, Quit };

struct ZRPop3CommandRow {
  const char* word;
  ZRPop3Verb verb;
  bool beforeLogin;  // allowed before a login
  bool counted;      // a login command: the failed-login limit applies after it
};

struct ZRPop3Command {
  const ZRPop3CommandRow* row = nullptr;  // null: no command
  std::string_view argument;
  ZRPop3Verb Verb() const;
};

// The rows in the order lines are matched.
const ZRPop3CommandRow* ZRPop3Commands(size_t* count);

ZRPop3Command ZRParsePop3Command(std::string_view line);

inline constexpr int64_t kZRPop3MaxNumber = 999999999;

// The number at the start of text (after blanks); rest receives the text
// after its digits (and blanks are not skipped there).
int64_t ZRPop3Number(std::string_view text, std::string_view* rest = nullptr);
