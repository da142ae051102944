// Append-only files and private folders (see ZRAppendFile.h).
#include "ZRAppendFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRFileSys.h"
#include "ZRSys.h"

namespace zr::sys {

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Open(const std::string& path, mode_t mode) {
  Close();
  // Opened without waiting: a FIFO under a log name would hold the opener
  // until someone reads it (and then leak the lines), a device leak them.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, O_APPEND) != 0) {
    close(fd);
    errno = EINVAL;
    return false;
  }
  m_fd = fd;
  return true;
}

bool AppendFile::Write(const void* data, size_t size) {
  return m_fd >= 0 && WriteAll(m_fd, data, size);
}

void AppendFile::Close() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace zr::sys
