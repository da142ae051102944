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

// A fresh folder under /tmp; without one the run ends (its removal at the
// end must never reach a shared folder).
inline std::string MakeScratch() {
  char tmpl[] = "/tmp/zrbench.XXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("zrbench: no scratch folder under /tmp");
    exit(1);
  }
  return tmpl;
}

inline std::string Root() {
  static const std::string root = [] {
    std::string r = MakeScratch();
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
