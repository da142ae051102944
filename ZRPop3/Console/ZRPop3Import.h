// ZRPop3Import: the console tools that fill the system from outside data
// while the services may be running.
//
//   ImportUsers      one POP3 account (LocalPop3Users.txt) per line of a
//                    directory-service export that begins "dn: CN=" (any
//                    letter case): the name up to the first comma becomes
//                    login and mailbox. A name already present (ignoring
//                    case) is left alone; a name that breaks the rule of
//                    new mailbox names (ZRLocalUsersPop3::IsNewMailboxName,
//                    as -usersettings applies it: one component of
//                    [A-Za-z0-9._@+-], never the news folder or a reserved
//                    mailbox, at most 128 characters) is refused with an
//                    "E: " line. New accounts get 16 random characters as
//                    password, shown once on out ("Added <name> Password
//                    <password>") after they were saved, and never logged.
//   CreateSmtpUsers  one SMTP address (LocalUsers.txt) per enabled POP3
//                    account: its Mailbox column, with "@" and the domain
//                    appended when it holds no "@"; an address already
//                    present (ignoring case) is left alone.
// The rows of either are one change (ZRTableChange): all saved, or none
// left; a data server that failed is named on err and nothing is added.
//   ImportMessages   copies the files matching a mask from a folder tree
//                    into a mailbox: sub-folders first (each into the
//                    folder of its name below the mailbox argument), then
//                    the folder's files. Each file is written with CR LF
//                    line ends (and without the retired receipt field of
//                    its header, ZRReceiptField.h) under a hidden name and
//                    enters its folder
//                    through ZRMailStore::Enter as "<unique text>.in_" (seen,
//                    no flags), so the numbers of a folder only grow. The
//                    mailbox (the argument's first part; "Imported" when
//                    the argument is empty, a sub-folder's name below an
//                    empty one) must be an account's: mail for a mailbox
//                    no account reads is refused, and a refused argument
//                    reads and writes nothing. Folders whose names begin
//                    with "." are skipped.
//
// Sources from outside are opened only when the name is a regular file
// itself (zr::sys::OpenRegularFile: never through a symbolic link, a FIFO
// or device without waiting on it): the import file of ImportUsers, each
// message file; a linked folder is never walked into (so a link loop
// ends). Each is refused with an "E: " line naming it.
//
// Rows are read through operations the data server serves too (finds into
// a row object, VisitRows). The tables are saved at once (forced) and the
// running services told to reload them; the callers bound every wait on
// the data server (ZRDataClient's deadline). Progress lines go to out, "E: "
// lines (each naming what failed and why) to err, all with "\r\n" ends.
// Each tool puts its count (accounts or addresses added, files imported)
// into *count and returns false when anything failed: the file or folder
// unreadable or refused, a name or mailbox refused, a row refused, a table
// not saved, a file not imported (the others still are). Settings and
// tables must have been read (the command line's preparation). One thread.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

class ZRPop3Import {
 public:
  static constexpr int kPasswordLength = 16;
  static constexpr int kMaxDepth = 64;

  static bool ImportUsers(const char* file, FILE* out, int* count = nullptr, FILE* err = stderr);
  static bool CreateSmtpUsers(const char* domain, FILE* out, int* count = nullptr, FILE* err = stderr);
  static bool ImportMessages(const char* mailbox, const char* source, const char* mask, FILE* out,
                             int* count = nullptr, FILE* err = stderr);

  // The account name of one line of an import file ("dn: CN=<name>,...",
  // the prefix in any letter case), or false when the line holds none. The
  // name is not checked here. (Inline, as the parsers of file input are,
  // so their fuzz targets need no program library.)
  static bool AccountName(std::string_view line, std::string* name) {
    constexpr std::string_view kPrefix = "dn: CN=";
    size_t comma = line.find(',');
    if (comma != std::string_view::npos) line = line.substr(0, comma);
    if (line.size() < kPrefix.size()) return false;
    for (size_t i = 0; i < kPrefix.size(); ++i) {
      char a = line[i], b = kPrefix[i];
      if (a >= 'a' && a <= 'z') a = char(a - 'a' + 'A');
      if (b >= 'a' && b <= 'z') b = char(b - 'a' + 'A');
      if (a != b) return false;
    }
    *name = std::string(line.substr(kPrefix.size()));
    return true;
  }
  // A name from outside that may become a mailbox.
  static bool IsImportableName(std::string_view name);
  // A piece of a file with every bare LF turned into CR LF; pendingCr
  // carries whether the previous piece ended with a CR.
  static std::string WithCrLf(std::string_view piece, bool* pendingCr) {
    std::string out;
    out.reserve(piece.size() + piece.size() / 32 + 2);
    for (char c : piece) {
      if (c == '\n' && !*pendingCr) out += '\r';
      out += c;
      *pendingCr = c == '\r';
    }
    return out;
  }
};
