// Fuzz target of the INI reader and writer (libFuzzer).
//
// Any bytes make a file; every name the reader lists must read back, and
// writing one key must leave every other value as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <strings.h>
#include <vector>
#include <string>
#include <unistd.h>

#include "ZRIni.h"

namespace {

std::string Scratch() {
  static std::string path = [] {
    std::string tmpl = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/zrinifuzz-XXXXXX";
    const char* dir = mkdtemp(tmpl.data());
    if (!dir) abort();
    return std::string(dir) + "/fuzz.ini";
  }();
  return path;
}

std::vector<std::string> Names(const char* section, const std::string& file) {
  static std::vector<char> buf(1 << 20);  // made once: a fresh megabyte a call is most of a run
  uint32_t n = zr::sys::IniGetString(section, nullptr, "", buf.data(), uint32_t(buf.size()), file);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < n; i += uint32_t(strlen(buf.data() + i)) + 1) names.push_back(buf.data() + i);
  return names;
}

std::map<std::pair<std::string, std::string>, std::string> Snapshot(const std::string& file) {
  std::map<std::pair<std::string, std::string>, std::string> values;
  for (const auto& section : Names(nullptr, file)) {
    for (const auto& key : Names(section.c_str(), file)) {
      std::string value;
      if (!zr::sys::IniGet(section, key, value, file)) abort();  // listed but unreadable
      values[{section, key}] = value;
    }
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file = Scratch();
  FILE* f = fopen(file.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);

  auto before = Snapshot(file);
  const std::string section = "Fuzz Section", key = "Fuzz Key", value = "fuzz value";
  if (!zr::sys::IniPutString(section.c_str(), key.c_str(), value.c_str(), file)) abort();
  auto after = Snapshot(file);
  std::string got;
  if (!zr::sys::IniGet(section, key, got, file) || got != value) abort();
  for (const auto& [name, old] : before) {
    if (strcasecmp(name.first.c_str(), section.c_str()) == 0 && strcasecmp(name.second.c_str(), key.c_str()) == 0)
      continue;
    auto it = after.find(name);
    if (it == after.end() || it->second != old) abort();  // another value changed
  }
  return 0;
}
