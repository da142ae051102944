// The settings-keyword catalogue: reader, settings-file names, and the
// catalogue written from the key tables (see ZRSettingsCatalogue.h).
#include "ZRSettingsCatalogue.h"
#include "ZRSettingsPorts.h"

#include <libxml/tree.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZRGlobalData.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiSettingsKeys.h"
#include "ZRHttpRequest.h"
#include "ZRSettingsKey.h"
#include "ZRSettingsValueCheck.h"
#include "ZRTableRegistry.h"
#include "ZRXml.h"

namespace {

using Entry = ZRSettingsCatalogue::Entry;

std::string Attribute(xmlDoc* doc, xmlAttr* attribute) {
  xmlChar* value = xmlNodeListGetString(doc, attribute->children, 1);
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

void ReadAttributes(xmlDoc* doc, xmlNode* node, Entry* entry) {
  const struct {
    const char* name;
    std::string Entry::*field;
  } kAttributes[] = {
      {"config", &Entry::config}, {"label", &Entry::label}, {"display", &Entry::display},
      {"type", &Entry::type},     {"help", &Entry::help},   {"values", &Entry::values},
  };
  for (xmlAttr* attribute = node->properties; attribute; attribute = attribute->next)
    for (const auto& known : kAttributes)
      if (strcmp(reinterpret_cast<const char*>(attribute->name), known.name) == 0)
        entry->*known.field = Attribute(doc, attribute);
}

// The entries of a node and its following siblings.
void ReadSiblings(xmlDoc* doc, xmlNode* node, std::vector<Entry>* out) {
  for (; node; node = node->next) {
    Entry entry;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      entry.name = "#text";
      out->push_back(std::move(entry));
      continue;
    }
    if (node->type != XML_ELEMENT_NODE) continue;  // comments, processing instructions
    entry.name = reinterpret_cast<const char*>(node->name);
    ReadAttributes(doc, node, &entry);
    if (entry.type == "hidden") continue;
    ReadSiblings(doc, node->children, &entry.children);
    out->push_back(std::move(entry));
  }
}

bool Read(ZRXml& xml, bool loaded, std::vector<Entry>* entries, std::string* error) {
  entries->clear();
  if (!loaded) {
    if (error) {
      char text[128];
      xml.GetErrorText(text, sizeof text);
      *error = text;
    }
    return false;
  }
  xmlDoc* doc = xml.GetDocument();
  xmlNode* root = xmlDocGetRootElement(doc);
  if (root) ReadSiblings(doc, root->children, entries);
  return true;
}

// --- the generated catalogue ---------------------------------------------------------------

// Attribute values: the escaping of HTML (& < > " ') is XML's too.
std::string XmlText(std::string_view text) { return ZRHttpEscapeHtml(text); }

// Headings by area: a key goes under the first area one of whose words
// its name holds (without case); the rest under "General".
struct Area {
  const char* heading;
  const char* words[6];
};
const Area kAreas[] = {
    {"Logging and tracing", {"Log", "Trace", "Debug"}},
    {"TLS, SASL and certificates", {"Tls", "SSL", "SASL", "Cert"}},
    {"POP3", {"Pop3"}},
    {"IMAP", {"Imap"}},
    {"News", {"News", "Nntp"}},
    {"HTTP and web mail", {"Http", "Web"}},
    {"Tunnels and SOCKS", {"Tunnel", "Socks"}},
    {"DNS, block lists and dynamic DNS", {"DNS", "BL "}},
    {"Spam and filters", {"Spam", "Junk", "Filter", "Keyword", "Virus"}},
    {"Whois", {"Whois", "Internic"}},
    {"Folders and files", {"Directory", "Filename", "File", "Folder"}},
    {"Limits and timeouts", {"Timeout", "Time Out", "Max", "Limit", "Size", "Thread"}},
};
constexpr size_t kAreaCount = sizeof kAreas / sizeof kAreas[0];

size_t AreaOf(const char* key) {
  for (size_t i = 0; i < kAreaCount; ++i)
    for (const char* word : kAreas[i].words)
      if (word && strcasestr(key, word)) return i;
  return kAreaCount;  // General
}

std::string KeyElement(const char* config, const char* label, const char* display, const char* type,
                       const std::string& help, const std::string& values) {
  std::string out = "      <key config=\"" + XmlText(config) + "\" label=\"" + XmlText(label) + "\"";
  if (display) out += " display=\"" + XmlText(display) + "\"";
  out += " type=\"" + XmlText(type) + "\" help=\"" + XmlText(help) + "\" values=\"" + XmlText(values) + "\"/>\n";
  return out;
}

const char* TextType(const ZRSettingsKey& row) {
  if (row.flags & (kKeyMakeDir | kKeyMakeDirIfSet)) return "directory";
  if (row.flags & kKeyFilePath) return "pathname";
  if (row.flags & kKeyPath) return strcasestr(row.name, "Directory") ? "directory" : "pathname";
  return "text";
}

// "Default: <value>", after the row's own help text when it has one.
std::string Default(const ZRSettingsKey& row, long long value) {
  std::string text = "Default: " + std::to_string(value);
  return row.help ? std::string(row.help) + ". " + text : text;
}

// The key elements of one row (none for a hook or a fixed key).
std::string RowElements(const char* config, const ZRSettingsKey& row) {
  switch (row.kind) {
    case ZRKeyKind::Text:
      return KeyElement(config, row.name, nullptr, TextType(row),
                        std::string("Default: ") + (row.textDefault ? row.textDefault : ""), "");
    case ZRKeyKind::Int: {
      std::string values;
      if (ZRIsPortKey(config, row.name))
        values = "1 to 65535";
      else if (row.low != INT32_MIN || row.high != INT32_MAX)
        values = std::to_string(row.low) + " to " + std::to_string(row.high);
      else if (row.floor != kNoFloor)
        values = "at least " + std::to_string(row.floor);
      return KeyElement(config, row.name, nullptr, "int", Default(row, row.intDefault), values);
    }
    case ZRKeyKind::Time: {
      // A point in time is a "Last ..." key; every other time key is a
      // duration in seconds.
      bool point = strcasestr(row.name, "Last") != nullptr;
      // A duration runs from its floor (0 when it has none) to the longest
      // duration a setting holds.
      std::string values = std::to_string(row.floor != kNoFloor ? row.floor : 0) + " to " +
                           std::to_string(kZRMaxDurationSeconds) + " seconds";
      if (point) values = row.floor != kNoFloor ? "at least " + std::to_string(row.floor) + " seconds" : "";
      return KeyElement(config, row.name, nullptr, point ? "time" : "delta", Default(row, row.intDefault), values);
    }
    case ZRKeyKind::ULong:
      return KeyElement(config, row.name, nullptr, "ulong", Default(row, row.intDefault), "");
    case ZRKeyKind::Password:
      return KeyElement(config, row.name, row.name2, "password", "Stored enciphered", "");
    case ZRKeyKind::TlsPair:
      return KeyElement(config, row.name, nullptr, "int", Default(row, row.intDefault), "0 or 1") +
             KeyElement(config, row.name2, nullptr, "int", Default(row, row.intDefault2), "0 or 1") +
             KeyElement(config, row.textDefault, nullptr, "pathname", "Certificate file", "") +
             KeyElement(config, row.keyFileKey, nullptr, "pathname", "Private key file", "");
    case ZRKeyKind::Constant:
    case ZRKeyKind::Hook:
      break;
  }
  return "";
}

std::string ServiceElement(const char* config, const char* heading, const ZRSettingsKey* rows, size_t count) {
  std::string areas[kAreaCount + 1];
  for (size_t i = 0; i < count; ++i)
    if (rows[i].name) areas[AreaOf(rows[i].name)] += RowElements(config, rows[i]);
  std::string out = "  <service display=\"" + XmlText(heading) + "\">\n";
  for (size_t i = 0; i <= kAreaCount; ++i) {
    if (areas[i].empty()) continue;
    out += "    <area display=\"" + XmlText(i < kAreaCount ? kAreas[i].heading : "General") + "\">\n";
    out += areas[i];
    out += "    </area>\n";
  }
  out += "  </service>\n";
  return out;
}

// --- the GUI settings file ---

constexpr const char* kGuiConfig = "ZRMailGUI";

const char* GuiType(ZRGuiKeyType type) {
  switch (type) {
    case ZRGuiKeyType::Int:
    case ZRGuiKeyType::Number:
      return "int";
    case ZRGuiKeyType::Text:
      return "text";
    case ZRGuiKeyType::Password:
      return "password";
    case ZRGuiKeyType::PathName:
      return "pathname";
    case ZRGuiKeyType::Directory:
      return "directory";
  }
  return "text";
}

std::string GuiHelp(const ZRGuiSettingKey& key) {
  bool number = key.type == ZRGuiKeyType::Int || key.type == ZRGuiKeyType::Number;
  std::string help = key.help;
  if (number) return help + ". Default: " + std::to_string(key.intDefault);
  if (key.type == ZRGuiKeyType::Password || !*key.textDefault) return help;
  return help + ". Default: " + key.textDefault;
}

std::string GuiKeyElement(const ZRGuiSettingKey& key) {
  return KeyElement(kGuiConfig, key.name, nullptr, GuiType(key.type), GuiHelp(key), key.values);
}

// The width and order keys of one list of the console.
std::string LayoutElement(const char* list, int columns, ZRAbstractHandler* table) {
  std::string out = "      <list display=\"" + XmlText(list) + "\">\n";
  std::string last = std::to_string(columns - 1);
  for (int n = 0; n < columns; ++n) {
    std::string help = "Width in pixels of column " + std::to_string(n);
    if (table) help += std::string(" (") + table->GetColumnName(n) + ")";
    out += "  " + KeyElement(kGuiConfig, ZRGuiColumnWidthKey(list, n).c_str(), nullptr, "int", help, "at least 2");
  }
  for (int n = 0; n < columns; ++n)
    out += "  " + KeyElement(kGuiConfig, ZRGuiColumnOrderKey(list, n).c_str(), nullptr, "int",
                             "The column shown at header position " + std::to_string(n), "0 to " + last);
  out += "      </list>\n";
  return out;
}

std::string GuiElement() {
  std::string out = "  <gui display=\"" + XmlText("Desktop programs (ZRMailGui.ini)") + "\">\n";
  size_t groups = 0;
  const ZRGuiKeyGroup* group = ZRGuiSettingsGroups(&groups);
  for (size_t g = 0; g < groups; ++g) {
    out += "    <area display=\"" + XmlText(group[g].heading) + "\">\n";
    for (size_t k = 0; k < group[g].count; ++k) out += GuiKeyElement(group[g].keys[k]);
    out += "    </area>\n";
  }
  out += "    <area display=\"" + XmlText("Column layouts of the console's lists") + "\">\n";
  for (int32_t row = 0; row < ZRTableRegistry::kCount; ++row) {
    std::unique_ptr<ZRAbstractHandler> table = ZRTableRegistry::MakeUnregistered(row);
    if (table) out += LayoutElement(table->GetName(), table->GetMaxCols(), table.get());
  }
  for (const ZRGuiColumnList& list : {kZRGuiSettingsViewList, kZRGuiIPStatisticsList, kZRGuiCountersStatisticsList})
    out += LayoutElement(list.name, list.columns, nullptr);
  out += "    </area>\n";
  out += "  </gui>\n";
  return out;
}

}  // namespace

