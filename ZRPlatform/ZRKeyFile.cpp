// Key files. See ZRKeyFile.h.
#include "ZRKeyFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRSys.h"
#include "ZRFileSys.h"

namespace zr::sys {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// 1 when read whole, 0 when the file does not exist, -1 on any other failure
// (a short file included).
int ReadKey(const std::string& path, unsigned char* key, size_t size) {
  // Config is the group's: a FIFO put there never holds the reader.
  Fd fd(OpenRegularFile(path));
  if (fd.get() < 0) return errno == ENOENT ? 0 : -1;
  size_t have = 0;
  while (have < size) {
    ssize_t n = read(fd.get(), key + have, size - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    have += size_t(n);
  }
  return 1;
}


void CreateKey(const std::string& path, size_t size, mode_t mode) {
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeSharedFolder(path.substr(0, slash));
  std::string key(size, '\0');
  if (!Random(key.data(), key.size())) return;
  std::string temp = path + "." + std::to_string(getpid()) + "." +
                     std::to_string(Random64() & 0xFFFFFFFF) + ".tmp";
  {
    Fd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) return;
    bool ok = fchmod(fd.get(), mode) == 0 &&
              WriteAll(fd.get(), reinterpret_cast<const unsigned char*>(key.data()), size) &&
              fsync(fd.get()) == 0;
    if (!ok) {
      unlink(temp.c_str());
      return;
    }
  }
  // link() never replaces: a key another process put there first stays.
  if (link(temp.c_str(), path.c_str()) != 0) {
    // That process's key is the one in use.
  }
  unlink(temp.c_str());
  std::memset(key.data(), 0, key.size());
}

}  // namespace

bool LoadOrCreateKeyFile(const std::string& path, void* key, size_t size, mode_t mode) {
  auto* bytes = static_cast<unsigned char*>(key);
  int r = ReadKey(path, bytes, size);
  if (r != 0) return r > 0;
  CreateKey(path, size, mode);
  return ReadKey(path, bytes, size) > 0;
}

}  // namespace zr::sys
