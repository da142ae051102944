// ZRSettingsCatalogue: the settings-keyword catalogue ("OvaConfigHelper.xml"),
// an XML tree of headings and keywords that tells which settings file holds
// a keyword, how it is shown, its value type, a help text and its allowed
// values. The web administration's settings editor and the monitor
// console's settings view read it through this one reader; the catalogue
// shipped with the suite is written by Generate from the settings key
// tables of both services and of the desktop programs.
//
// Reading: the document element is a container and is not an entry; every
// element below it is one entry, nesting gives the headings. Attributes are
// read by their exact lower-case names (config, label, display, type, help,
// values; a missing one is empty; a later duplicate wins). Comments, and
// entries of type "hidden" with everything below them, are left out. Text
// between elements becomes an entry named "#text" without attributes. The
// parser is ZRXml's (no network, no DTD, no entity substitution).
//
// Settings files: only the three names "ZRSmtpServer", "ZRPop3Server" and
// "ZRMailGUI" (any case) name one; each maps to its canonical file and
// section (the GUI's is "ZRMailGui").
//
// Thread-safety: the functions are reentrant; a Catalogue is plain data.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class ZRSettingsCatalogue {
 public:
  struct Entry {
    std::string name;  // the element's name, "#text" for text between elements
    std::string config, label, display, type, help, values;
    std::vector<Entry> children;
    // display, else label, else the element's name.
    const std::string& Shown() const;
    // A keyword: config and label are both set.
    bool IsKeyword() const { return !config.empty() && !label.empty(); }
    // A keyword whose value is a password: type "password", or a key
    // whose name ends in "Crypted" (the enciphered form of a password).
    bool IsPassword() const;
  };

  // The entries below the document element; false (the text of the
  // parser's error in error, when given) when the file is missing or does
  // not parse.
  static bool Load(const std::string& path, std::vector<Entry>* entries, std::string* error = nullptr);
  static bool LoadText(std::string_view text, std::vector<Entry>* entries, std::string* error = nullptr);

  // The canonical section name of a settings file name ("ZRSmtpServer",
  // "ZRPop3Server", "ZRMailGui"), or null for any other name.
  static const char* Section(std::string_view config);
  // The path of a canonical section's file: the services' own settings
  // files, the GUI's in the configuration directory.
  static std::string FilePath(const char* section);

  // The keyword entry for (config, label): config compared by its
  // canonical section, label without case; null when the catalogue has
  // none.
  static const Entry* FindKeyword(const std::vector<Entry>& entries, std::string_view config, std::string_view label);

  // Whether a value typed for a keyword of that type and values text fits:
  // "" when it does, else why not, naming the range ("is not a whole
  // number (1 to 96)", "is below 86400", "is outside -2147483648 to
  // 2147483647", ...): ZRCheckSettingValue (ZRSettingsValueCheck.h) says
  // the types and their ranges.
  static std::string CheckValue(std::string_view type, std::string_view values, std::string_view value);
  // The one rule of a value written to a settings key, which every writer
  // asks (both desktop programs' pages and views, both web settings
  // editors, administration by mail): "" when the built-in catalogue's
  // type and range for (config, key) take value (a key it does not know,
  // and a password, take any text), else why, naming the key: "Setting
  // 'Thread Mailer Count': '4294967301' is too large".
  static std::string Refusal(std::string_view config, std::string_view key, std::string_view value);

  // The catalogue of every key of both services' settings tables, under
  // headings by service and by area (password keys are typed "password"
  // with their enciphered key as label), and of the desktop programs' GUI
  // settings file (config "ZRMailGUI", ZRGuiSettingsKeys.h): its fixed keys
  // by group, then the column layout keys of every list the console keeps
  // (each configuration table and the console's own lists).
  static std::string Generate();
};
