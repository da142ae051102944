// ZRPop3Command: the POP3 command table as data, and the parser of one
// command line from the client.
//
// A line is matched against the table in order by prefix, without case
// (so "user bob" and "USERX bob" are both USER, as the session has always
// taken them). The argument is the text after the command word with the
// leading blanks and tabs removed. A line holding a NUL or another control
// character (a tab aside) is no command.
//
// Numbers (ZRPop3Numbers): the arguments of STAT's neighbours (a message
// number, TOP's line count) are whole decimal numbers, blanks between them
// and at the end; a sign, other text, a missing or an extra number, or a
// value above kZRPop3MaxNumber makes the argument malformed (RFC 1939:
// the client gets -ERR, never an answer for another number).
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

// Exactly count whole numbers in argument into out[0..count); false when
// the argument is anything else.
bool ZRPop3Numbers(std::string_view argument, int64_t* out, size_t count);
