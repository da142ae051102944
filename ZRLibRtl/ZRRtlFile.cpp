#include "ZRRtlFile.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRFileSys.h"
#include "ZRSimpleSecurityAttributes.h"

namespace {

constexpr size_t kPathChars = 255;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The path as the system wants it: '/' between components.
std::string SystemPath(const char* path) {
  std::string p = path ? path : "";
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

// The first 255 characters without the trailing run of separators; a path
// of separators only stays the root.
std::string FolderText(const char* path) {
  std::string p = std::string(path ? path : "").substr(0, kPathChars);
  size_t end = p.size();
  while (end > 0 && IsSeparator(p[end - 1])) --end;
  if (end == 0 && !p.empty()) return "/";
  return p.substr(0, end);
}

bool Empty(const char* text) { return !text || !*text; }

bool CreateOne(const std::string& path) {
  const ZRSecurityRecord* security = ZRSimpleSecurityAttributes::GetInheritableFileAttributes();
  std::string sys = SystemPath(path.c_str());
  if (!security) return mkdir(sys.c_str(), 0777) == 0;
  return zr::sys::MakeFolder(sys, security->directoryMode, security->attributes.group);
}

}  // namespace

extern "C" {

bool ZRDeleteFile(const char* path) {
  if (Empty(path)) return false;
  return unlink(SystemPath(path).c_str()) == 0;
}

bool ZRCopyFile(const char* source, const char* target) {
  if (Empty(source) || Empty(target)) return false;
  return zr::sys::CopyFileBytes(SystemPath(source), SystemPath(target), false);
}

bool ZRMoveFile(const char* source, const char* target, bool copy) {
  if (Empty(source) || Empty(target)) return false;
  std::string from = SystemPath(source), to = SystemPath(target);
  if (zr::sys::RenameNoReplace(from, to)) return true;
  // An existing target is never replaced, by a rename or by a copy.
  if (!copy || errno == EEXIST) return false;
  if (!zr::sys::CopyFileBytes(from, to, true)) return false;
  unlink(from.c_str());  // the copy is in place; a source left over is harmless
  return true;
}

bool ZRMoveDirectory(const char* source, const char* target) {
  if (Empty(source) || Empty(target)) return false;
  return zr::sys::RenameNoReplace(SystemPath(FolderText(source).c_str()), SystemPath(FolderText(target).c_str()));
}

bool ZRDeleteDirectory(const char* path) {
  if (Empty(path)) return false;
  return rmdir(SystemPath(path).c_str()) == 0;
}

bool ZRVerifyDirectory(const char* path) {
  if (Empty(path)) return false;
  struct stat st;
  return stat(SystemPath(FolderText(path).c_str()).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ZRCreateDirectory(const char* path) {
  if (Empty(path)) return false;
  if (ZRVerifyDirectory(path)) return true;
  std::string self = FolderText(path);
  std::string parent = self;
  ZRRemoveFileName(parent.data());
  parent.resize(strlen(parent.c_str()));
  if (!parent.empty() && strcasecmp(parent.c_str(), self.c_str()) != 0) {
    parent = FolderText(parent.c_str());
    if (parent != self) ZRCreateDirectory(parent.c_str());
  }
  if (CreateOne(self)) return true;
  return errno == EEXIST && ZRVerifyDirectory(self.c_str());  // another process was first
}

char* ZRFindFileType(const char* path) {
  if (!path) return nullptr;
  const char* name = ZRFindFileName(path);
  const char* dot = strrchr(name, '.');
  return const_cast<char*>(dot ? dot + 1 : path);
}

char* ZRRemoveFileType(char* path) {
  if (!path) return path;
  char* type = ZRFindFileType(path);
  if (type != path) type[-1] = 0;
  return path;
}

char* ZRFindFileName(const char* path) {
  if (!path) return nullptr;
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == ':' || IsSeparator(*p)) name = p + 1;
  }
  return const_cast<char*>(name);
}

char* ZRRemoveFileName(char* path) {
  if (!path) return path;
  for (char* p = path + strlen(path); p > path; --p) {
    char c = p[-1];
    if (IsSeparator(c)) {
      p[-1] = 0;
      break;
    }
    if (c == ':') {
      *p = 0;
      break;
    }
  }
  return path;
}

}  // extern "C"
