// ZRPop3Uid: the UID list of one remote account, kept per local mailbox,
// POP3 host, port and user in <Pop3 Retriever Directory>/<mailbox>/
// POP3UIDL_<host>#<port>#<user>.txt: a table file (data set "Pop3 Uid") of
// three columns, "Pop3 Uid Number" (the message's number in the server's
// listing of the session), "Pop3 Uid Reference" (the server's unique id)
// and "Pop3 Uid Done" (1 = stored here, empty = seen as collected, 0 = not
// yet). It is handled locally, never through the data server.
//
// Names: host (in small letters) and user pass through ListNamePart, which
// is one to one, so two accounts never share a list. Sharing one is how
// mail was lost: with logins "a/b" and "a_b" on one server the second
// found the first's ids marked collected, skipped its own messages and
// deleted them on the server unstored.
//
// The list is rebuilt from each session's UIDL listing (Adopt copies the
// marks of the ids already known), so ids that left the server drop out.
// It is written (temporary name, sync, rename) after every collected
// message and at every end of a session, so that the file always covers
// every message already stored: a cut session never collects a stored
// message again, while one whose download did not complete is collected
// again. The folder is synced after each write, so the list on disk names
// a message before the session deletes it on the server.
//
// Only a mark "1" written by this account's own sessions says that a
// message is stored here; a session deletes on the server only what it
// stored itself or what its list marks so (IsStored).
//
// Lists kept under earlier names: POP3UIDL_<host>_<user>.txt (before the
// port was part of the name) and POP3UIDL_<host>#<port>_<user>.txt (before
// the names were one to one), both through FileNamePart. Each is taken
// over once, by the one account the worker names for it, never over a
// list the account has: its ids keep the message from being collected
// again, but its marks become "seen as collected" (empty), since the
// sessions of another account may have written them; a message is never
// deleted on their word. A new name holds '#' twice with digits between,
// which neither earlier form does for a host name (no '#' in it), so no
// new name is ever an old one.
//
// One object per session; not shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZRAbstractHandler.h"

class ZRPop3Uid : public ZRAbstractHandler {
 public:
  enum Column : int32_t { kNumber = 0, kReference, kDone };

  struct Row {
    int32_t number = 0;
    std::string reference;
    std::string done;
  };

  ZRPop3Uid();
  ~ZRPop3Uid() override;

  // The list file of an account: host (in small letters) and user as one
  // file-name part each (zrretr::ListNamePart), so the name stays in the
  // mailbox's folder whatever the table holds and is the account's alone.
  static std::string FilePath(const std::string& retrieverDirectory, const std::string& mailbox,
                              const std::string& host, int port, const std::string& user);
  // The list file kept per port before names were one to one.
  static std::string PortFilePath(const std::string& retrieverDirectory, const std::string& mailbox,
                                  const std::string& host, int port, const std::string& user);
  // The list file kept for the mailbox, host and user before lists were
  // kept per port.
  static std::string OldFilePath(const std::string& retrieverDirectory, const std::string& mailbox,
                                 const std::string& host, const std::string& user);
  // The folder beside an account's list where a collected message waits,
  // named by its remote id (StoredName), from the moment it is stored until
  // the list records it: "<list name without .txt>.stored". A store
  // repeated after a kill finds the first copy there and stores nothing;
  // the list written afterwards records it, and only then does the message
  // go on to Pop3External.
  static std::string StoredFolder(const std::string& listPath);
  // The stored file's name for a remote id, one to one (ListNamePart and
  // ".in"); "" when it would be longer than a file name may be.
  static std::string StoredName(const std::string& reference);

  // Takes the list at oldPath over as path when path does not exist yet:
  // its rows with every mark "1" made empty are written to path (never
  // replacing a file; synced), then oldPath is removed and the folder
  // synced. True when there is nothing to take over, path exists already,
  // or it was taken over (*taken says which); false, errno set, when the
  // old list could not be read or the new one not written.
  [[nodiscard]] bool TakeOver(const std::string& oldPath, const std::string& path, bool* taken);

  // Reads the file's rows (a missing file gives none; true). False when the
  // file exists but cannot be read.
  bool ReadList(const std::string& path, std::vector<Row>* rows);
  // The file's text for the rows.
  static std::string FormatList(const std::vector<Row>& rows);
  // Writes the rows through a temporary name, synced, renamed into place,
  // the folder synced.
  [[nodiscard]] bool WriteList(const std::string& path, const std::vector<Row>& rows);

  // The done marks of the previous list's ids, copied into the new rows.
  static void Adopt(const std::vector<Row>& previous, std::vector<Row>* current);
  // The row of message number, or null.
  static Row* Find(std::vector<Row>* rows, int32_t number);
  // Whether a listed message counts as collected: its mark is "1" or empty.
  static bool IsDone(const Row& row) { return row.done.empty() || row.done == "1"; }
  // Whether the list says the message is stored here: its mark is "1".
  static bool IsStored(const Row& row) { return row.done == "1"; }
};
