// zr_config_helper: writes the settings-keyword catalogue "OvaConfigHelper.xml"
// from the settings key tables, at build time, so the catalogue never drifts
// from the keys the programs read.
//
//   zr_config_helper <output file>
//
// Every key of the SMTP settings (ZRGlobalSmtp::Keys), the mail-access
// settings (ZRGlobalPop3::Keys) and the GUI settings read at start
// (ZRGuiKeys, with the two place keys) becomes one keyword, under a heading
// per settings file and, below it, a heading by area, keys in their read
// order. A password is typed "password" and labelled with its " Crypted"
// key (its clear key is emptied by every writer and is not listed);
// durations are "delta", points in time "time", folders "directory", file
// paths "pathname". Keys written with a fixed text and the read hooks are
// not settings and are left out. Exit 0 when the file was written, 1 when
// not.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiKeys.h"
#include "ZRSettingsKey.h"

namespace {

struct Keyword {
  std::string label;
  std::string display;  // "" unless it differs from the label
  std::string type;
  std::string help;
  std::string values;
};

struct Area {
  const char* heading;
  std::vector<Keyword> keywords;
};

bool Contains(const std::string& text, const char* part) { return strcasestr(text.c_str(), part) != nullptr; }

bool EndsWith(const std::string& text, const char* end) {
  size_t n = strlen(end);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, end) == 0;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "&#10;"; break;
      default: out += c;
    }
  }
  return out;
}

// A text default as an administrator reads it.
std::string Readable(const char* text) {
  std::string out = text ? text : "";
  const std::pair<const char*, const char*> kPlaces[] = {
      {"${config}", "<configuration folder>"}, {"${base}", "<installation folder>"},
      {"${hostname}", "<this computer's name>"}, {"${name}", "<settings name>"}};
  for (const auto& [from, to] : kPlaces)
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + strlen(to)))
      out.replace(at, strlen(from), to);
  return out;
}

// The area of a service key: the first rule that fits.
const char* AreaOf(const ZRSettingsKey& row, const std::string& name) {
  if (row.kind == ZRKeyKind::Password) return "Passwords";
  if (row.kind == ZRKeyKind::TlsPair || Contains(name, "SSL") || Contains(name, "TLS") || Contains(name, "Cert"))
    return "TLS and Certificates";
  if (row.kind == ZRKeyKind::Text &&
      (row.flags & (kKeyPath | kKeyFilePath | kKeyMakeDir | kKeyMakeDirIfSet) || EndsWith(name, "Directory") ||
       EndsWith(name, "Filename")))
    return "Files and Folders";
  if (Contains(name, "Log") || Contains(name, "Trace") || Contains(name, "Debug")) return "Logs and Traces";
  if (Contains(name, "Spam") || Contains(name, "Virus") || Contains(name, "DnsBL") || Contains(name, "Whois") ||
      Contains(name, "Internic"))
    return "Anti-Spam and Antivirus";
  if (EndsWith(name, "port") || Contains(name, "Address") || Contains(name, "Domain")) return "Ports and Addresses";
  if (row.kind == ZRKeyKind::Time || Contains(name, "TimeOut") || Contains(name, "Time Out") ||
      Contains(name, "Delay") || Contains(name, "Sleep") || Contains(name, "Interval") || Contains(name, "Period") ||
      Contains(name, "Timer") || Contains(name, "Loop") || EndsWith(name, " After"))
    return "Time-outs and Delays";
  if (Contains(name, "Enable") || Contains(name, "Thread") || Contains(name, "Max")) return "Services and Limits";
  return "Other Settings";
}

void Add(std::vector<Area>& areas, const char* heading, Keyword keyword) {
  for (Area& area : areas)
    if (strcmp(area.heading, heading) == 0) {
      area.keywords.push_back(std::move(keyword));
      return;
    }
  areas.push_back({heading, {std::move(keyword)}});
}

std::string IntValues(const ZRSettingsKey& row) {
  if (row.low != INT32_MIN || row.high != INT32_MAX)
    return std::to_string(row.low) + " to " + std::to_string(row.high);
  if (row.floor != kNoFloor) return "at least " + std::to_string(row.floor);
  return "";
}

