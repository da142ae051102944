// A file read at known offsets (see ZRReadOnlyFile.h).
#include "ZRReadOnlyFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zr::sys {

ReadOnlyFile::~ReadOnlyFile() { Close(); }

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : m_Fd(std::exchange(other.m_Fd, -1)), m_Size(other.m_Size), m_WriteTime(other.m_WriteTime) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    Close();
    m_Fd = std::exchange(other.m_Fd, -1);
    m_Size = other.m_Size;
    m_WriteTime = other.m_WriteTime;
  }
  return *this;
}

bool ReadOnlyFile::Open(const std::string& path) {
  Close();
  // Not touching the access time spares the file system a write per read
  // where it keeps them; only the owner (or a privileged process) may ask.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(fd);
    errno = error;
    return false;
  }
  m_Fd = fd;
  m_Size = int64_t(st.st_size);
  m_WriteTime = int64_t(st.st_mtim.tv_sec);
  return true;
}

void ReadOnlyFile::Close() {
  if (m_Fd >= 0) close(m_Fd);
  m_Fd = -1;
  m_Size = 0;
  m_WriteTime = 0;
}

size_t ReadOnlyFile::ReadAt(int64_t offset, void* buffer, size_t size) const {
  if (m_Fd < 0 || offset < 0) return 0;
  auto* at = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(m_Fd, at + done, size - done, off_t(offset) + off_t(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += size_t(got);
  }
  return done;
}

size_t ReadOnlyFile::AppendAt(int64_t offset, size_t size, std::string& out) const {
  size_t before = out.size();
  out.resize(before + size);
  size_t got = ReadAt(offset, out.data() + before, size);
  out.resize(before + got);
  return got;
}

bool SizeAndWriteTime(const std::string& path, int64_t* size, int64_t* writeTime) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *size = int64_t(st.st_size);
  *writeTime = int64_t(st.st_mtim.tv_sec);
  return true;
}

}  // namespace zr::sys
