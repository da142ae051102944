// What a settings page showed, and the write of what the person changed
// (see ZRShownSettings.h).
#include "ZRShownSettings.h"

#include <QWidget>
#include <cctype>

#include "CZRApplication.h"
#include "CZRMessageBox.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiText.h"
#include "ZRIni.h"
#include "ZRLibTrace.h"
#include "ZRSettingsCatalogue.h"

// Reads and writes the INI text behind settings fields and decides whether a changed field may
// replace what its file holds now. Calls are routed by side: the GUI side through the application
// object, the other two through the object SettingsOf gives. Shown or ShownAs fills m_Keys when a
// field is filled; later Changed compares the field's value with that record, and MayWrite
// compares the file's raw text with it. For a write of several keys, Remember has to run before
// each Put, so that PutBack can undo them.
ZRGlobalData* ZRShownSettings::SettingsOf(ZRSettingSide side) {
  if (side == ZRSettingSide::Smtp) return ZRGlobalSmtp::GetInstance();
  if (side == ZRSettingSide::Pop3) return ZRGlobalPop3::GetInstance();
  return nullptr;
}

bool ZRShownSettings::FileText(ZRSettingSide side, const char* key, std::string& text) {
  // Cleared first, so a side without an application or settings object leaves no old text behind.
  text.clear();
  if (side == ZRSettingSide::Gui) {
    CZRApplication* app = CZRApplication::Instance();
    return app && app->PeekGuiString(key, text);
  }
  ZRGlobalData* settings = SettingsOf(side);
  return settings && zr::sys::IniGet(settings->SectionName(), key, text, settings->IniPath());
}

std::string ZRShownSettings::FileOf(ZRSettingSide side) {
  if (side == ZRSettingSide::Gui) {
    CZRApplication* app = CZRApplication::Instance();
    return app ? app->m_szGuiIniFile : "";
  }
  ZRGlobalData* settings = SettingsOf(side);
  return settings ? settings->IniPath() : "";
}

bool ZRShownSettings::Put(ZRSettingSide side, const char* key, const std::string& text) {
  if (side == ZRSettingSide::Gui) {
    CZRApplication* app = CZRApplication::Instance();
    return app && app->WriteGuiString(key, text.c_str());
  }
  ZRGlobalData* settings = SettingsOf(side);
  return settings && settings->WriteValue(key, text.c_str());
}

// Must be called before the key is written, since it reads the file as it is at the call.
ZRShownSettings::Before ZRShownSettings::Remember(ZRSettingSide side, const char* key) {
  Before before;
  before.side = side;
  before.key = key ? key : "";
  before.present = FileText(side, key, before.raw);
  return before;
}

// Going backwards matters when one key was written twice: with 1 changed to 2 and then to 3, the
// list holds 1 and 2, and the key ends at 1. A failure is logged and the remaining keys are still
// put back.
void ZRShownSettings::PutBack(const std::vector<Before>& written) {
  for (auto it = written.rbegin(); it != written.rend(); ++it) {
    bool ok;
    if (it->present) {
      ok = Put(it->side, it->key.c_str(), it->raw);
    } else {
      ZRGlobalData* settings = SettingsOf(it->side);
      // The GUI side has no settings object to name its section, so the name is given here. A key
      // that was absent is deleted, because writing an empty text would leave it in the file.
      std::string section = settings ? settings->SectionName() : std::string("ZRMailGui");
      ok = zr::sys::IniDeleteKey(section.c_str(), it->key.c_str(), FileOf(it->side));
    }
    if (!ok)
      WriteLogDll(__FILE__, __LINE__, "ZRShownSettings::PutBack", "APPL: Key <%s> of '%s' Could Not Be Put Back",
                  it->key.c_str(), FileOf(it->side).c_str());
  }
}

ZRShownSettings::Key ZRShownSettings::KeyOf(ZRSettingSide side, const char* key) {
  // Keys match without case, as the INI files' lookup does.
  std::string name = key ? key : "";
  // The cast is needed because toupper is undefined for negative values other than EOF, which a
  // plain char above 127 can be.
  for (char& c : name) c = char(toupper(static_cast<unsigned char>(c)));
  return {side, name};
}

