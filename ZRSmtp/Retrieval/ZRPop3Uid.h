// ZRPop3Uid: the UID list of one remote account, kept per local mailbox,
// POP3 host, port and user in <Pop3 Retriever Directory>/<mailbox>/
// POP3UIDL_<host>#<port>_<user>.txt: a table file (data set "Pop3 Uid") of three
// columns, "Pop3 Uid Number" (the message's number in the server's listing
// of the session), "Pop3 Uid Reference" (the server's unique id) and
// "Pop3 Uid Done" (1 = collected). It is handled locally, never through
// the data server.
//
// The list is rebuilt from each session's UIDL listing (Adopt copies the
// done marks of the ids already known), so ids that left the server drop
// out. It is written (temporary name, sync, rename) after every collected
// message and at every end of a session, so that the file always covers
// every message already stored: a cut session never collects a stored
// message again, while one whose download did not complete is collected
// again. The folder is synced after each write, so the list on disk names
// a message before the session deletes it on the server.
//
// Two ports of one host are two servers with maildrops and ids of their
// own: one shared list made each port's session drop the other's ids
// (everything kept was collected again) and skip the other's reused ids
// (never collected). The list kept before the port was part of the name,
// POP3UIDL_<host>_<user>.txt, is taken over once, by a rename that never
// replaces, by the one account the worker names for it, so an upgrade
// collects nothing twice. '#' cannot occur in a host name, so no new name
// is ever an old one.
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
  // file-name part each (zrretr::FileNamePart), so the name stays in the
  // mailbox's folder whatever the table holds.
  static std::string FilePath(const std::string& retrieverDirectory, const std::string& mailbox,
                              const std::string& host, int port, const std::string& user);
  // The list file kept for the mailbox, host and user before lists were
  // kept per port.
  static std::string OldFilePath(const std::string& retrieverDirectory, const std::string& mailbox,
                                 const std::string& host, const std::string& user);
  // Renames the old list to path when path does not exist yet, never
  // replacing a file, and syncs the folder. True when there is nothing to
  // take over or it was taken over (*taken says which); false, errno set,
  // when the old list exists but could not be renamed.
  static bool TakeOver(const std::string& oldPath, const std::string& path, bool* taken);

  // Reads the file's rows (a missing file gives none; true). False when the
  // file exists but cannot be read.
  bool ReadList(const std::string& path, std::vector<Row>* rows);
  // The file's text for the rows.
  static std::string FormatList(const std::vector<Row>& rows);
  // Writes the rows through a temporary name, synced, renamed into place,
  // the folder synced.
  bool WriteList(const std::string& path, const std::vector<Row>& rows);

  // The done marks of the previous list's ids, copied into the new rows.
  static void Adopt(const std::vector<Row>& previous, std::vector<Row>* current);
  // The row of message number, or null.
  static Row* Find(std::vector<Row>* rows, int32_t number);
  // Whether a listed message counts as collected: its mark is "1" or empty.
  static bool IsDone(const Row& row) { return row.done.empty() || row.done == "1"; }
};
