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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

ZRPop3Verb ZRPop3Command::Verb() const { return row ? row->verb : ZRPop3Verb::Unknown; }

const ZRPop3CommandRow* ZRPop3Commands(size_t* count) {
  if (count) *count = std::size(kRows);
  return kRows;
}

ZRPop3Command ZRParsePop3Command(std::string_view line) {
  ZRPop3Command command;
  for (char c : line) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return command;
  }
  for (const ZRPop3CommandRow& row : kRows) {
    std::string_view word(row.word);
    if (line.size() < word.size() || strncasecmp(line.data(), word.data(), word.size()) != 0) continue;
    std::string_view argument = line.substr(word.size());
    while (!argument.empty() && IsBlank(argument.front())) argument.remove_prefix(1);
    command.row = &row;
    command.argument = argument;
    return command;
  }
  return command;
}

int64_t ZRPop3Number(std::string_view text, std::string_view* rest) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  int64_t value = 0;
  size_t i = 0;
  bool tooLarge = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > kZRPop3MaxNumber) {
      tooLarge = true;
      continue;
    }
    value = value * 10 + (text[i] - '0');
  }
  if (rest) *rest = text.substr(i);
  if (tooLarge || value > kZRPop3MaxNumber) return 0;
  return value;
}
