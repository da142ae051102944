// Directory listings with Windows search rules (see ZRDirList.h).
#include "ZRDirList.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

namespace zr::sys {

namespace {

// ASCII case folding, independent of the locale (names are UTF-8; letters
// beyond ASCII compare by their bytes).
unsigned char Fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

// '*' and '?' without case; iterative with one backtrack point. A '?'
// that meets a '.' of the name or its end matches nothing, as in Windows
// searches ("a?.txt" finds "a.txt", "???" finds "ab").
bool Glob(const char* p, const char* n) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' && *n == '.') {
      ++p;
    } else if (*p == '?' || (*p && Fold(*p) == Fold(*n))) {
      ++p;
      ++n;
    } else if (star) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*' || *p == '?') ++p;
  return *p == '\0';
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

FileStamp Stamp(const statx_timestamp& t) { return FileStamp{t.tv_sec, static_cast<int32_t>(t.tv_nsec)}; }

uint32_t AttributesOf(const std::string& name, const struct statx& sx, bool link) {
  uint32_t a = S_ISDIR(sx.stx_mode) ? kAttributeDirectory : kAttributeArchive;
  if (!(sx.stx_mode & S_IWUSR)) a |= kAttributeReadOnly;
  if (name[0] == '.' && name != "." && name != "..") a |= kAttributeHidden;
  if (link) a |= kAttributeReparsePoint;
  return a;
}

// Whether the entry is a symbolic link (the type from the listing when the
// file system gives one, else from the entry itself).
bool IsLink(int dfd, const dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_LNK;
  struct stat st;
  return fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

namespace {

// A pattern prepared once for a whole listing.
struct PreparedPattern {
  enum Kind { kNone, kAll, kOptionalExtension, kNoExtension, kPlain } kind = kNone;
  std::string glob;    // the pattern, or its stem for the two extension kinds
  std::string full;    // the whole pattern (kOptionalExtension)

  explicit PreparedPattern(const char* pattern) {
    if (!pattern || !*pattern) return;
    std::string p(pattern);
    size_t len = p.size();
    if (p == "*" || p == "*.*") {
      kind = kAll;
    } else if (len >= 2 && p.compare(len - 2, 2, ".*") == 0) {
      kind = kOptionalExtension;
      full = p;
      glob = p.substr(0, len - 2);
    } else if (len >= 2 && p.back() == '.' && p != "..") {
      kind = kNoExtension;
      glob = p.substr(0, len - 1);
    } else {
      kind = kPlain;
      glob = p;
    }
  }

  bool Matches(const char* name) const {
    switch (kind) {
      case kAll: return true;
      case kOptionalExtension: return Glob(full.c_str(), name) || Glob(glob.c_str(), name);
      case kNoExtension: return !strchr(name, '.') && Glob(glob.c_str(), name);
      case kPlain: return Glob(glob.c_str(), name);
      default: return false;
    }
  }
};

}  // namespace

bool MatchFileName(const char* pattern, const char* name) {
  return name && PreparedPattern(pattern).Matches(name);
}

int CompareFileNames(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool ListDirectory(const std::string& directory, const std::string& pattern,
                   std::vector<ListedEntry>* entries) {
  if (!entries) return false;
  entries->clear();
  std::string dir = directory.empty() ? "." : directory;
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  std::unique_ptr<DIR, DirCloser> d(fdopendir(dfd));
  if (!d) {
    close(dfd);
    return false;
  }
  PreparedPattern prepared(pattern.c_str());
  while (dirent* e = readdir(d.get())) {
    if (!prepared.Matches(e->d_name)) continue;
    std::string name = e->d_name;
    // One call per entry gives type, size and every date (links followed).
    struct statx sx;
    if (statx(dfd, e->d_name, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) continue;  // vanished, or a dangling link
    ListedEntry entry;
    entry.name = name;
    entry.attributes = AttributesOf(name, sx, IsLink(dfd, e));
    entry.size = S_ISDIR(sx.stx_mode) ? 0 : sx.stx_size;
    entry.dates.accessed = Stamp(sx.stx_atime);
    entry.dates.written = Stamp(sx.stx_mtime);
    entry.dates.changed = Stamp(sx.stx_ctime);
    entry.dates.created = (sx.stx_mask & STATX_BTIME) ? Stamp(sx.stx_btime) : entry.dates.written;
    entries->push_back(std::move(entry));
  }
  std::sort(entries->begin(), entries->end(),
            [](const ListedEntry& a, const ListedEntry& b) { return CompareFileNames(a.name, b.name) < 0; });
  return true;
}

namespace {

// File systems whose change times come from this machine's clock, to the
// nanosecond.
bool PreciseType(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

bool LocalPreciseTimes(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && PreciseType(fs);
}

bool Before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The folder's change time when any change from now on must give another
// one: a change takes the (coarse) clock of its moment, which is at least
// the clock read here, first; false when that cannot be shown.
bool SettledChangeTime(int dfd, struct timespec* stamp) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
  struct stat st;
  if (fstat(dfd, &st) != 0 || !LocalPreciseTimes(dfd)) return false;
  *stamp = st.st_ctim;
  // A time in whole seconds may come from a coarser file system.
  return stamp->tv_nsec != 0 && Before(*stamp, now);
}

}  // namespace

bool FolderChangeStamp(const std::string& directory, ChangeStamp* stamp) {
  *stamp = ChangeStamp();
  // Asked by path, the folder never opened: a look at an unchanged folder
  // costs two calls. The clock is read before the change time (see
  // SettledChangeTime).
  const char* path = directory.empty() ? "." : directory.c_str();
  struct timespec now {};
  bool clock = clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0;
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  struct statfs fs;
  stamp->precise = statfs(path, &fs) == 0 && PreciseType(fs);
  stamp->seconds = st.st_ctim.tv_sec;
  stamp->nanoseconds = st.st_ctim.tv_nsec;
  stamp->settled = clock && stamp->precise && st.st_ctim.tv_nsec != 0 && Before(st.st_ctim, now);
  return true;
}

bool ForEachName(const std::string& directory, const std::string& pattern,
                 const std::function<void(const char* name, uint32_t attributes)>& visit, bool* unchanged) {
  if (unchanged) *unchanged = false;
  std::string dir = directory.empty() ? "." : directory;
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  std::unique_ptr<DIR, DirCloser> d(fdopendir(dfd));
  if (!d) {
    close(dfd);
    return false;
  }
  struct timespec before {};
  bool settled = unchanged && SettledChangeTime(dfd, &before);
  PreparedPattern prepared(pattern.c_str());
  while (dirent* e = readdir(d.get())) {
    if (!prepared.Matches(e->d_name)) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    uint32_t attributes = 0;
    if (type == DT_LNK) attributes |= kAttributeReparsePoint;
    if (type == DT_DIR) attributes |= kAttributeDirectory;
    visit(e->d_name, attributes);
  }
  if (settled) {
    struct stat after;
    *unchanged = fstat(dfd, &after) == 0 && after.st_ctim.tv_sec == before.tv_sec &&
                 after.st_ctim.tv_nsec == before.tv_nsec;
  }
  return true;
}

bool ListDirectoryNames(const std::string& directory, const std::string& pattern,
                        std::vector<ListedEntry>* entries) {
  if (!entries) return false;
  entries->clear();
  return ForEachName(directory, pattern, [&](const char* name, uint32_t attributes) {
    ListedEntry entry;
    entry.name = name;
    entry.attributes = attributes;
    entries->push_back(std::move(entry));
  });
}

}  // namespace zr::sys
