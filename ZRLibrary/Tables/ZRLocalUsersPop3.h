// ZRLocalUsersPop3: the configuration table "Local Pop3 Users": the mailbox
// accounts (login name, password, mailbox, flags), and the login checks
// every server of the suite uses. Its columns are declared in the
// catalogue (kZRTableLocalUsersPop3); the password is plain in memory and
// scrambled in the file.
//
// A user's row is found by its login name ignoring case; the checks of one
// mechanism take the first such row. A login name typed with blanks or
// tabs around it is the name without them (LoginName, the table's key
// rule): every sign-in path takes the name so before it checks and logs
// in, and the checks read it so whatever they are given. Disabled 1 (only 1) refuses the
// account in every check. Passwords and digests are compared in constant
// time, never cut to a length, and never reach a log line.
//
// - CheckUserAndPassword: plain login (LOGIN, PLAIN, USER/PASS). Any row of
//   the user that is disabled refuses; any row whose password matches
//   accepts. With the mail-access setting "Active Directory Authentication"
//   on, the directory (ZRDomainAuthenticator) is asked when the table did
//   not accept ("... With Ova" 1) or always ("... With Ova" 0), for a user
//   with an enabled row ("... Restricted" 1) or any user (0). An empty
//   password is refused at once (for a directory it would be an anonymous
//   bind).
// - CheckUserCRAMMD5 (RFC 2195), CalcUserCRAMMD5 (its client side) and
//   CheckUserMD5 (APOP, RFC 1939) compare hexadecimal digests.
// - CheckUserDigestMD5 (RFC 2831): the response's directives, each at most
//   once (a repeated one refuses the response), nonce and realm equal to
//   those of the challenge the caller sent (else an old response would
//   replay); on success the server's rspauth value goes into output and
//   the authenticated user into *user (the session logs in as that name,
//   never as one it read itself).
//
// Missing DIGEST-MD5 directives are logged "LCP: <Name> Not FOUND".
//
// Users another program added: every check for a name this copy of the
// table does not hold first reads the table file again when the file
// changed since this copy last read or wrote it (mtime, size, inode; one
// reload at a time; a missing file is not read), so a user the table
// editor or ZRSmtp -usersettings saved signs in at once, whether or not
// the change event reached this process (its reload waits until no client
// is connected, and a file written by hand sets no event). TakeReloadMark
// tells the login paths that the last check of the thread did so: a
// refusal then may have met a save half done and is not counted towards a
// ban.
//
// Web sessions: the Session ID and Session Time columns (4 and 5) live in
// a program's memory between saves (what a cell holds: ZRWebSession).
// Reload (the change event's, the one for an unknown user, the web host's)
// keeps each session this copy holds when the file's row of that user has
// the same password (a password changed elsewhere ends the session) and
// takes none from the file: there they are another program's, or ended
// here since they were saved. Load itself reads the file as it is.
//
// Data server: while the table lives there (RunsRemotely), each check is
// one call of its slot, answered by the same check on the server's copy
// (ZRTableChecksRemote); a failed call answers as a failed check. The
// DIGEST-MD5 user is then the username of the response the server
// accepted, read with the same parser.
//
// One object per program (ZRTableRegistry, row 22), built on first use.
// Thread-safe: any number of sessions check at once; every check reads
// the rows through single engine operations. Failures: false, never an
// error, for a null argument, an unknown or disabled user or a wrong
// answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ZRAbstractHandler.h"
#include "ZRMailboxLock.h"
#include "ZRTableCatalogue.h"

class ZRLocalUsersPop3 : public ZRAbstractHandler {
 public:
  static constexpr int32_t kRegistryRow = 22;
  static constexpr int32_t kColumnUser = 0;
  static constexpr int32_t kColumnPassword = 1;
  static constexpr int32_t kColumnMailbox = 2;
  static constexpr int32_t kColumnReadOnly = 3;
  // A web session of either web front end: its cell (ZRWebSession: the
  // issuer and a digest of the id, never the id) and the time of its last
  // use. They are this program's memory of its sessions: a reload of the
  // file keeps them, an editor neither shows nor writes them.
  static constexpr int32_t kColumnSessionId = 4;
  static constexpr int32_t kColumnSessionTime = 5;
  static constexpr int32_t kColumnDisabled = 6;
  static constexpr int32_t kColumnUidValidity = 7;

  ZRLocalUsersPop3() : ZRAbstractHandler(kZRTableLocalUsersPop3) {}
  ~ZRLocalUsersPop3() override = default;

