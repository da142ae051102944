// Test support for the settings tests: reading INI files back as maps,
// running the start-up helper in a fresh installation folder.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ZRTestSupport.h"

namespace zr::test {

inline std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The key=value lines of a file, in a map (the section lines skipped),
// values trimmed and one pair of quotes stripped, as the INI layer reads.
inline std::map<std::string, std::string> IniMap(const std::string& path) {
  std::map<std::string, std::string> keys;
  std::string text = zr::test::ReadFile(path);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq != std::string::npos && line[0] != '[') {
      std::string value = Trim(line.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      keys[Trim(line.substr(0, eq))] = value;
    }
    start = end + 1;
  }
  return keys;
}

inline bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A fresh installation: its own ZR_HOME and ZR_SYSROOT.
struct Install {
  std::string home;
  std::string sysroot;
  Install() : home(zr::test::MakeTempDir("home")), sysroot(zr::test::MakeTempDir("sys")) {}
  std::string Config() const { return home + "/Config"; }
  // Starts the helper like a program of the suite; returns its report.
  std::map<std::string, std::string> Start(const std::string& order = "ps", bool worker = true) const {
    std::string report = home + "/report.txt";
    int rc = zr::test::Run({zr::test::HelperPath("zrsettings_start"), report, order, worker ? "1" : "0"},
                           {"ZR_HOME=" + home, "ZR_SYSROOT=" + sysroot});
    if (rc != 0) return {};
    return IniMap(report);
  }
};

}  // namespace zr::test