std::vector<Area> ServiceAreas(const ZRSettingsKey* rows, size_t count) {
  std::vector<Area> areas;
  for (size_t i = 0; i < count; ++i) {
    const ZRSettingsKey& row = rows[i];
    std::string name = row.name ? row.name : "";
    const char* area = AreaOf(row, name);
    switch (row.kind) {
      case ZRKeyKind::Text: {
        const char* type = EndsWith(name, "Directory") ? "directory"
                           : (row.flags & kKeyFilePath) || EndsWith(name, "Filename") || EndsWith(name, " File")
                               ? "pathname"
                               : "text";
        Add(areas, area, {name, "", type, "Default: " + Readable(row.textDefault), ""});
        break;
      }
      case ZRKeyKind::Int:
        Add(areas, area, {name, "", "int", "Default: " + std::to_string(row.intDefault), IntValues(row)});
        break;
      case ZRKeyKind::ULong:
        Add(areas, area, {name, "", "ulong", "Default: " + std::to_string(row.intDefault), ""});
        break;
      case ZRKeyKind::Time: {
        bool pointInTime = Contains(name, "Last");
        Add(areas, area,
            {name, "", pointInTime ? "time" : "delta",
             pointInTime ? "A date and time (0: never)" : "Default: " + std::to_string(row.intDefault) + " s",
             row.floor != kNoFloor ? "at least " + std::to_string(row.floor) + " s" : ""});
        break;
      }
      case ZRKeyKind::Password:
        Add(areas, area,
            {name, row.name2 ? row.name2 : name, "password", "Stored enciphered; the clear key stays empty", ""});
        break;
      case ZRKeyKind::TlsPair:
        Add(areas, area, {name, "", "int", "Default: " + std::to_string(row.intDefault), "0 or 1"});
        Add(areas, area, {row.name2 ? row.name2 : "", "", "int", "Default: " + std::to_string(row.intDefault2), "0 or 1"});
        break;
      case ZRKeyKind::Constant:
      case ZRKeyKind::Hook:
        break;
    }
  }
  return areas;
}

std::vector<Area> GuiAreas() {
  std::vector<Area> areas;
  Add(areas, "Files and Folders", {kZRGuiInitFileKey, "", "pathname", "The GUI settings file in force", ""});
  Add(areas, "Files and Folders", {kZRGuiSkinsKey, "", "directory", "The folder of the skin pictures", ""});
  size_t count = 0;
  const ZRGuiKey* rows = ZRGuiKeys(&count);
  for (size_t i = 0; i < count; ++i) {
    std::string name = rows[i].name;
    bool colour = Contains(name, "Color") || Contains(name, "Grade") || Contains(name, "Tabs") ||
                  Contains(name, "Header") || Contains(name, "Button") || Contains(name, "ToolTip");
    std::string help = rows[i].kind == ZRGuiKeyKind::Number ? "Decimal, or hexadecimal as 0x..."
                                                            : "Default: " + std::to_string(rows[i].defaultValue);
    Add(areas, colour ? "Skin and Colours" : "Behaviour", {name, "", "int", help, ""});
  }
  return areas;
}

void WriteFile(FILE* out, const char* config, const char* heading, const std::vector<Area>& areas) {
  fprintf(out, "  <settings display=\"%s\">\n", Escape(heading).c_str());
  for (const Area& area : areas) {
    fprintf(out, "    <area display=\"%s\">\n", Escape(area.heading).c_str());
    for (const Keyword& k : area.keywords) {
      fprintf(out, "      <keyword config=\"%s\" label=\"%s\"", config, Escape(k.label).c_str());
      if (!k.display.empty()) fprintf(out, " display=\"%s\"", Escape(k.display).c_str());
      fprintf(out, " type=\"%s\" help=\"%s\" values=\"%s\"/>\n", k.type.c_str(), Escape(k.help).c_str(),
              Escape(k.values).c_str());
    }
    fprintf(out, "    </area>\n");
  }
  fprintf(out, "  </settings>\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: zr_config_helper <output file>\n");
    return 1;
  }
  std::string temporary = std::string(argv[1]) + ".tmp";
  FILE* out = fopen(temporary.c_str(), "w");
  if (!out) {
    perror(temporary.c_str());
    return 1;
  }
  size_t smtpCount = 0;
  size_t pop3Count = 0;
  const ZRSettingsKey* smtp = ZRGlobalSmtp::Keys(&smtpCount);
  const ZRSettingsKey* pop3 = ZRGlobalPop3::Keys(&pop3Count);
  fprintf(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  fprintf(out, "<!-- The settings keywords of the suite, written from the programs' key tables. -->\n");
  fprintf(out, "<OvaConfigHelper>\n");
  WriteFile(out, "ZRSmtpServer", "SMTP Service (ZRSmtpServer.ini)", ServiceAreas(smtp, smtpCount));
  WriteFile(out, "ZRPop3Server", "Mail Access Service (ZRPop3Server.ini)", ServiceAreas(pop3, pop3Count));
  WriteFile(out, "ZRMailGUI", "Desktop Programs (ZRMailGui.ini)", GuiAreas());
  fprintf(out, "</OvaConfigHelper>\n");
  bool written = !ferror(out);
  written = fclose(out) == 0 && written;
  if (!written || rename(temporary.c_str(), argv[1]) != 0) {
    perror(argv[1]);
    remove(temporary.c_str());
    return 1;
  }
  return 0;
}
