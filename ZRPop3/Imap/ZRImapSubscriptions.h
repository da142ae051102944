// ZRImapSubscriptions: the mailbox names a user subscribed to (IMAP
// SUBSCRIBE, UNSUBSCRIBE and LSUB, RFC 3501 6.3.6, 6.3.7 and 6.3.9), kept
// per user in the dot-file ".zrsubscriptions" of the mailbox folder, one
// decoded (UTF-8) name a line, "/" between levels. A dot-name is never a
// folder or a message of the store.
//
// Names are kept as the client gave them (INBOX in capitals); they need not
// name an existing mailbox, and deleting or renaming a mailbox leaves them
// (RFC 3501: the server never removes a subscription by itself). Names
// compare without ASCII case, as the store resolves folders.
//
// Lsub answers LSUB: the subscribed names that match the pattern, and for a
// pattern level ending in '%', the unsubscribed parents of deeper
// subscribed names at that level, marked \Noselect (RFC 3501 6.3.9).
//
// Change reads and writes the file in one turn among its writers (in any
// process: ZRPlatform's ReplaceFile), so two sessions never lose each
// other's change. Thread-safe; failures are results.
#pragma once

#include <string>
#include <vector>

class ZRImapSubscriptions {
 public:
  static constexpr const char* kFile = ".zrsubscriptions";

  struct Line {
    std::string name;  // decoded
    bool noSelect = false;
  };

  // The subscribed names of a mailbox folder (none when there is no file).
  static std::vector<std::string> Load(const std::string& mailboxDir);
  // Adds (subscribe) or removes a name; true when the file holds the wanted
  // state afterwards.
  static bool Change(const std::string& mailboxDir, const std::string& name, bool subscribe);
  // The LSUB lines for a decoded pattern ('*' and '%' wildcards), given
  // the subscribed names; sorted, each name once.
  static std::vector<Line> Lsub(const std::vector<std::string>& subscribed, const std::string& pattern);
  // The LIST wildcard match: '*' matches anything, '%' anything but "/";
  // ASCII letters compare without case.
  static bool Matches(const char* pattern, const char* name);
};
