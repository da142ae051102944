// ZRFolderWatch: notice that a folder's entries changed (a file made,
// renamed into or out of it, removed), for a session that waits for mail
// (IMAP IDLE) and must not look at the folder again and again.
//
// One inotify instance serves the whole process (a user may hold only a
// few of them, and one session per client would soon use them up): a
// thread of its own reads its events and wakes every watch of the folder
// through the watch's own event descriptor (Fd), which the waiter polls
// beside its socket (WaitForInputOr, ZRNetSys). Names starting with '.'
// (the store's staged copies and state files) wake nobody. A folder that
// is removed wakes its watches once more; they then hear nothing further.
//
// Open is false when the system offers no notice (no inotify, its limits
// reached): the caller then looks at intervals, as it would without it.
// A watch is one session's: one thread uses it; Open and Close of
// different watches may run on any threads at once. Nothing is logged.
#pragma once

#include <string>

#include "ZRExport.h"

namespace zr::sys {

class ZR_EXPORT FolderWatch {
 public:
  FolderWatch() = default;
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Starts watching folder (a watch open on another folder is closed
  // first); false when no notice can be had (errno set).
  bool Open(const std::string& folder);
  void Close();
  bool IsOpen() const { return m_iEvent >= 0; }
  // Readable once the folder changed; -1 while not open.
  int Fd() const { return m_iEvent; }
  // True when the folder changed since the last call; clears the mark.
  bool TakeChanged();

 private:
  int m_iEvent = -1;
  int m_iWatch = -1;
};

}  // namespace zr::sys