void ZRShownSettings::Shown(ZRSettingSide side, const char* key, const std::string& value) {
  Record record;
  record.value = value;
  record.present = FileText(side, key, record.raw);
  // Showing a key again replaces its record, so later comparisons start from the latest fill.
  m_Keys[KeyOf(side, key)] = std::move(record);
}

void ZRShownSettings::ShownAs(ZRSettingSide side, const char* key, const std::string& value, const std::string& raw) {
  Record record;
  record.value = value;
  record.present = true;
  record.raw = raw;
  m_Keys[KeyOf(side, key)] = std::move(record);
}

// The comparison is of exact text: 01 against a shown 1 counts as changed.
bool ZRShownSettings::Changed(ZRSettingSide side, const char* key, const std::string& value) const {
  auto found = m_Keys.find(KeyOf(side, key));
  return found == m_Keys.end() || found->second.value != value;
}

QString ZRShownSettings::Refusal(ZRSettingSide side, const char* key, const QString& label,
                                 const std::string& value) {
  const char* config = side == ZRSettingSide::Smtp ? "ZRSmtpServer" : side == ZRSettingSide::Pop3 ? "ZRPop3Server"
                                                                                                   : "ZRMailGUI";
  std::string why = ZRSettingsCatalogue::Refusal(config, key ? key : "", value);
  if (why.empty()) return QString();
  return QStringLiteral("%1: %2. Nothing was written.").arg(label, ZRQ(why));
}

// Shows a box for a refused value, so a caller that checks several fields should stop at the first
// false to avoid a row of boxes.
bool ZRShownSettings::Takes(ZRSettingSide side, const char* key, const QString& label, const std::string& value,
                            QWidget* parent) {
  QString box = Refusal(side, key, label, value);
  if (box.isEmpty()) return true;
  CZRMessageBox::Error(box, parent);
  return false;
}

// The tests run from cheapest to the question. With raw text 25 when shown and 26 in the file now,
// typing 30 asks, while typing 26 passes without a question. A key that has no record passes at
// once, as there is nothing to compare with.
bool ZRShownSettings::MayWrite(ZRSettingSide side, const char* key, const QString& label, const std::string& value,
                               QWidget* parent) const {
  auto found = m_Keys.find(KeyOf(side, key));
  if (found == m_Keys.end()) return true;
  const Record& shown = found->second;
  std::string now;
  bool present = FileText(side, key, now);
  // A key the file lacks reads as empty, as the view that read it shows it.
  if (present == shown.present && now == shown.raw) return true;
  // Treats a missing key and a key with empty text as the same, which the test above does not
  // because present differs.
  if (now.empty() && shown.raw.empty()) return true;
  if (present && now == value) return true;
  // A file that cannot be read now holds no other program's value: the
  // write itself refuses it and the failure names the file.
  std::string problem;
  // Checked only when no text was found, to tell a key that was removed from a file that cannot be
  // read. A removed key still leads to the question, with an empty current value.
  if (!present && !zr::sys::IniCheckFile(FileOf(side), &problem)) return true;
  return AskOverwrite(label, key, FileOf(side), now, value, parent);
}

bool ZRShownSettings::AskOverwrite(const QString& label, const std::string& key, const std::string& file,
                                   const std::string& now, const std::string& value, QWidget* parent) {
  // All five texts go in with one arg call, which replaces the markers in a single pass. In
  // chained calls a value that itself contains %1 would be taken for a marker.
  QString question =
      QStringLiteral("\"%1\" (Key \"%2\" of \"%3\") Was Changed by Another Program Since It Was Shown Here: It Is Now "
                     "\"%4\". Write \"%5\" Over It ?")
          .arg(label, ZRQ(key), ZRQ(file), ZRQ(now), ZRQ(value));
  // Any answer other than Yes counts as No, so the file's value is kept.
  return CZRMessageBox(question, CZRMessageBox::kYesNo, CZRMessageBox::kIdNo, parent).DoModal() ==
         CZRMessageBox::kIdYes;
}
