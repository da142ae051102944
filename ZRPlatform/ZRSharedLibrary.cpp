// Shared libraries loaded by name (see ZRSharedLibrary.h).
#include "ZRSharedLibrary.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zr::sys {

namespace {
thread_local std::string t_lastError;

void KeepError() {
  const char* text = dlerror();
  t_lastError = text ? text : "";
}
}  // namespace

void* OpenLibrary(const char* name) {
  if (!name || !*name) {
    t_lastError = "no library name";
    return nullptr;
  }
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) KeepError();
  return handle;
}

void* OpenTrustedLibrary(const std::string& path, bool* missing, std::string* refusal) {
  if (missing) *missing = false;
  auto refuse = [refusal](const char* why) -> void* {
    if (refusal) *refusal = why;
    return nullptr;
  };
  if (path.empty() || path[0] != '/') return refuse("is not an absolute path");
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      if (missing) *missing = true;
      return nullptr;
    }
    return refuse(errno == ELOOP ? "is a symbolic link" : "cannot be opened");
  }
  struct stat st;
  const char* why = nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    why = "is not a regular file";
  else if (st.st_uid != 0 && st.st_uid != geteuid())
    why = "is owned by neither root nor this user";
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    why = "is writable by group or others";
  if (why) {
    close(fd);
    return refuse(why);
  }
  std::string opened = "/proc/self/fd/" + std::to_string(fd);
  void* handle = dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) KeepError();
  close(fd);
  return handle;
}

void* LibrarySymbol(void* library, const char* name) {
  if (!library || !name) return nullptr;
  dlerror();
  void* address = dlsym(library, name);
  if (!address) KeepError();
  return address;
}

void* ProcessSymbol(const char* name) {
  if (!name) return nullptr;
  dlerror();
  return dlsym(RTLD_DEFAULT, name);
}

std::string ModulePath(const void* address) {
  Dl_info info;
  if (!address || !dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return "";
  char* resolved = realpath(info.dli_fname, nullptr);
  if (!resolved) return info.dli_fname;
  std::string path = resolved;
  free(resolved);
  return path;
}

std::string LibraryError() { return t_lastError; }

}  // namespace zr::sys
