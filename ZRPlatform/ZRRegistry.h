// The registry substitute: machine-wide and per-user values kept in
// EtcDir()/"registry.ini" through the INI layer, so they are safe beside
// other processes and an administrator can read and edit them.
//
// A key is a section named "<root>\<path>", for example
// "HKLM\SOFTWARE\Tessaron\Quillmere"; key and value names match without
// case, as in the registry.
// Value forms in the file:
//   name=text                  a string (REG_SZ)
//   name="sz:  text  "         a string that needs protecting (blanks at
//                              its ends, quotes, a word that names a type)
//   name="expand:%X%\file"     an expandable string (REG_EXPAND_SZ)
//   name=dword:00000007        a 32-bit number (REG_DWORD)
// The unnamed (default) value is written "@". Values holding CR, LF or NUL
// are refused, as everywhere in the INI layer.
//
// Thread-safe; failures return false with LastError() set (2 for a key or
// value that does not exist, 87 for a value that cannot be stored).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZRExport.h"

namespace zr::sys {

enum class RegistryRoot { LocalMachine, CurrentUser };

enum class RegistryType { String, ExpandString, Dword };

struct RegistryValue {
  RegistryType type = RegistryType::String;
  std::string text;  // String and ExpandString
  uint32_t number = 0;  // Dword
};

// The file the values live in.
ZR_EXPORT std::string RegistryPath();

ZR_EXPORT bool RegGetValue(RegistryRoot root, const std::string& key, const std::string& name,
                           RegistryValue& value);
// A string or expandable string (expanded as it stands: no variables here).
ZR_EXPORT bool RegGetString(RegistryRoot root, const std::string& key, const std::string& name,
                            std::string& value);
ZR_EXPORT bool RegGetDword(RegistryRoot root, const std::string& key, const std::string& name,
                           uint32_t& value);
ZR_EXPORT bool RegSetString(RegistryRoot root, const std::string& key, const std::string& name,
                            const std::string& value, bool expandable = false);
ZR_EXPORT bool RegSetDword(RegistryRoot root, const std::string& key, const std::string& name,
                           uint32_t value);
ZR_EXPORT bool RegDeleteValue(RegistryRoot root, const std::string& key, const std::string& name);
// Deletes the key with its values and every key below it.
ZR_EXPORT bool RegDeleteKey(RegistryRoot root, const std::string& key);
ZR_EXPORT bool RegKeyExists(RegistryRoot root, const std::string& key);
// The value names of a key, in file order ("" for the unnamed value).
ZR_EXPORT std::vector<std::string> RegListValues(RegistryRoot root, const std::string& key);

}  // namespace zr::sys
