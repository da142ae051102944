// ZRPop3Maildrop: the maildrop of one POP3 session (RFC 1939) over the
// mailbox store (ZRMailStore).
//
// Open takes a snapshot of the INBOX at login: its messages sorted by UID
// (the order of arrival), numbered from 1; with a limit above 0 only
// the first that many exist for the session. The numbers never change
// during the session. A message is found again by its stem when it is used
// (PathOf), so a message whose flags another session changed (a rename) is
// still served, and one that is gone is reported as gone.
//
// Sizes (STAT, LIST, the RETR line) are the octets RETR sends for the
// message before its terminator and byte-stuffing (ZRWireText: the file's
// bytes with each bare LF as CR LF), learnt at the first command that
// needs them through the folder's kept facts (ZRGatherFacts: once per
// message, kept across sessions and restarts in the facts file, read over
// the cores the first time). The session holds the folder while the
// maildrop is open, as an IMAP session holds its selected one.
//
// DELE marks a message in the session only (Delete): it then does not
// exist for the session's commands, and STAT and LIST leave it out. RSET
// forgets the marks. Commit, at QUIT, moves the marked messages into the
// Pop3Done folder, under their name ("Archive Mails" on; a ".read" ending
// dropped) or with ".read" appended (off); a name already taken there gets
// a unique one (ZRMailStore::RemoveToDone). A message whose move fails
// stays in the INBOX and Commit says so. A session that ends without
// Commit changes nothing.
//
// Mailbox names that come from outside (a login without a row) pass
// IsOutsideMailboxName first.
//
// One object per session; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZRFolderState.h"
#include "ZRMailStore.h"

class ZRPop3Maildrop {
 public:
  // One message of the snapshot.
  struct Entry {
    ZRMailStore::Message message;
    bool deleted = false;
  };

  // The snapshot of inbox; false when it cannot be listed (the maildrop
  // is then empty, and still open).
  bool Open(const std::string& inbox, int32_t limit);
  void Close();
  bool IsOpen() const { return m_bOpen; }
  const std::string& Folder() const { return m_Folder; }

  // Learns the sizes of the snapshot's messages (see above) once; the
  // size commands call it before they answer.
  void Sized();
  // The size of message n: from Sized when it ran, else learnt for this
  // message alone (a RETR before any STAT or LIST); 0 when it is gone.
  uint64_t SizeOf(int64_t n);
  // Messages not marked, and the sum of their sizes (after Sized).
  int Count() const;
  // Whether a message is marked deleted (a QUIT would remove it).
  bool HasDeleted() const;
  int64_t TotalSize() const;
  // All numbers of the snapshot, marked ones included.
  size_t Slots() const { return m_Entries.size(); }
  // Message n (from 1) when it exists and is not marked; else null.
  const ZRMailStore::Message* Get(int64_t n) const;
  // Marks message n; false when there is no such unmarked message.
  bool Delete(int64_t n);
  // Forgets every mark.
  void Reset();
  // The path message n has now ("" when it is gone or does not exist);
  // search skips the snapshot's name (a file that vanished between a
  // look-up and its open was renamed or removed meanwhile).
  std::string PathOf(int64_t n, bool search = false);
  // Moves the marked messages into doneFolder (see above). failed receives
  // the number that stayed; false when any did.
  [[nodiscard]] bool Commit(const std::string& doneFolder, bool archive, int* failed = nullptr);

  // One path component of [A-Za-z0-9._@+-], not starting with '.', and none
  // of the store's reserved names (the news folder, Pop3Done and the
  // special mailboxes), compared without case.
  static bool IsOutsideMailboxName(std::string_view name, std::string_view newsFolder);

 private:
  // Learns the sizes of the entries [begin, end).
  void Size(size_t begin, size_t end);
  // The present path of entry i found by its stem ("" when it is gone).
  std::string FindAgain(size_t i);

  std::string m_Folder;
  std::vector<Entry> m_Entries;
  bool m_bOpen = false;
  bool m_bSized = false;
  ZRFolderState::Hold m_Hold;
};
