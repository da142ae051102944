// Buffered file streams with Windows text mode (see ZRTextFile.h).
#include "ZRTextFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zr::sys {

namespace {

// Holds the stream's lock for a run of unlocked character calls.
struct StreamLock {
  FILE* f;
  explicit StreamLock(FILE* stream) : f(stream) { flockfile(f); }
  ~StreamLock() { funlockfile(f); }
};

// The next character in text mode: CR LF becomes LF, a lone CR stays.
int TextGetc(FILE* stream) {
  int c = getc_unlocked(stream);
  if (c != '\r') return c;
  int next = getc_unlocked(stream);
  if (next == '\n') return '\n';
  if (next != EOF) ungetc(next, stream);
  return '\r';
}

// A stream on a file of mode 0600 (see 'p' in ZRTextFile.h).
FILE* OpenPrivateStream(const char* path, const std::string& mode) {
  bool update = mode.find('+') != std::string::npos;
  int flags = O_CLOEXEC | O_NOFOLLOW;
  switch (mode.empty() ? 'r' : mode[0]) {
    case 'w': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: flags |= update ? O_RDWR : O_RDONLY; break;
  }
  if (mode.find('x') != std::string::npos) flags |= O_EXCL;
  int fd = open(path, flags, 0600);
  if (fd < 0) return nullptr;
  if ((flags & O_CREAT) && fchmod(fd, 0600) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  std::string fdMode;
  for (char c : mode)
    if (c != 'x') fdMode += c;
  FILE* stream = fdopen(fd, fdMode.c_str());
  if (!stream) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}

}  // namespace

FILE* OpenStream(const char* path, const char* mode, bool* textMode) {
  if (!path || !*path || !mode || !*mode) {
    errno = EINVAL;
    return nullptr;
  }
  std::string m;
  bool binary = false;
  bool privateFile = false;
  for (const char* p = mode; *p; ++p) {
    if (*p == 't' || *p == 'e') continue;
    if (*p == 'p') {
      privateFile = true;
      continue;
    }
    if (*p == 'b') binary = true;
    m += *p;
  }
  if (textMode) *textMode = !binary;
  if (privateFile) return OpenPrivateStream(path, m);
  m += 'e';
  return fopen(path, m.c_str());
}

size_t StreamWrite(FILE* stream, const void* data, size_t size, bool textMode) {
  if (!stream || !data || size == 0) return 0;
  if (!textMode) return fwrite(data, 1, size, stream);
  const char* p = static_cast<const char*>(data);
  StreamLock guard(stream);
  size_t done = 0;
  while (done < size) {
    const void* lf = memchr(p + done, '\n', size - done);
    size_t run = lf ? static_cast<size_t>(static_cast<const char*>(lf) - (p + done)) : size - done;
    if (run && fwrite_unlocked(p + done, 1, run, stream) != run) return done;
    done += run;
    if (!lf) break;
    if (fwrite_unlocked("\r\n", 1, 2, stream) != 2) return done;
    ++done;
  }
  return done;
}

int StreamPrintV(FILE* stream, bool textMode, const char* format, va_list args) {
  if (!stream || !format) return -1;
  if (!textMode) return vfprintf(stream, format, args);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return -1;
  std::vector<char> text(static_cast<size_t>(n) + 1);
  vsnprintf(text.data(), text.size(), format, args);
  return StreamWrite(stream, text.data(), static_cast<size_t>(n), true) == static_cast<size_t>(n) ? n
                                                                                                 : -1;
}

char* StreamGets(char* buffer, int limit, FILE* stream, bool textMode) {
  if (!buffer || limit <= 0 || !stream) return nullptr;
  if (!textMode) return fgets(buffer, limit, stream);
  StreamLock guard(stream);
  int count = 0;
  while (count < limit - 1) {
    int c = TextGetc(stream);
    if (c == EOF) break;
    buffer[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[count] = '\0';
  return count == 0 ? nullptr : buffer;
}

size_t StreamRead(void* buffer, size_t size, FILE* stream, bool textMode) {
  if (!buffer || !stream || size == 0) return 0;
  if (!textMode) return fread(buffer, 1, size, stream);
  char* out = static_cast<char*>(buffer);
  StreamLock guard(stream);
  size_t count = 0;
  while (count < size) {
    int c = TextGetc(stream);
    if (c == EOF) break;
    out[count++] = static_cast<char>(c);
  }
  return count;
}

bool GetFileDates(const char* path, FileDates* dates) {
  if (!path || !dates) return false;
  struct statx sx;
  if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  auto stamp = [](const statx_timestamp& t) { return FileStamp{t.tv_sec, static_cast<int32_t>(t.tv_nsec)}; };
  dates->accessed = stamp(sx.stx_atime);
  dates->written = stamp(sx.stx_mtime);
  dates->changed = stamp(sx.stx_ctime);
  dates->created = (sx.stx_mask & STATX_BTIME) ? stamp(sx.stx_btime) : dates->written;
  return true;
}

int64_t FileSize(const std::string& path) {
  struct statx sx;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE, &sx) != 0) return -1;
  return static_cast<int64_t>(sx.stx_size);
}

bool SetFileWriteTime(const char* path, int64_t seconds) {
  if (!path) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path, times, 0) == 0;
}

}  // namespace zr::sys
