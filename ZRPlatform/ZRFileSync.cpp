// Putting written files and folder entries on stable storage (see
// ZRFileSync.h).
#include "ZRFileSync.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace zr::sys {

namespace {

bool SyncFolderOnce(const std::string& path, int* error) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  bool ok = fsync(fd) == 0;
  *error = ok ? 0 : errno;
  close(fd);
  return ok;
}

// The syncs of one folder that callers share. Sync number n covers every
// change made before it started; started and done count them.
struct FolderSyncs {
  std::condition_variable finished;
  uint64_t started = 0;
  uint64_t done = 0;
  bool running = false;
  uint64_t lastFailed = 0;  // the last sync that failed (0: none)
  int lastError = 0;
  int callers = 0;          // the entry goes when the last caller leaves
};

std::mutex& GroupLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::unordered_map<std::string, std::unique_ptr<FolderSyncs>>& Groups() {
  static auto* groups = new std::unordered_map<std::string, std::unique_ptr<FolderSyncs>>;
  return *groups;
}

}  // namespace

bool SyncStream(FILE* stream) {
  if (!stream) {
    errno = EINVAL;
    return false;
  }
  if (fflush(stream) != 0) return false;
  if (ferror(stream)) {
    errno = EIO;
    return false;
  }
  // The data and what it takes to read it back (size, blocks); times and
  // other attributes are not what a crash may cost mail.
  return fdatasync(fileno(stream)) == 0;
}


bool SyncFolder(const std::string& path) {
  std::unique_lock<std::mutex> guard(GroupLock());
  std::unique_ptr<FolderSyncs>& entry = Groups()[path];
  if (!entry) entry = std::make_unique<FolderSyncs>();
  FolderSyncs& group = *entry;
  ++group.callers;
  // A sync running now may have started before this caller's changes: the
  // caller needs the next one, which it runs itself unless another caller
  // already does.
  const uint64_t needed = group.started + 1;
  while (group.done < needed) {
    if (group.running) {
      group.finished.wait(guard);
      continue;
    }
    group.running = true;
    const uint64_t mine = ++group.started;
    guard.unlock();
    int error = 0;
    bool ok = SyncFolderOnce(path, &error);
    guard.lock();
    if (!ok) {
      group.lastFailed = mine;
      group.lastError = error;
    }
    group.done = mine;
    group.running = false;
    group.finished.notify_all();
  }
  // A failure of this sync or a later one counts as this caller's (a later
  // one covers its changes as well, so this errs on the safe side).
  const bool ok = group.lastFailed < needed;
  const int error = group.lastError;
  if (--group.callers == 0) Groups().erase(path);
  guard.unlock();
  if (!ok) errno = error;
  return ok;
}

bool SyncFileSystem(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = syncfs(fd) == 0;
  int error = errno;
  close(fd);
  if (!ok) errno = error;
  return ok;
}

}  // namespace zr::sys