std::string ZRSettingsCatalogue::CheckValue(std::string_view type, std::string_view values, std::string_view value) {
  return ZRCheckSettingValue(type, values, value);
}

const std::string& ZRSettingsCatalogue::Entry::Shown() const {
  if (!display.empty()) return display;
  if (!label.empty()) return label;
  return name;
}

bool ZRSettingsCatalogue::Entry::IsPassword() const {
  static const char kSuffix[] = "Crypted";
  const size_t n = sizeof kSuffix - 1;
  if (type == "password") return true;
  return label.size() >= n && strcasecmp(label.c_str() + label.size() - n, kSuffix) == 0;
}

bool ZRSettingsCatalogue::Load(const std::string& path, std::vector<Entry>* entries, std::string* error) {
  ZRXml xml;
  return Read(xml, xml.LoadFile(path.c_str()), entries, error);
}

bool ZRSettingsCatalogue::LoadText(std::string_view text, std::vector<Entry>* entries, std::string* error) {
  ZRXml xml;
  return Read(xml, xml.LoadText(text.data(), text.size()), entries, error);
}

const char* ZRSettingsCatalogue::Section(std::string_view config) {
  static const char* const kSections[] = {"ZRSmtpServer", "ZRPop3Server", "ZRMailGui"};
  for (const char* section : kSections)
    if (config.size() == strlen(section) && strncasecmp(config.data(), section, config.size()) == 0) return section;
  return nullptr;
}

