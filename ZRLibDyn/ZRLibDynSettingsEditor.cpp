// The settings editor's page: one row per keyword of the settings-keyword
// catalogue with its current value in a small form of its own, heading
// rows for the other entries; a posted row (with the session's
// anti-forgery token) writes that one key.
//
// Only the keywords the catalogue names for the services' and the GUI's
// settings files can be written (the file by its name without case, the
// key as the catalogue spells it); every text of the page is escaped.
// Password keys show a mask; a typed password is written enciphered, and
// the mask posted back changes nothing.
#include <cstring>
#include <string>
#include <vector>

#include "ZRAppendFile.h"
#include "ZRCrypt.h"
#include "ZRGlobalSmtp.h"
#include "ZRHttpRequest.h"
#include "ZRIni.h"
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"
#include "ZRSettingsCatalogue.h"
#include "ZRSys.h"
#include "ZRWebResponse.h"

namespace {

using Entry = ZRSettingsCatalogue::Entry;

// What a password shows; posted back, it changes nothing.
constexpr const char kMask[] = "********";
// The longest value read for a row.
constexpr size_t kValueSize = 512;

std::string Esc(std::string_view text) { return ZRHttpEscapeHtml(text); }

// The catalogue named by the settings; while there is no such file, the
// copy shipped beside the programs.
bool LoadCatalogue(std::vector<Entry>* entries) {
  std::string path = ZRGlobalSmtp::GetInstance()->m_XmlConfigurationHelper;
  std::string error;
  if (ZRSettingsCatalogue::Load(path, entries, &error)) return true;
  ZRLibDynLog("ZRLibDynSettingsEditor", "XML: Error: %s (%s)", error.c_str(), path.c_str());
  if (zr::sys::FileExists(path)) return false;
  std::string program = zr::sys::ExecutablePath();
  std::string shipped = program.substr(0, program.rfind('/') + 1) + "OvaConfigHelper.xml";
  return shipped != path && ZRSettingsCatalogue::Load(shipped, entries);
}

std::string ReadConfigFile(const char* section, const char* key) {
  std::string value;
  if (!zr::sys::IniGet(section, key, value, ZRSettingsCatalogue::FilePath(section))) return "";
  if (value.size() > kValueSize - 1) value.resize(kValueSize - 1);
  return value;
}

bool WriteConfigFile(const char* section, const char* key, const char* value) {
  return zr::sys::IniPutString(section, key, value, ZRSettingsCatalogue::FilePath(section));
}

void SettingRow(ZRWebResponse* r, const Entry& entry, const char* section) {
  std::string value = ReadConfigFile(section, entry.label.c_str());
  if (entry.IsPassword() && !value.empty()) value = kMask;
  r->Write("<tr><td>" + Esc(entry.config) + "</td><td>" + Esc(entry.label) + "</td>\r\n");
  r->Write("<td>\r\n<form method=\"post\" action=\"admin_settings.srf\">\r\n");
  r->Write("<input type=\"hidden\" name=\"QVSETTINGFILE\" value=\"" + Esc(entry.config) + "\" />\r\n");
  r->Write("<input type=\"hidden\" name=\"QVSETTINGLABEL\" value=\"" + Esc(entry.label) + "\" />\r\n");
  r->Write("<input type=\"hidden\" name=\"QVSETTINGACTION\" value=\"modify\" />\r\n");
  r->Write("<input type=\"hidden\" name=\"QVTOKEN\" value=\"" + Esc(r->FormToken()) + "\" />\r\n");
  r->Write(std::string("<input type=\"") + (entry.IsPassword() ? "password" : "text") +
           "\" name=\"QVSETTINGVALUE\" size=64 value=\"" + Esc(value) + "\"/>\r\n");
  r->Write("<input type=\"submit\" value=\"Set\" name=\"SEND\" />\r\n</form>\r\n</td>\r\n");
  r->Write("<td>" + Esc(entry.values) + "</td><td>" + Esc(entry.type) + "</td><td>" + Esc(entry.help) + "</td>");
}

void ShowXmlSettings(ZRWebResponse* r, const std::vector<Entry>& entries, int* counter) {
  for (const Entry& entry : entries) {
    // A keyword of a file other than the three settings files is shown as
    // a heading: it cannot be edited here.
    const char* section = entry.IsKeyword() ? ZRSettingsCatalogue::Section(entry.config) : nullptr;
    if (section)
      SettingRow(r, entry, section);
    else
      r->Write("<tr><th colspan=\"6\" style=\"text-align:center\">" + Esc(entry.display) + "</th>");
    r->Write("</tr>\r\n");
    ++*counter;
    ShowXmlSettings(r, entry.children, counter);
  }
}

// The posted key written, when the catalogue names it; a line for a
// refusal.
void Modify(ZRWebResponse* r, const std::vector<Entry>& entries, const char* file, const char* label,
            const char* value) {
  const Entry* entry = ZRSettingsCatalogue::FindKeyword(entries, file, label);
  if (!entry) {
    r->Write("<tr><th colspan=\"6\">Unknown Setting " + Esc(file) + " " + Esc(label) + "</th></tr>\r\n");
    ZRLibDynLog("ZRLibDynSettingsEditor", "DLL: Unknown Setting %s %s", file, label);
    return;
  }
  const char* section = ZRSettingsCatalogue::Section(entry->config);
  std::string text = value ? value : "";
  // The one rule of a setting's value (the catalogue's type and range), as
  // every writer asks it: a refused value is named and nothing is written.
  std::string why = ZRSettingsCatalogue::Refusal(entry->config, entry->label, text);
  if (!why.empty()) {
    r->Write("<tr><th colspan=\"6\">Setting Not Written: " + Esc(why) + "</th></tr>\r\n");
    return;
  }
  if (entry->IsPassword()) {
    if (text == kMask) return;
    ZRCrypt crypt;
    text = text.empty() ? "" : crypt.CryptText(text.c_str());
  }
  if (!WriteConfigFile(section, entry->label.c_str(), text.c_str()))
    r->Write("<tr><th colspan=\"6\">Setting Not Written " + Esc(entry->label) + "</th></tr>\r\n");
}

}  // namespace

int ShowSettings(ZRWebResponse* response, const char* action, const char* file, const char* label,
                 const char* value) {
  ZRLibDynEnter("ShowSettings");
  if (!response) return 0;
  std::vector<Entry> entries;
  bool loaded = LoadCatalogue(&entries);
  // Exact case: "Modify" only shows the page.
  if (loaded && action && strcmp(action, "modify") == 0 && file && *file && label && *label)
    Modify(response, entries, file, label, value);
  response->Write("<tr>\r\n");
  response->Write("<th style=\"width:10%\">&nbsp;</th>\r\n<th style=\"width:10%\">&nbsp;</th>\r\n");
  response->Write("<th style=\"width:50%\">&nbsp;</th>\r\n");
  response->Write("<th style=\"width:8%\">&nbsp;</th>\r\n<th style=\"width:8%\">&nbsp;</th>\r\n");
  response->Write("<th style=\"width:14%\">&nbsp;</th>\r\n</tr>\r\n");
  if (!loaded) {
    response->Write("<tr><td>Unable to Load Xml Document</td></tr>\r\n");
    return 1;
  }
  int counter = 0;
  ShowXmlSettings(response, entries, &counter);
  return 1;
}
