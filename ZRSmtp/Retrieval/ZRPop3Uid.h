// ZRPop3Uid: the UID list of one remote account, kept per local mailbox,
// POP3 host and user in <Pop3 Retriever Directory>/<mailbox>/
// POP3UIDL_<host>_<user>.txt: a table file (data set "Pop3 Uid") of three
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
// again.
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

  // The list file of an account (host and user as one file-name part each).
  static std::string FilePath(const std::string& retrieverDirectory, const std::string& mailbox,
                              const std::string& host, const std::string& user);

  // Reads the file's rows (a missing file gives none; true). False when the
  // file exists but cannot be read.
  bool ReadList(const std::string& path, std::vector<Row>* rows);
  // The file's text for the rows.
  static std::string FormatList(const std::vector<Row>& rows);
  // Writes the rows through a temporary name, synced, renamed into place.
  bool WriteList(const std::string& path, const std::vector<Row>& rows);

  // The done marks of the previous list's ids, copied into the new rows.
  static void Adopt(const std::vector<Row>& previous, std::vector<Row>* current);
  // The row of message number, or null.
  static Row* Find(std::vector<Row>* rows, int32_t number);
  // Whether a listed message counts as collected: its mark is "1" or empty.
  static bool IsDone(const Row& row) { return row.done.empty() || row.done == "1"; }
};
