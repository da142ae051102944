// ZRShownSettings: what a settings page or view of the desktop programs
// showed of its settings files, so that its write puts only what the
// person changed, and never back a value another program wrote since.
// The configuration tool's settings pages (CZRSettingsPage) and the
// console's general view (CZRGeneralView) write through it.
//
// A page fills its fields from the files as they are then and records each
// key (Shown): the file's raw text at that moment, or that it had none, and
// the field's value in the form the page writes it. At a write, for each
// key:
// - the field still holds the value shown: the person did not change it,
//   and nothing is written (the file keeps what it holds now, also a value
//   another program wrote meanwhile);
// - it was changed and the file still holds the text it held when shown,
//   or already holds the very value typed: it is written;
// - it was changed and another program wrote another text since: the
//   person is asked, naming the key, the file and both values (Yes writes
//   over it, No keeps the file's value; No is the default). A file that
//   cannot be read or parsed now is not asked about: the write refuses it
//   and the page names the file.
// After a write the page fills again, so the keys it did not write show
// what the files hold. The console's settings view, which writes one key
// at a time, asks the same question (AskOverwrite).
//
// Files: the services' settings files (each settings object's own, by its
// section and path) and the GUI settings file; reads here never write
// anything back. GUI thread only.
#pragma once

#include <QString>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class ZRGlobalData;

enum class ZRSettingSide { Smtp, Pop3, Gui };

class ZRShownSettings {
 public:
  // The settings object of a side (none for the GUI side).
  static ZRGlobalData* SettingsOf(ZRSettingSide side);
  // The raw text a file holds for key now; false when it has none (or the
  // side has no file).
  static bool FileText(ZRSettingSide side, const char* key, std::string& text);
  // The path of a side's file ("" when there is none).
  static std::string FileOf(ZRSettingSide side);
  // Writes one key (the services' files through their settings objects,
  // which refuse a file that cannot be parsed); false when it failed.
  static bool Put(ZRSettingSide side, const char* key, const std::string& text);

  // The field of key was filled with value (the page's written form); the
  // file's text for it is read now.
  void Shown(ZRSettingSide side, const char* key, const std::string& value);
  // The same where the file's text then is known (a view that read it
  // itself): the field showed value while the file held raw.
  void ShownAs(ZRSettingSide side, const char* key, const std::string& value, const std::string& raw);
  // Whether the field of key now holds another value than it was filled
  // with (a key never shown counts as changed).
  bool Changed(ZRSettingSide side, const char* key, const std::string& value) const;
  // For a changed key: whether to write value (see above); label names the
  // field in the question.
  bool MayWrite(ZRSettingSide side, const char* key, const QString& label, const std::string& value,
                QWidget* parent) const;
  void Clear() { m_Keys.clear(); }

  // What a file held for a key before a write changed it, so that a write
  // of several keys (in one file or several) is whole or nothing: a page
  // remembers each key it wrote (Before), and when a later one fails it
  // puts them all back (PutBack: the value the file held, or no key where
  // it had none), last first.
  struct Before {
    ZRSettingSide side;
    std::string key;
    bool present = false;
    std::string raw;
  };
  static Before Remember(ZRSettingSide side, const char* key);
  static void PutBack(const std::vector<Before>& written);
  // The one rule of a value for key (the settings catalogue's type and
  // range, ZRSettingsCatalogue::Refusal): "" when it takes value, else the
  // text of the error box naming the field (label), the key and why.
  static QString Refusal(ZRSettingSide side, const char* key, const QString& label, const std::string& value);
  // The same, the box shown: true when value may be written. A page or
  // view asks it of every changed field before it writes any.
  static bool Takes(ZRSettingSide side, const char* key, const QString& label, const std::string& value,
                    QWidget* parent);
  // The question of a key another program changed to now since the field
  // showed it: true when the person answers Yes (write value over it).
  static bool AskOverwrite(const QString& label, const std::string& key, const std::string& file,
                           const std::string& now, const std::string& value, QWidget* parent);

 private:
  struct Record {
    std::string value;  // the field's value when filled
    bool present = false;
    std::string raw;    // the file's text then
  };
  using Key = std::pair<ZRSettingSide, std::string>;
  static Key KeyOf(ZRSettingSide side, const char* key);
  std::map<Key, Record> m_Keys;
};
