// CZRSettingsPage: the base of the settings pages, driven by a table of
// controls (ZRSettingControl): each row is one control with its id, kind,
// label, the settings file and key it shows, its tooltip and, for folders
// and programs, its browse button. The page lays the controls out, fills
// them from the settings files as they are when it is first shown (the
// value in force where a file has no such key), and on Apply, when
// something changed, writes the keys of its apply order that the person
// changed into the services' INI files (ZRSmtpServer.ini, ZRPop3Server.ini)
// or the GUI settings file, one key at a time, asking where another program
// changed the same key since (ZRShownSettings); a key the person left as
// shown is not written, so a value another program wrote meanwhile stays.
// After the write the page fills again from the files. The settings
// objects in memory keep their values (the services use the new ones
// after their next start).
//
// Values: texts as typed; integers as their decimal text; durations
// shown as "DDDD hh:mm:ss" and written as seconds; check boxes as 0 or 1;
// a password is written scrambled under its " Crypted" key and its plain
// key is written empty. A port field whose value the person changed to one
// outside 1..65535 refuses the whole Apply before anything is written
// (ZRTakePort), and the page stays modified.
//
// A key that cannot be written keeps the page modified: one box names the
// file, and Apply answers false.
//
// A settings file that is there but cannot be parsed (its settings object
// read it as absent: the values shown are the defaults) is never written:
// the page's controls of that file are read-only, a line at the top of the
// page names the file and why, and Apply writes none of its keys (the
// other files' keys as usual). So it stays until the tool starts again
// over a mended file. Derived pages add enable rules
// (UpdateEnables, OnControlChanged) and buttons of their own. GUI thread
// only.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CZRPropertyPage.h"
#include "ZRShownSettings.h"

class CZREdit;
class QCheckBox;
class QGridLayout;
class QPushButton;
class ZRGlobalData;

enum class ZRSettingKind {
  Text,      // an edit
  Path,      // an edit and a folder browse button
  Program,   // an edit and a program browse button
  Picture,   // an edit and a picture browse button (the file name only is kept)
  Int,       // an edit of digits
  Port,      // an edit of a TCP port: Apply refuses a value outside 1..65535
  Duration,  // an edit of "DDDD hh:mm:ss", written as seconds
  Check,     // a check box
  Password,  // a password edit, written scrambled
  Note,      // a read-only text (the label), nothing written
};

struct ZRSettingControl {
  int id;
  ZRSettingKind kind;
  ZRSettingSide side;
  const char* key;
  const char* label;
  int tooltip = 0;        // a numbered string, 0 none
  int browseId = 0;       // the browse button of a Path, Program or Picture
  const char* browseTitle = nullptr;
  int guiDefault = 0;     // a GUI key's default
  bool guiNumber = false; // a GUI key read as a number ("0x.." allowed)
};

class CZRSettingsPage : public CZRPropertyPage {
  Q_OBJECT

 public:
  // What an Apply writes, key by key (for the page's tests).
  using WriteObserver = std::function<void(ZRSettingSide side, const std::string& key, const std::string& value)>;
  static void SetWriteObserver(WriteObserver observer);

  CZRSettingsPage(int templateId, std::vector<ZRSettingControl> controls, std::vector<int> applyOrder,
                  QWidget* parent = nullptr);

  void LoadValuesOnPage() override;
  bool ApplyChangeOnPage() override;

  // The controls by id (null when the page has none of that kind).
  CZREdit* Edit(int id) const;
  QCheckBox* Check(int id) const;
  QPushButton* Button(int id) const;

  // The value of a key in force, as its text.
  static std::string ValueInForce(const ZRSettingControl& control);
  static ZRGlobalData* SettingsOf(ZRSettingSide side);
  // The settings file of a side, and why it is shown read-only: it could
  // not be used when it was read, or cannot be parsed now ("" when it can).
  static std::string FileOf(ZRSettingSide side);
  static std::string FileProblem(ZRSettingSide side);
  // Every settings file the pages show read-only, one line each naming the
  // file and why ("" when none).
  static QString UnreadableFilesText();
  // Whether the page shows a control's key read-only for its file.
  bool IsLocked(int id) const;

 protected:
  // After every change a control reports (a user's typing or click).
  virtual void OnControlChanged(int id);
  // The page's enable rules, after loading and after changes.
  virtual void UpdateEnables() {}
  // What a page adds after the controls are filled (before it is ready).
  virtual void AfterLoad() {}
  // The grid the controls lie in (derived pages add their own rows).
  QGridLayout* Grid() const { return m_pGrid; }
  // Makes two edits read-only when the archive-and-purge table has rows.
  void ReadOnlyWhenArchiving(std::initializer_list<int> ids);

 private:
  void Build();
  void Fill(const ZRSettingControl& control);
  // The value a control's field holds, in the form it is written.
  std::string ValueOf(const ZRSettingControl& control) const;
  // Writes one control's key(s) when the person changed it; false with the
  // file when it failed.
  bool Write(const ZRSettingControl& control, std::string& failedFile);
  void Browse(const ZRSettingControl& control);
  // The controls of files that cannot be used become read-only, and the
  // page says which file and why.
  void LockUnreadableFiles();
  const ZRSettingControl* Row(int id) const;

  std::vector<ZRSettingControl> m_Controls;
  std::vector<int> m_ApplyOrder;
  QGridLayout* m_pGrid = nullptr;
  std::map<int, QWidget*> m_Widgets;
  std::map<int, QPushButton*> m_Buttons;
  ZRShownSettings m_Shown;  // what the fields were filled with
  std::vector<ZRShownSettings::Before> m_Written;  // keys written by the Apply under way
  std::map<ZRSettingSide, std::string> m_Locked;  // side -> why its file is not written
};
