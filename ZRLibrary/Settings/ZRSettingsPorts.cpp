// The port keys and their rule (see ZRSettingsPorts.h).
#include "ZRSettingsPorts.h"

#include <cstdint>
#include <cstdlib>
#include <strings.h>

#include "ZRGlobalData.h"
#include "ZRIni.h"

namespace {

struct PortKey {
  const char* section;
  const char* key;
  bool listener;
};

constexpr PortKey kPortKeys[] = {
    {"ZRSmtpServer", "port", true},          {"ZRSmtpServer", "Forwarding Port", false},
    {"ZRSmtpServer", "Smtp Relay Port", false}, {"ZRSmtpServer", "DynDNS Port", false},
    {"ZRPop3Server", "Pop3 port", true},     {"ZRPop3Server", "Imap port", true},
    {"ZRPop3Server", "Http port", true},     {"ZRPop3Server", "News Port", true},
    {"ZRPop3Server", "Alt Pop3 port", true}, {"ZRPop3Server", "Alt Imap port", true},
    {"ZRPop3Server", "Alt Http port", true}, {"ZRPop3Server", "Alt News Port", true},
};

}  // namespace

std::string ZRPortProblem(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  std::string digits = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  bool number = !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos;
  long value = number ? strtol(digits.c_str(), nullptr, 10) : 0;
  return value >= 1 && value <= 65535 ? "" : "is no port (1 to 65535)";
}

bool ZRIsPortKey(const char* section, const char* key) {
  if (!section || !key) return false;
  for (const PortKey& row : kPortKeys)
    if (strcasecmp(row.section, section) == 0 && strcasecmp(row.key, key) == 0) return true;
  return false;
}

std::string ZRListenerPortProblem(const ZRGlobalData& settings, bool fileNow) {
  for (const PortKey& row : kPortKeys) {
    if (!row.listener || strcasecmp(row.section, settings.SectionName().c_str()) != 0) continue;
    const ZRSettingsKey* key = settings.FindKey(row.key);
    if (!key || key->kind != ZRKeyKind::Int) continue;
    std::string value;
    if (!fileNow || !zr::sys::IniGet(settings.SectionName(), row.key, value, settings.IniPath())) {
      void* field = fileNow ? nullptr : const_cast<ZRGlobalData&>(settings).FieldOf(*key);
      value = std::to_string(field ? int64_t(*static_cast<int32_t*>(field)) : key->intDefault);
    }
    std::string why = ZRPortProblem(value);
    if (!why.empty())
      return "settings file '" + settings.IniPath() + "': key '" + row.key + "' holds " + value + ", which " + why;
  }
  return "";
}
