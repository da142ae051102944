// The POP3 command table and its parser (see ZRPop3Command.h).
#include "ZRPop3Command.h"

#include <iterator>
#include <strings.h>

namespace {

// In the order a line is matched.
constexpr ZRPop3CommandRow kRows[] = {
    {"AUTH", ZRPop3Verb::Auth, true, true},      {"CAPA", ZRPop3Verb::Capa, true, false},
    {"APOP", ZRPop3Verb::Apop, true, true},      {"STLS", ZRPop3Verb::Stls, true, false},
    {"USER", ZRPop3Verb::User, true, true},      {"PASS", ZRPop3Verb::Pass, true, true},
    {"NOOP", ZRPop3Verb::Noop, true, false},     {"DELE", ZRPop3Verb::Dele, false, false},
    {"LIST", ZRPop3Verb::List, false, false},    {"STAT", ZRPop3Verb::Stat, false, false},
    {"RETR", ZRPop3Verb::Retr, false, false},    {"XSENDER", ZRPop3Verb::Xsender, false, false},
    {"RSET", ZRPop3Verb::Rset, false, false},    {"TOP", ZRPop3Verb::Top, false, false},
    {"UIDL", ZRPop3Verb::Uidl, false, false},    {"QUIT", ZRPop3Verb::Quit, true, false},
};

// The two characters that separate a command word from its argument and one number from the next;
// a CR or LF is not among them.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// A command without a row reads as Unknown, so callers can switch on the verb without testing row
// first.
ZRPop3Verb ZRPop3Command::Verb() const { return row ? row->verb : ZRPop3Verb::Unknown; }

const ZRPop3CommandRow* ZRPop3Commands(size_t* count) {
  if (count) *count = std::size(kRows);
  return kRows;
}

// The argument returned is a view into line, not a copy, so the caller's buffer must stay
// unchanged while the command is in use. LogClientLine also relies on this to work out offsets in
// the line.
ZRPop3Command ZRParsePop3Command(std::string_view line) {
  ZRPop3Command command;
  for (char c : line) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return command;
  }
  for (const ZRPop3CommandRow& row : kRows) {
    std::string_view word(row.word);
    // The length test comes first because line need not end in a NUL and the compare must not run
    // past it. As the match is by prefix, "USERX bob" gives USER with the argument "X bob".
    if (line.size() < word.size() || strncasecmp(line.data(), word.data(), word.size()) != 0) continue;
    std::string_view argument = line.substr(word.size());
    while (!argument.empty() && IsBlank(argument.front())) argument.remove_prefix(1);
    command.row = &row;
    command.argument = argument;
    return command;
  }
  return command;
}

// The result is all or nothing, but out is filled as the numbers are read: for "5 x" with count 2,
// out[0] is already 5 when false comes back.
bool ZRPop3Numbers(std::string_view argument, int64_t* out, size_t count) {
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    while (at < argument.size() && IsBlank(argument[at])) ++at;
    size_t start = at;
    int64_t value = 0;
    for (; at < argument.size() && argument[at] >= '0' && argument[at] <= '9'; ++at) {
      value = value * 10 + (argument[at] - '0');
      // Testing after each digit keeps value far below the int64_t range: it is at most 999999999
      // before the next multiplication, so the product stays under ten digits and one more.
      if (value > kZRPop3MaxNumber) return false;
    }
    if (at == start) return false;
    // A number ends at a blank or at the end of the line.
    if (at < argument.size() && !IsBlank(argument[at])) return false;
    out[i] = value;
  }
  while (at < argument.size() && IsBlank(argument[at])) ++at;
  return at == argument.size();
}
