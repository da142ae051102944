// The port keys and their rules (see ZRSettingsPorts.h).
#include "ZRSettingsPorts.h"

#include <cstdint>
#include <cstdlib>
#include <strings.h>

#include "ZRGlobalData.h"
#include "ZRIni.h"

namespace {

enum class Use { Outbound, Listener, Alternate };

struct PortKey {
  const char* section;
  const char* key;
  Use use;
};

constexpr PortKey kPortKeys[] = {
    {"ZRSmtpServer", "port", Use::Listener},           {"ZRSmtpServer", "Forwarding Port", Use::Outbound},
    {"ZRSmtpServer", "Smtp Relay Port", Use::Outbound}, {"ZRSmtpServer", "DynDNS Port", Use::Outbound},
    {"ZRPop3Server", "Pop3 port", Use::Listener},      {"ZRPop3Server", "Imap port", Use::Listener},
    {"ZRPop3Server", "Http port", Use::Listener},      {"ZRPop3Server", "News Port", Use::Listener},
    {"ZRPop3Server", "Alt Pop3 port", Use::Alternate}, {"ZRPop3Server", "Alt Imap port", Use::Alternate},
    {"ZRPop3Server", "Alt Http port", Use::Alternate}, {"ZRPop3Server", "Alt News Port", Use::Alternate},
};

constexpr const char* kNoPort = "is no port (1 to 65535)";

}  // namespace

std::string ZRPortProblem(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  std::string digits = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  bool number = !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos;
  long value = number ? strtol(digits.c_str(), nullptr, 10) : 0;
  return value >= 1 && value <= 65535 ? "" : kNoPort;
}

bool ZRIsPortKey(const char* section, const char* key) {
  if (!section || !key) return false;
  for (const PortKey& row : kPortKeys)
    if (strcasecmp(row.section, section) == 0 && strcasecmp(row.key, key) == 0) return true;
  return false;
}

std::string ZRListenerPortProblem(const ZRGlobalData& settings, bool fileNow) {
  for (const PortKey& row : kPortKeys) {
    if (row.use == Use::Outbound || strcasecmp(row.section, settings.SectionName().c_str()) != 0) continue;
    const ZRSettingsKey* key = settings.FindKey(row.key);
    if (!key || key->kind != ZRKeyKind::Int) continue;
    // The number the service takes (leading blanks, a sign, digits; out
    // of range far past any port either way).
    int64_t value = key->intDefault;
    std::string text;
    if (fileNow && zr::sys::IniGet(settings.SectionName(), row.key, text, settings.IniPath()))
      value = strtoll(text.c_str(), nullptr, 10);
    else if (void* field = fileNow ? nullptr : const_cast<ZRGlobalData&>(settings).FieldOf(*key))
      value = *static_cast<int32_t*>(field);
    int64_t lowest = row.use == Use::Alternate ? INT64_MIN : 0;
    if (value < lowest || value > 65535)
      return "settings file '" + settings.IniPath() + "': key '" + row.key + "' holds " + std::to_string(value) +
             ", which " + kNoPort;
  }
  return "";
}