std::string ZRSettingsCatalogue::FilePath(const char* section) {
  if (!section) return "";
  std::string own;
  if (strcmp(section, "ZRSmtpServer") == 0) own = ZRGlobalSmtp::GetInstance()->IniPath();
  if (strcmp(section, "ZRPop3Server") == 0) own = ZRGlobalPop3::GetInstance()->IniPath();
  if (!own.empty()) return own;
  return ZRGlobalData::ConfigDirectory() + "/" + section + ".ini";
}

std::string ZRSettingsCatalogue::Refusal(std::string_view config, std::string_view key, std::string_view value) {
  // The catalogue of this build, read once: the same text Generate writes
  // into Config, so every writer judges a key as the console's view does.
  static const std::vector<Entry>* const catalogue = [] {
    auto* entries = new std::vector<Entry>;
    LoadText(Generate(), entries);
    return entries;
  }();
  const Entry* entry = FindKeyword(*catalogue, config, key);
  if (!entry || entry->IsPassword()) return {};
  std::string why = CheckValue(entry->type, entry->values, value);
  if (why.empty()) return {};
  std::string shown;
  for (char c : value.substr(0, 64)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    shown += c;
  }
  if (value.size() > 64) shown += "...";
  return "Setting '" + entry->label + "': '" + shown + "' " + why;
}

