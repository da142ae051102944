// Kernel-object names (see ZRKernelName.h).
#include "ZRKernelName.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

std::string ZRBuildObjectName(const char* prefix, const char* owner, const char* middle,
                              const char* name) {
  std::string full;
  for (const char* piece : {prefix, owner, middle, name})
    if (piece) full += piece;
  std::replace(full.begin(), full.end(), '\\', '/');
  // The cut takes the end of the name, so two names that differ only after character 287 mean the
  // same object.
  if (full.size() > ZR_KERNEL_NAME_MAX) full.resize(ZR_KERNEL_NAME_MAX);
  return full;
}

std::string ZRLimitObjectName(const char* fullName) {
  std::string full(fullName ? fullName : "");
  if (full.size() > ZR_KERNEL_NAME_MAX) full.resize(ZR_KERNEL_NAME_MAX);
  return full;
}

std::string ZRKernelObjectName(const std::string& fullName) {
  size_t start = 0;
  // Passes repeat until one strips nothing, since prefixes may be stacked in either order:
  // "Local\Global\Stop" loses "Local\" in the first pass and "Global\" in the second, giving
  // "Global\Stop".
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const char* prefix : {"Global\\", "Local\\"}) {
      size_t n = strlen(prefix);
      if (fullName.size() - start >= n && strncasecmp(fullName.c_str() + start, prefix, n) == 0) {
        start += n;
        stripped = true;
      }
    }
  }
  return "Global\\" + fullName.substr(start);
}
