// The benchmarks' private installation: a fresh folder under /tmp whose
// "home" and "sys" subfolders become ZR_HOME and ZR_SYSROOT on the first
// call, so a run never touches the machine's own configuration. The caller
// removes the folder at its end (RemoveFolder).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

// Removes a run's scratch folder with what it holds; one that stays is named
// on stderr (the run's figures stand either way).
inline void RemoveFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec) fprintf(stderr, "could not remove %s: %s\n", folder.c_str(), ec.message().c_str());
}

}  // namespace zrbench
