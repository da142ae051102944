// ZRStagedMessage: a message written into a mailbox folder piece by piece
// (an IMAP APPEND literal as it arrives) and entered whole, or not at all.
//
// Open creates a hidden dot-name in the staging folder exclusively (no
// listing, no reader and no stage takes it for a message); Write appends
// bytes; Commit syncs the bytes, sets the modification time (the message's
// INTERNALDATE) and enters the file into a folder on the same file system
// (the staging folder itself, or one below the same mailbox) through the
// store's entry step, which gives it a fresh number, renames it into view
// and syncs the folder, so a success means the message is on stable
// storage. Until Commit succeeds
// the file is the object's: Discard, a failed Commit and the destructor
// remove it, so a dropped upload leaves nothing behind.
//
// ZRCopyMessages copies message files into a folder all or nothing: every
// copy is written and synced under a dot-name first; only when all exist
// are they entered, in order; a failure at any step removes every copy
// made (entered ones included) and reports false.
//
// One thread per object. Failures: false, errno as the system left it
// (Commit says again why an earlier Open or Write failed, so a full disk
// is told as ENOSPC); nothing logs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class ZRMailStore;

class ZRStagedMessage {
 public:
  explicit ZRStagedMessage(std::string folder);
  ~ZRStagedMessage();
  ZRStagedMessage(const ZRStagedMessage&) = delete;
  ZRStagedMessage& operator=(const ZRStagedMessage&) = delete;

  bool Open();
  [[nodiscard]] bool Write(const void* data, size_t size);
  uint64_t Size() const { return m_Size; }
  const std::string& Path() const { return m_Path; }
  // type: "in" or "in_" and flag letters; mtime below 0 keeps the present
  // time. target receives the entered path.
  [[nodiscard]] bool Commit(ZRMailStore& store, const std::string& folder, const std::string& type, int64_t mtime,
              std::string* target);
  void Discard();

 private:
  std::string m_Folder;
  std::string m_Path;
  FILE* m_pStream = nullptr;
  uint64_t m_Size = 0;
  bool m_bFailed = false;
  int m_iError = 0;  // errno of the write that failed
};

struct ZRMessageCopy {
  std::string source;  // path of the message file
  std::string type;    // the copy's type ("in_s"...)
  int64_t mtime = -1;  // the copy's modification time; below 0: the source's
};

// targets (optional) receives the entered paths in order.
[[nodiscard]] bool ZRCopyMessages(ZRMailStore& store, const std::vector<ZRMessageCopy>& copies, const std::string& folder,
                    std::vector<std::string>* targets);
