// ZRNewsCommand: one NNTP command line matched against the session's
// command table.
//
// The line (its CR LF already removed) is compared without case with the
// start of each keyword, in the table's order; the first keyword it begins
// with names the command, so a longer word that begins with a keyword is
// that command (LISTGROUP is LIST). The argument is what follows the
// keyword's length, blanks and tabs skipped. A line that begins with no
// keyword is unknown; a line beginning with "QUIT" is marked as such.
// LISTGROUP stands before LIST so that it is its own command.
//
// Pure; thread-safe. The argument views into the caller's line.
#pragma once

#include <string_view>

enum class ZRNewsVerb {
  kUnknown,
  kQuit,
  kAuthInfoSimple,
  kAuthInfoUser,
  kAuthInfoPass,
  kList,
  kIHave,
  kLast,
  kNewGroups,
  kNewNews,
  kNext,
  kSlave,
  kGroup,
  kXover,
  kXhdr,
  kArticle,
  kBody,
  kHead,
  kStat,
  kHelp,
  kPost,
  kModeReader,
  kCapabilities,
  kStartTls,
  kListGroup,
  kDate,
  kOver,
  kHdr,
};

struct ZRNewsCommandRow {
  const char* keyword;
  ZRNewsVerb verb;
  bool countsFailures;  // a login command: the failure limit is checked after it
};

struct ZRNewsCommand {
  const ZRNewsCommandRow* row = nullptr;  // null: unknown or QUIT
  ZRNewsVerb verb = ZRNewsVerb::kUnknown;
  std::string_view argument;
};

ZRNewsCommand ZRParseNewsCommand(std::string_view line);
