#include "ZRKernelObjectList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "ZRKernelObjectsInternal.h"
#include "ZRSys.h"

namespace zr::sys {

namespace {

using namespace kobj;

// Open-file-description locks per file, from /proc/locks: every open handle
// holds one. Keyed by "major:minor:inode" as the kernel writes it.
std::vector<std::string> OfdLockKeys() {
  std::vector<std::string> keys;
  FILE* f = fopen("/proc/locks", "re");
  if (!f) return keys;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    char type[32], key[96];
    // "1: OFDLCK  ADVISORY  READ  -1 00:2f:12345 0 EOF"
    if (sscanf(line, "%*s %31s %*s %*s %*s %95s", type, key) == 2 && strcmp(type, "OFDLCK") == 0)
      keys.push_back(key);
  }
  fclose(f);
  return keys;
}

std::string LockKey(const struct stat& st) {
  char key[96];
  snprintf(key, sizeof key, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
           static_cast<unsigned long long>(st.st_ino));
  return key;
}

std::string Describe(const Shared& s) {
  char text[128];
  switch (Kind(s.kind)) {
    case Kind::Event:
      snprintf(text, sizeof text, "%s %s", s.event.state.load() ? "set" : "unset",
               s.event.manual ? "manual" : "auto");
      return text;
    case Kind::Mutex: {
      // glibc keeps the owner's thread id in the lock word of a robust mutex.
      int owner = s.mutex.mutex.__data.__owner;
      if (owner == 0) return "free";
      snprintf(text, sizeof text, "owner %d depth %u", owner, s.mutex.mutex.__data.__count);
      return text;
    }
    case Kind::Semaphore: {
      int holders = 0;
      for (const Holder& h : s.semaphore.holders) holders += h.units > 0 ? 1 : 0;
      snprintf(text, sizeof text, "count %u/%d holders %d", s.semaphore.count.load(), s.semaphore.maximum,
               holders);
      return text;
    }
  }
  return "";
}

const char* KindName(uint32_t kind) {
  switch (Kind(kind)) {
    case Kind::Event:
      return "event";
    case Kind::Mutex:
      return "mutex";
    case Kind::Semaphore:
      return "semaphore";
  }
  return "?";
}

KernelObjectInfo Inspect(const std::string& path, const std::vector<std::string>& locks) {
  KernelObjectInfo info;
  info.file = path;
  info.kind = "?";
  // Never blocks on a FIFO put in the folder; the object is read as
  // bytes, never mapped, so a file cut meanwhile gives a short read, not a
  // fault.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return info;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    info.handles = int(std::count(locks.begin(), locks.end(), LockKey(st)));
    alignas(Shared) unsigned char copy[sizeof(Shared)];
    if (pread(fd, copy, sizeof copy, 0) == ssize_t(sizeof copy)) {
      const auto* s = reinterpret_cast<const Shared*>(copy);
      if (s->magic == kMagic && s->version == kVersion) {
        info.name.assign(s->name, strnlen(s->name, sizeof s->name));
        info.kind = KindName(s->kind);
        info.state = Describe(*s);
      }
    }
  }
  close(fd);
  return info;
}

}  // namespace

namespace {

std::vector<KernelObjectInfo> ListOnce() {
  std::vector<KernelObjectInfo> out;
  std::string dir = RunDir();
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  std::vector<std::string> locks = OfdLockKeys();
  std::string prefix = FilePrefix();
  while (dirent* e = readdir(d)) {
    if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    out.push_back(Inspect(JoinPath(dir, e->d_name), locks));
  }
  closedir(d);
  std::sort(out.begin(), out.end(),
            [](const KernelObjectInfo& a, const KernelObjectInfo& b) { return a.name < b.name; });
  return out;
}

bool SameHandles(const std::vector<KernelObjectInfo>& a, const std::vector<KernelObjectInfo>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].file != b[i].file || a[i].handles != b[i].handles) return false;
  }
  return true;
}

}  // namespace

// /proc/locks is produced a page at a time, and locks that other processes
// take or drop between two pages shift its lines: one reading may count a
// lock twice or miss it. Two readings that agree are taken as the answer.
std::vector<KernelObjectInfo> ListKernelObjects() {
  std::vector<KernelObjectInfo> previous = ListOnce();
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::vector<KernelObjectInfo> current = ListOnce();
    if (SameHandles(previous, current)) return current;
    previous = std::move(current);
  }
  return previous;
}

}  // namespace zr::sys
