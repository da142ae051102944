// Shared libraries loaded by name (see ZRSharedLibrary.h).
#include "ZRSharedLibrary.h"

#include <dlfcn.h>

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

void* LibrarySymbol(void* library, const char* name) {
  if (!library || !name) return nullptr;
  dlerror();
  void* address = dlsym(library, name);
  if (!address) KeepError();
  return address;
}

std::string LibraryError() { return t_lastError; }

}  // namespace zr::sys
