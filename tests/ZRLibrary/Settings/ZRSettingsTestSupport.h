// Test support for the settings tests: reading INI files back as maps,
// comparing them with a settings catalogue by name, running the start-up
// helper in a fresh installation folder.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "ZRSettingsKey.h"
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

// The keys a catalogue (ZRGlobalSmtp::Keys, ZRGlobalPop3::Keys) names,
// a TLS pair's only when its files are there (they are read only then).
inline std::set<std::string> CatalogueKeys(const ZRSettingsKey* rows, size_t count, bool tlsFiles) {
  std::set<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    const ZRSettingsKey& row = rows[i];
    if (row.kind == ZRKeyKind::Hook || (row.kind == ZRKeyKind::TlsPair && !tlsFiles)) continue;
    names.insert(row.name);
    if (row.kind == ZRKeyKind::Password || row.kind == ZRKeyKind::TlsPair) names.insert(row.name2);
  }
  return names;
}

// What the written keys lack of the catalogue's, and what they have beyond.
inline std::pair<std::vector<std::string>, std::vector<std::string>> KeysDifference(
    const std::map<std::string, std::string>& keys, const std::set<std::string>& catalogue) {
  std::pair<std::vector<std::string>, std::vector<std::string>> d;
  for (const std::string& name : catalogue)
    if (!keys.count(name)) d.first.push_back(name);
  for (const auto& [name, value] : keys)
    if (!catalogue.count(name)) d.second.push_back(name);
  return d;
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
