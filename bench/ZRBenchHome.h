// The benchmarks' private installation: a fresh folder under /tmp whose
// "home" and "sys" subfolders become ZR_HOME and ZR_SYSROOT on the first
// call, so a run never touches the machine's own configuration. The caller
// removes the folder at its end.
#pragma once

#include <cstdlib>
#include <string>

namespace zrbench {

inline std::string Root() {
  static const std::string root = [] {
    char tmpl[] = "/tmp/zrbench.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    std::string r = dir ? dir : "/tmp";
    setenv("ZR_HOME", (r + "/home").c_str(), 1);
    setenv("ZR_SYSROOT", (r + "/sys").c_str(), 1);
    return r;
  }();
  return root;
}

}  // namespace zrbench
