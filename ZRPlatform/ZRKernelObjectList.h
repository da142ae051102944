// A listing of the named kernel objects that live in RunDir(), for the
// diagnostic command ZRListObjects and for tests. It reads the object files
// without taking part in their life: the listing is a snapshot that may be
// stale by the time it is shown. Thread-safe; an unreadable file is listed
// with its kind "?".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZRExport.h"

namespace zr::sys {

struct KernelObjectInfo {
  std::string name;   // as stored, without "Global\"
  std::string file;   // the path in RunDir()
  std::string kind;   // "event", "mutex", "semaphore" or "?"
  std::string state;  // "set manual", "free", "owner 1234 depth 2", "count 1/4 holders 2"...
  int handles = 0;    // open handles in all processes (0: left by a crash)
};

// The objects sorted by name.
ZR_EXPORT std::vector<KernelObjectInfo> ListKernelObjects();

}  // namespace zr::sys
