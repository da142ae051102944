#include "ZRRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ZRIni.h"
#include "ZRKernelObjects.h"
#include "ZRSys.h"

namespace zr::sys {

namespace {

const char* const kFile = "registry.ini";

constexpr const char* kStringPrefix = "sz:";
constexpr const char* kExpandPrefix = "expand:";
constexpr const char* kDwordPrefix = "dword:";

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = strlen(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// A key path as a section name: one root word, '\' between the parts, no
// empty parts ('/' is taken for '\').
bool SectionOf(RegistryRoot root, const std::string& key, std::string& section) {
  std::string path;
  for (char c : key) path += (c == '/') ? '\\' : c;
  while (!path.empty() && path.front() == '\\') path.erase(0, 1);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  if (path.empty() || path.find("\\\\") != std::string::npos) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  section = std::string(root == RegistryRoot::LocalMachine ? "HKLM\\" : "HKCU\\") + path;
  return true;
}

std::string ValueKey(const std::string& name) { return name.empty() ? "@" : name; }

// A string that reads back unchanged when stored bare.
bool IsPlain(const std::string& v) {
  if (v.empty()) return true;
  if (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t') return false;
  if (v.front() == '"' || v.front() == '\'') return false;
  for (const char* p : {kStringPrefix, kExpandPrefix, kDwordPrefix}) {
    if (StartsWithNoCase(v, p)) return false;
  }
  return true;
}

std::string Encode(const RegistryValue& value) {
  switch (value.type) {
    case RegistryType::Dword: {
      char text[32];
      snprintf(text, sizeof text, "%s%08x", kDwordPrefix, value.number);
      return text;
    }
    case RegistryType::ExpandString:
      return "\"" + std::string(kExpandPrefix) + value.text + "\"";
    case RegistryType::String:
      break;
  }
  if (IsPlain(value.text)) return value.text;
  return "\"" + std::string(kStringPrefix) + value.text + "\"";
}

bool Decode(const std::string& stored, RegistryValue& value) {
  value = RegistryValue();
  if (StartsWithNoCase(stored, kDwordPrefix)) {
    std::string digits = stored.substr(strlen(kDwordPrefix));
    char* end = nullptr;
    unsigned long n = strtoul(digits.c_str(), &end, 16);
    if (digits.empty() || *end || n > 0xFFFFFFFFul) return false;
    value.type = RegistryType::Dword;
    value.number = uint32_t(n);
    return true;
  }
  if (StartsWithNoCase(stored, kExpandPrefix)) {
    value.type = RegistryType::ExpandString;
    value.text = stored.substr(strlen(kExpandPrefix));
    return true;
  }
  value.text = StartsWithNoCase(stored, kStringPrefix) ? stored.substr(strlen(kStringPrefix)) : stored;
  return true;
}

bool Put(RegistryRoot root, const std::string& key, const std::string& name, const RegistryValue& value) {
  std::string section;
  if (!SectionOf(root, key, section)) return false;
  return IniPutString(section.c_str(), ValueKey(name).c_str(), Encode(value).c_str(), kFile);
}

// The section names of the file, through the name-list read.
std::vector<std::string> Sections() {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    uint32_t n = IniGetString(nullptr, nullptr, "", buffer.data(), uint32_t(buffer.size()), kFile);
    if (n + 2 < buffer.size()) {
      std::vector<std::string> names;
      for (const char* p = buffer.data(); *p; p += strlen(p) + 1) names.push_back(p);
      return names;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string RegistryPath() { return IniPath(kFile); }

bool RegGetValue(RegistryRoot root, const std::string& key, const std::string& name, RegistryValue& value) {
  std::string section, stored;
  if (!SectionOf(root, key, section)) return false;
  if (!IniGet(section, ValueKey(name), stored, kFile) || !Decode(stored, value)) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  return true;
}

bool RegGetString(RegistryRoot root, const std::string& key, const std::string& name, std::string& value) {
  RegistryValue v;
  if (!RegGetValue(root, key, name, v)) return false;
  if (v.type == RegistryType::Dword) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  value = v.text;
  return true;
}

bool RegGetDword(RegistryRoot root, const std::string& key, const std::string& name, uint32_t& value) {
  RegistryValue v;
  if (!RegGetValue(root, key, name, v)) return false;
  if (v.type != RegistryType::Dword) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  value = v.number;
  return true;
}

bool RegSetString(RegistryRoot root, const std::string& key, const std::string& name, const std::string& value,
                  bool expandable) {
  RegistryValue v;
  v.type = expandable ? RegistryType::ExpandString : RegistryType::String;
  v.text = value;
  return Put(root, key, name, v);
}

bool RegSetDword(RegistryRoot root, const std::string& key, const std::string& name, uint32_t value) {
  RegistryValue v;
  v.type = RegistryType::Dword;
  v.number = value;
  return Put(root, key, name, v);
}

bool RegDeleteValue(RegistryRoot root, const std::string& key, const std::string& name) {
  std::string section, stored;
  if (!SectionOf(root, key, section)) return false;
  if (!IniGet(section, ValueKey(name), stored, kFile)) {
    SetLastError(kErrorFileNotFound);
    return false;
  }
  return IniDeleteKey(section.c_str(), ValueKey(name).c_str(), kFile);
}

bool RegDeleteKey(RegistryRoot root, const std::string& key) {
  std::string section;
  if (!SectionOf(root, key, section)) return false;
  bool found = false;
  for (const std::string& s : Sections()) {
    bool below = s.size() > section.size() && s[section.size()] == '\\' &&
                 strncasecmp(s.c_str(), section.c_str(), section.size()) == 0;
    if (!below && strcasecmp(s.c_str(), section.c_str()) != 0) continue;
    found = true;
    if (!IniPutString(s.c_str(), nullptr, nullptr, kFile)) return false;
  }
  if (!found) SetLastError(kErrorFileNotFound);
  return found;
}

bool RegKeyExists(RegistryRoot root, const std::string& key) {
  std::string section;
  if (!SectionOf(root, key, section)) return false;
  for (const std::string& s : Sections()) {
    if (strcasecmp(s.c_str(), section.c_str()) == 0) return true;
  }
  return false;
}

std::vector<std::string> RegListValues(RegistryRoot root, const std::string& key) {
  std::string section;
  if (!SectionOf(root, key, section)) return {};
  std::vector<std::string> names = IniListKeys(section, kFile);
  for (auto& n : names) {
    if (n == "@") n.clear();
  }
  return names;
}

}  // namespace zr::sys
