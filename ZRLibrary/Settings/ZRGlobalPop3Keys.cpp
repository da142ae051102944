// The key rows of ZRGlobalPop3, expanded from ZRGlobalPop3Keys.def.
#include "ZRGlobalPop3.h"

namespace {

// Turns the key list into one constant table in the order of the .def, the same list the class
// header expands into fields, and picks out the folders that hold mail.
#define ZR_SETTINGS_OWNER ZRGlobalPop3
#include "ZRSettingsRows.inc"
const ZRSettingsKey kRows[] = {
#include "ZRGlobalPop3Keys.def"
};
#include "ZRSettingsUndef.inc"
#undef ZR_SETTINGS_OWNER

}  // namespace

const ZRSettingsKey* ZRGlobalPop3::Keys(size_t* count) {
  if (count) *count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

std::vector<std::pair<std::string, std::string>> ZRGlobalPop3::MailFolders() const {
  // The pairs hold copies, so changing the slashes below leaves the settings fields as they were
  // read.
  std::vector<std::pair<std::string, std::string>> folders = {
      {"Mail Directory", m_MailDirectory},
      {"Pop3Done Directory", m_Pop3DoneDirectory},
  };
  std::vector<std::pair<std::string, std::string>> kept;
  for (auto& [key, value] : folders) {
    if (value.empty()) continue;
    for (char& c : value) {
      if (c == '\\') c = '/';
    }
    kept.emplace_back(key, value);
  }
  return kept;
}