  // The rule of a new mailbox name from outside, one for every console
  // tool that makes accounts (-usersettings, -importusers): an account
  // name (ZRMailStore::IsAccountName) no wider than the mailbox columns
  // of the three user tables (MailboxWidth, 128 as declared).
  static bool IsNewMailboxName(std::string_view name, std::string_view newsFolder);
  // The name a login typed means: without the blanks and tabs around it
  // (ZRTableKey::Form).
  static std::string LoginName(std::string_view typed);
  static size_t MailboxWidth();
  // The same rule as every writer of a mailbox name shows it: "" when name
  // is one (the news folder of the mail-access service's settings
  // reserved), else "Mailbox '<name>' Refused: a mailbox is one name of
  // ...". The table engine asks it of every new value of a mailbox column
  // (kTypeMailbox), so the desktop programs, both web editors, the console
  // words, import, administration by mail and the data server refuse alike.
  static std::string MailboxRefusal(std::string_view name);
  // The mailbox a row names: its Mailbox cell, or where that is empty the
  // Username (in its key form) standing in for it. Every login path and
  // the row rule below take it from here.
  static std::string MailboxOf(std::string_view mailboxCell, std::string_view user);
  // The mailbox a login opens (POP3, IMAP, web mail): MailboxOf, where a
  // Username that stands in for it must be an account name
  // (ZRMailStore::IsAccountName: a row the file held from before the row
  // rule, or a login without a row, opens no reserved folder); "" for none.
  static std::string LoginMailbox(std::string_view mailboxCell, std::string_view user);
  // The mailbox folder a login opens below mailRoot (made when missing):
  // the user's row read into row (*found) from the table as its file is
  // now (read again when another program saved it since), its LoginMailbox
  // made while the name is held against a rename or delete of the
  // user-settings tool (ZRMailboxLock), so a login never makes a folder
  // under a name that is going or gone. "" when the row names no usable
  // mailbox or the folder cannot be made, and (*busy) while a change holds
  // the name. session (optional) receives the mailbox name and the count
  // the row was read under, which the session holds its commands by.
  std::string LoginFolder(ZRGenericHandlerContext* context, const std::string& user, const std::string& mailRoot,
                          ZRGenericItem* row, bool* found, bool* busy, ZRMailboxLock::Session* session = nullptr);
  // The row rule: where the Mailbox cell is empty, the Username is the
  // mailbox's folder and is held to the mailbox-name rule, so a user named
  // "SPAM", "Pop3Done" or "../x" needs a Mailbox of its own.
  std::string RowFault(const CellText& cell) const override;
  // Load, with the session columns of every user who had one carried over
  // by Username unless the file's row has another password, and no other
  // session cell of the file (the data server's copy is the only one:
  // there plain Load).
  bool Reload(ZRGenericHandlerContext* context) override;
  bool IsSessionColumn(int32_t column) const override {
    return column == kColumnSessionId || column == kColumnSessionTime;
  }
  // Reads the table file again (Reload) when user is no row of this copy
  // and the file changed since it was last read or written here; true when
  // it did. Nothing while the table lives in the data server (its checks
  // do it on its own copy).
  bool ReloadForUnknownUser(ZRGenericHandlerContext* context, const char* user);
  // The same for any user: before a web session is honoured, so a
  // password another program changed ends the session it opened.
  bool ReloadIfChanged(ZRGenericHandlerContext* context);
  // Whether the last check on this thread read the table again first; the
  // mark is cleared.
  static bool TakeReloadMark();

  bool CheckUserAndPassword(ZRGenericHandlerContext* context, const char* user, const char* password);
  // digest: the client's hexadecimal answer to challenge.
  bool CheckUserCRAMMD5(ZRGenericHandlerContext* context, const char* user, const char* challenge,
                        const char* digest);
  // hex(HMAC-MD5(password, challenge)) into output (at most capacity-1
  // characters); the table is not read.
  bool CalcUserCRAMMD5(ZRGenericHandlerContext* context, const char* user, const char* password,
                       const char* challenge, char* output, size_t capacity);
  // timestamp: the greeting's time stamp; digest: the APOP answer.
  bool CheckUserMD5(ZRGenericHandlerContext* context, const char* user, const char* timestamp, const char* digest);
  // challenge: the directives the server sent; response: the client's.
  // output (zeroed first) receives the rspauth value on success; user
  // (when given) the username the response authenticated.
  bool CheckUserDigestMD5(ZRGenericHandlerContext* context, const char* challenge, const char* response,
                          char* output, size_t capacity, std::string* user = nullptr);
  // The password of the user's first row when it is enabled (NTLM computes
  // its proof from it); a check like the others, with their reload.
  bool PasswordOf(ZRGenericHandlerContext* context, const char* user, std::string* password);

  // True when the domain's directory accepts the credentials (through the
  // authenticator in force; a name with control characters or an empty
  // password never reaches it).
  static bool ZRCheckDomainCredentials(const char* user, const char* domain, const char* password,
                                       const char* controller, const char* dnsDomain);

 private:
  // The first row of the user into row; false when there is none or it is
  // disabled.
  bool FindEnabled(ZRGenericHandlerContext* context, const char* user, ZRGenericItem* row);
  // The start of every local check: the mark cleared, then the reload for
  // an unknown user.
  void BeforeCheck(ZRGenericHandlerContext* context, const char* user);
  // Reload when the file is there and changed since this copy read or
  // wrote it (one at a time), logging line; true when it did.
  bool ReloadChanged(ZRGenericHandlerContext* context, const char* line);

  struct KeptSession;

  std::mutex m_ReloadLock;
};
