// Shared sections on a mapped file with open-file-description locks (see
// ZRSharedSection.h).
#include "ZRSharedSection.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZREventLog.h"
#include "ZRFileSys.h"
#include "ZRSharedMapGuard.h"
#include "ZRSys.h"

namespace zr::sys {

namespace {

// How long an attacher waits for the shared hold while another process
// holds the file exclusively. A first attacher holds it only while it
// zeroes the file; a member of the group may hold it for ever, and then
// this process goes on with a private copy.
constexpr int kAttachWaitMs = 10000;

// Takes (or converts to) an OFD lock of the given type over the whole
// file, waiting up to waitMs (0: only a try).
bool LockWhole(int fd, short type, int waitMs) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  int64_t deadline = MonotonicMs() + waitMs;
  useconds_t pause = 1000;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EACCES) || MonotonicMs() >= deadline) return false;
    usleep(pause);
    pause = std::min<useconds_t>(pause * 2, 20000);
  }
}

// Zeroes the file by cutting it to nothing and growing it back.
bool Reset(int fd, size_t size) {
  return ftruncate(fd, 0) == 0 && ftruncate(fd, off_t(size)) == 0;
}

// A regular file of at least size bytes: what may be mapped.
bool Usable(int fd, size_t size) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) >= size;
}

void* Refuse(int fd, const std::string& name, const std::string& why) {
  if (fd >= 0) close(fd);
  ReportEvent(ProgramName(), kEventLogWarningType, 0, kEventSharedSectionDropped,
              {"Shared section " + name + " " + why + "; this process goes on with a private copy", ""});
  return nullptr;
}

}  // namespace

void* AttachSharedSection(const std::string& name, size_t size, bool* fresh) {
  if (fresh) *fresh = false;
  std::string dir = RunDir();
  if (!MakeSharedFolder(dir)) return nullptr;
  std::string path = JoinPath(dir, name);
  // Never blocks on a FIFO put in its place, never follows a link.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0660);
  if (fd < 0) return nullptr;
  struct stat kind;
  if (fstat(fd, &kind) != 0 || !S_ISREG(kind.st_mode)) return Refuse(fd, name, "is no regular file");

  bool first = LockWhole(fd, F_WRLCK, 0);
  if (first) {
    // Every program of the installation writes the section, whatever the
    // umask of the one that happened to create it.
    if (fchown(fd, uid_t(-1), SuiteGroup()) != 0) {
      // Not one of our groups: the file keeps the creator's group.
    }
    fchmod(fd, 0660);
    if (!Reset(fd, size) || !LockWhole(fd, F_RDLCK, 0)) {
      close(fd);
      return nullptr;
    }
  } else {
    // Somebody is attached (or initialising): wait for a shared hold.
    if (!LockWhole(fd, F_RDLCK, kAttachWaitMs)) {
      if (errno != EAGAIN && errno != EACCES) {
        close(fd);
        return nullptr;
      }
      std::string holders = LockHolders(fd);
      return Refuse(fd, name, "was held" + (holders.empty() ? std::string() : " by " + holders) + " for " +
                                  std::to_string(kAttachWaitMs / 1000) + " s");
    }
    if (!Usable(fd, size)) return Refuse(fd, name, "is shorter than its layout");
  }
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (block == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  // Looked at again once mapped: a file cut meanwhile is never read.
  if (!Usable(fd, size)) {
    munmap(block, size);
    return Refuse(fd, name, "was cut short while it was mapped");
  }
  // From here on a cut, a replacement or a change of kind drops the block
  // for a private copy instead of ending the process.
  GuardSharedMapping(block, size, fd, path, "section " + name);
  // The descriptor carries the lock that keeps the section alive: keep it.
  if (fresh) *fresh = first;
  return block;
}

}  // namespace zr::sys
