// Messages staged under dot-names and entered whole (see ZRStagedMessage.h).
#include "ZRFile.h"
#include "ZRStagedMessage.h"

#include <atomic>
#include <cerrno>
#include <unistd.h>

#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRMailStore.h"
#include "ZRRtlFile.h"
#include "ZRSys.h"
#include "ZRTextFile.h"

namespace {

std::string HiddenName(const std::string& folder, const char* kind) {
  static std::atomic<uint64_t> sequence{0};
  char name[112];
  snprintf(name, sizeof name, "/.%s-%ld-%llu-%016llx", kind, static_cast<long>(getpid()),
           static_cast<unsigned long long>(sequence.fetch_add(1)),
           static_cast<unsigned long long>(zr::sys::Random64()));
  return folder + name;
}

void RemoveKeepingErrno(const std::string& path) {
  ZRDropFile(path, "ZRStagedMessage");
}

}  // namespace

ZRStagedMessage::ZRStagedMessage(std::string folder) : m_Folder(std::move(folder)) {}

ZRStagedMessage::~ZRStagedMessage() { Discard(); }

bool ZRStagedMessage::Open() {
  Discard();
  m_Path = HiddenName(m_Folder, "stage");
  bool text = false;
  m_pStream = zr::sys::OpenStream(m_Path.c_str(), "wbx", &text);
  if (!m_pStream) {
    m_bFailed = true;
    m_iError = errno;
    m_Path.clear();
    return false;
  }
  m_Size = 0;
  m_bFailed = false;
  m_iError = 0;
  return true;
}

bool ZRStagedMessage::Write(const void* data, size_t size) {
  if (!m_pStream || m_bFailed) return false;
  if (size == 0) return true;
  if (fwrite(data, 1, size, m_pStream) != size) {
    m_bFailed = true;
    m_iError = errno;  // said again by Commit (a full disk is told as such)
    return false;
  }
  m_Size += size;
  return true;
}

bool ZRStagedMessage::Commit(ZRMailStore& store, const std::string& folder, const std::string& type, int64_t mtime,
                             std::string* target) {
  if (!m_pStream || m_bFailed) {
    int error = m_bFailed && m_iError ? m_iError : errno ? errno : EIO;
    Discard();
    errno = error;
    return false;
  }
  // The bytes reach the disk before the name does.
  bool synced = zr::sys::SyncStream(m_pStream);
  int error = errno;
  bool ok = fclose(m_pStream) == 0 && synced;
  if (!synced) errno = error;  // the sync's reason (ENOSPC), not the close's
  m_pStream = nullptr;
  if (ok && mtime >= 0) ok = zr::sys::SetFileWriteTime(m_Path.c_str(), mtime);
  if (ok) ok = store.Enter(m_Path, folder, ZRMailStore::How::kMove, target, true, type.c_str());
  if (!ok) {
    Discard();
    return false;
  }
  m_Path.clear();
  return true;
}

void ZRStagedMessage::Discard() {
  if (m_pStream) {
    fclose(m_pStream);
    m_pStream = nullptr;
  }
  if (!m_Path.empty()) RemoveKeepingErrno(m_Path);
  m_Path.clear();
  m_Size = 0;
}

bool ZRCopyMessages(ZRMailStore& store, const std::vector<ZRMessageCopy>& copies, const std::string& folder,
                    std::vector<std::string>* targets) {
  std::vector<std::string> staged;
  std::vector<std::string> entered;
  auto undo = [&] {
    for (const std::string& path : staged) RemoveKeepingErrno(path);
    for (const std::string& path : entered) {
      // Another session may have listed it: its UID stays given out. A
      // UID that cannot be recorded keeps its message, never given twice.
      int error = errno;
      bool recorded = ZRMailStore::RecordLeaving(path);
      errno = error;
      if (recorded) RemoveKeepingErrno(path);
    }
    // A removal a crash takes back leaves a copy the client was told failed.
    if (!entered.empty()) (void)zr::sys::SyncFolder(folder);
    return false;
  };
  // Every copy whole and synced before any is entered.
  for (const ZRMessageCopy& copy : copies) {
    std::string path = HiddenName(folder, "copy");
    if (!zr::sys::CopyFileBytes(copy.source, path, true)) return undo();
    staged.push_back(path);
    int64_t mtime = copy.mtime;
    if (mtime < 0) {
      zr::sys::FileDates dates;
      if (!zr::sys::GetFileDates(copy.source.c_str(), &dates)) return undo();
      mtime = dates.written.seconds;
    }
    if (!zr::sys::SetFileWriteTime(path.c_str(), mtime)) return undo();
  }
  for (size_t i = 0; i < copies.size(); ++i) {
    std::string target;
    // The folder is synced once, after the last entry.
    if (!store.Enter(staged[i], folder, ZRMailStore::How::kMove, &target, false, copies[i].type.c_str()))
      return undo();
    staged[i].clear();
    entered.push_back(target);
  }
  if (!store.Flush()) return undo();
  if (targets) *targets = entered;
  return true;
}
