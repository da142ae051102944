// ZRHttpWebMailPaths: the names web mail takes from a request (folder
// pages, message paths, attachment links, ticked check boxes), checked once
// here so that nothing behind them can leave the user's mailbox.
//
// A folder text ("INBOX\", "INBOX/Sub/", "" for the mailbox itself) is
// split at "/" and "\"; every component must be one safe store name
// (ZRMailStore::IsSafeName: no "..", NUL, control character or leading
// '.') and is resolved without case to the spelling on disk. A message
// text is a folder text whose last component is a message file name
// (ZRMailStore::IsMessageName); the file must exist as a regular file,
// reached without a symbolic link anywhere below the mailbox folder.
// Ticked values of the list form are message file names alone.
//
// Thread-safe (the users table locks itself); nothing logs. Failures are
// false or "".
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Where a page writes its output: false when the write failed (the page
// stops at once).
using ZRHttpWebMailSink = std::function<bool(std::string_view)>;

class ZRHttpWebMailPaths {
 public:
  // True when the user's row marks a read-only account.
  static bool IsReadOnly(const std::string& user);

  // folder: the path on disk; relative: its components joined by "/" with
  // the disk's spelling ("" for the mailbox itself).
  static bool Folder(const std::string& mailboxDir, std::string_view text, std::string* folder,
                     std::string* relative = nullptr);
  // path: the message file; relative: folder components and file name
  // joined by "/".
  static bool Message(const std::string& mailboxDir, std::string_view text, std::string* path,
                      std::string* relative = nullptr);
  static bool IsTickedName(std::string_view value);
};
