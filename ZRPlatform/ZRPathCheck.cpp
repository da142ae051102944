// Paths that must stay inside a folder (see ZRPathCheck.h).
#include "ZRPathCheck.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace zr::sys {

namespace {

bool RealPath(const std::string& path, std::string* out) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return false;
  *out = buffer;
  return true;
}

}  // namespace

bool ResolvePath(const std::string& path, std::string* resolved) {
  if (path.empty()) return false;
  if (RealPath(path, resolved)) return true;
  // Something that is there but does not resolve (a dangling link) could
  // lead anywhere once written through.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return false;
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  std::string base;
  if (!RealPath(folder, &base)) return false;
  *resolved = base == "/" ? "/" + name : base + "/" + name;
  return true;
}

bool PathWithin(const std::string& path, const std::string& folder) {
  std::string inner, outer;
  if (!ResolvePath(path, &inner) || !RealPath(folder, &outer)) return false;
  if (inner == outer) return true;
  if (outer == "/") return true;
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

}  // namespace zr::sys
