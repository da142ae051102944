// Putting written files and folder entries on stable storage (see
// ZRFileSync.h).
#include "ZRFileSync.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zr::sys {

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
  return fsync(fileno(stream)) == 0;
}

bool SyncFolder(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

}  // namespace zr::sys