const ZRSettingsCatalogue::Entry* ZRSettingsCatalogue::FindKeyword(const std::vector<Entry>& entries,
                                                                   std::string_view config, std::string_view label) {
  const char* section = Section(config);
  if (!section || label.empty()) return nullptr;
  for (const Entry& entry : entries) {
    if (entry.IsKeyword() && Section(entry.config) == section && entry.label.size() == label.size() &&
        strncasecmp(entry.label.data(), label.data(), label.size()) == 0)
      return &entry;
    if (const Entry* found = FindKeyword(entry.children, config, label)) return found;
  }
  return nullptr;
}

std::string ZRSettingsCatalogue::Generate() {
  size_t smtpCount = 0, pop3Count = 0;
  const ZRSettingsKey* smtp = ZRGlobalSmtp::Keys(&smtpCount);
  const ZRSettingsKey* pop3 = ZRGlobalPop3::Keys(&pop3Count);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<!-- The settings keywords of both services and of the desktop programs, written from their key tables. -->\n";
  out += "<catalogue>\n";
  out += ServiceElement("ZRSmtpServer", "SMTP service (ZRSmtpServer)", smtp, smtpCount);
  out += ServiceElement("ZRPop3Server", "POP3, IMAP4, NNTP and HTTP service (ZRPop3Server)", pop3, pop3Count);
  out += GuiElement();
  out += "</catalogue>\n";
  return out;
}
