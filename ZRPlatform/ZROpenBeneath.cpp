// Opening beneath a folder (see ZROpenBeneath.h).
#include "ZROpenBeneath.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zr::sys {

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// The walk without openat2: every component opened with O_NOFOLLOW, ".."
// and absolute paths refused up front.
int WalkBeneath(int dir, const std::string& relative, int flags) {
  Fd current(fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (current.fd < 0) return -1;
  size_t pos = 0;
  while (true) {
    size_t slash = relative.find('/', pos);
    std::string part = relative.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    if (slash == std::string::npos) {
      if (part.empty() || part == ".") {
        errno = EISDIR;
        return -1;
      }
      return openat(current.fd, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    }
    if (!part.empty() && part != ".") {
      int next = openat(current.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return -1;
      Fd replaced(current.fd);
      current.fd = next;
    }
    pos = slash + 1;
  }
}

}  // namespace

int OpenBeneath(const std::string& folder, const std::string& relative, int flags) {
  if (relative.empty() || relative[0] == '/' || relative.find('\0') != std::string::npos) {
    errno = EXDEV;
    return -1;
  }
  Fd dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return -1;
  struct open_how how = {};
  how.flags = uint64_t(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = int(syscall(SYS_openat2, dir.fd, relative.c_str(), &how, sizeof how));
  if (fd < 0 && errno == ENOSYS) fd = WalkBeneath(dir.fd, relative, flags);
  if (fd < 0) return -1;
  Fd file(fd);
  struct stat st;
  if (fstat(file.fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    return -1;
  }
  return file.Release();
}

bool ReadFileBeneath(const std::string& folder, const std::string& relative, std::string& out, size_t limit) {
  out.clear();
  Fd file(OpenBeneath(folder, relative, O_RDONLY));
  if (file.fd < 0) return false;
  struct stat st;
  if (fstat(file.fd, &st) != 0) return false;
  if (size_t(st.st_size) > limit) {
    errno = EFBIG;
    return false;
  }
  out.resize(size_t(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = read(file.fd, &out[done], out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  out.resize(done);
  return true;
}

}  // namespace zr::sys
