// Directory listings with Windows search rules (see ZRDirList.h).
#include "ZRDirList.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zr::sys {

namespace {

unsigned char Fold(char c) { return static_cast<unsigned char>(tolower(static_cast<unsigned char>(c))); }

// '*' and '?' without case; iterative with one backtrack point.
bool Glob(const char* p, const char* n) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      resume = n;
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
  while (*p == '*') ++p;
  return *p == '\0';
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

uint32_t AttributesOf(const std::string& name, const struct stat& st) {
  uint32_t a = S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeArchive;
  if (!(st.st_mode & S_IWUSR)) a |= kAttributeReadOnly;
  if (name[0] == '.' && name != "." && name != "..") a |= kAttributeHidden;
  return a;
}

}  // namespace

bool MatchFileName(const char* pattern, const char* name) {
  if (!pattern || !name) return false;
  if (!*pattern) return false;
  if (!strcmp(pattern, "*") || !strcmp(pattern, "*.*")) return true;
  size_t len = strlen(pattern);
  std::string p(pattern);
  if (len >= 2 && p.compare(len - 2, 2, ".*") == 0) {
    if (Glob(pattern, name)) return true;
    return Glob(p.substr(0, len - 2).c_str(), name);
  }
  if (len >= 2 && p.back() == '.' && p != "..") {
    if (strchr(name, '.')) return false;
    return Glob(p.substr(0, len - 1).c_str(), name);
  }
  return Glob(pattern, name);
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
  while (dirent* e = readdir(d.get())) {
    std::string name = e->d_name;
    if (!MatchFileName(pattern.c_str(), name.c_str())) continue;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, 0) != 0) continue;  // vanished, or a dangling link
    ListedEntry entry;
    entry.name = name;
    entry.attributes = AttributesOf(name, st);
    entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    std::string path = dir + "/" + name;
    if (!GetFileDates(path.c_str(), &entry.dates)) {
      entry.dates.written = {st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)};
      entry.dates.accessed = {st.st_atim.tv_sec, static_cast<int32_t>(st.st_atim.tv_nsec)};
      entry.dates.created = entry.dates.written;
    }
    entries->push_back(std::move(entry));
  }
  std::sort(entries->begin(), entries->end(),
            [](const ListedEntry& a, const ListedEntry& b) { return CompareFileNames(a.name, b.name) < 0; });
  return true;
}

}  // namespace zr::sys
