// The NNTP command table (see ZRNewsCommand.h).
#include "ZRNewsCommand.h"

#include <strings.h>

namespace {

using V = ZRNewsVerb;

// The order matters: the first keyword the line begins with wins.
constexpr ZRNewsCommandRow kCommands[] = {
    {"AUTHINFO SIMPLE", V::kAuthInfoSimple, true},
    {"AUTHINFO USER", V::kAuthInfoUser, true},
    {"AUTHINFO PASS", V::kAuthInfoPass, true},
    {"LISTGROUP", V::kListGroup, false},
    {"LIST", V::kList, false},
    {"IHAVE", V::kIHave, false},
    {"LAST", V::kLast, false},
    {"NEWGROUPS", V::kNewGroups, false},
    {"NEWNEWS", V::kNewNews, false},
    {"NEXT", V::kNext, false},
    {"SLAVE", V::kSlave, false},
    {"GROUP", V::kGroup, false},
    {"XOVER", V::kXover, false},
    {"XHDR", V::kXhdr, false},
    {"ARTICLE", V::kArticle, false},
    {"BODY", V::kBody, false},
    {"HEAD", V::kHead, false},
    {"STAT", V::kStat, false},
    {"HELP", V::kHelp, false},
    {"POST", V::kPost, false},
    {"MODE READER", V::kModeReader, false},
    {"CAPABILITIES", V::kCapabilities, false},
    {"STARTTLS", V::kStartTls, false},
    {"DATE", V::kDate, false},
    {"OVER", V::kOver, false},
    {"HDR", V::kHdr, false},
};

// The length test comes first because a string_view need not end in a NUL: strncasecmp then
// compares only bytes inside the line.
bool StartsWith(std::string_view line, std::string_view word) {
  return line.size() >= word.size() && strncasecmp(line.data(), word.data(), word.size()) == 0;
}

}  // namespace

// Tries the rows in order and cuts the argument by the keyword's length, not at a word boundary.
// For "group  misc.test" the GROUP row matches, 5 characters are dropped, 2 blanks are skipped and
// the argument is "misc.test".
ZRNewsCommand ZRParseNewsCommand(std::string_view line) {
  ZRNewsCommand command;
  for (const ZRNewsCommandRow& row : kCommands) {
    std::string_view keyword(row.keyword);
    if (!StartsWith(line, keyword)) continue;
    // Points into the constant table, so it stays valid after the return, unlike the argument,
    // which lives only as long as the caller's line.
    command.row = &row;
    command.verb = row.verb;
    std::string_view rest = line.substr(keyword.size());
    size_t skip = 0;
    while (skip < rest.size() && (rest[skip] == ' ' || rest[skip] == '\t')) ++skip;
    // With nothing but blanks left, skip equals rest.size() and substr gives an empty view.
    command.argument = rest.substr(skip);
    return command;
  }
  // QUIT has no row, so row stays null and only the verb tells it from an unknown line.
  if (StartsWith(line, "QUIT")) command.verb = ZRNewsVerb::kQuit;
  return command;
}
