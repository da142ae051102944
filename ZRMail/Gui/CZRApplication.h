// CZRApplication: the application base of both desktop programs, the
// configuration tool (CZRMailApp) and the monitor console (CZRWinMailApp).
//
// It holds what the two programs share:
// - the suite configuration loaded into the program (both settings objects,
//   every configuration table, and the saver events that make both services
//   write their tables first);
// - the GUI settings file "ZRMailGui.ini" (section "ZRMailGui"): where it
//   lies (the configuration folder, unless the key "ZRMail ZRWinMail
//   Initialization File" redirects it), and its keys read with write-back;
// - the skin: switches, colours, the seven pictures, the item bitmaps and
//   the image list, public members that the skinned controls read;
// - starting and stopping the services "ZRSmtp" and "ZRPop3".
//
// The Qt application object (QApplication) is made first, by
// ZRCreateGuiApplication, which also puts the numeric locale back to "C";
// then one CZRApplication per program. Instance() is the live one (null
// before and after), which the skinned classes consult: without one they
// draw as the platform does.
//
// Settings at start: every start-up key (ZRGuiKeys.h) is read with its
// default and the value in force is written back, all in one INI batch
// (a second start finds nothing to change and leaves the file as it was);
// a value longer than its buffer is cut in memory, never in the file.
// Later single reads and writes (ReadGuiString, WriteGuiInt, ...) go to the
// file in force one key at a time.
//
// Services: StartService and StopService poll the service every 1000 ms
// while it is pending and give up after 120 s (false, and a log line). The
// waiting never runs on the GUI thread: called there, the work goes to a
// worker while the GUI thread keeps painting and serving timers, with the
// wait cursor shown and user input held back (the active window disabled);
// called on any other thread, it runs there. RestartServices keeps the
// order stop ZRPop3, stop ZRSmtp, 1000 ms, start ZRPop3, start ZRSmtp, and
// says which service did not start and why: its own words, from the
// reason its failed run left in its status (ZRServiceHost.h).
//
// Thread-safety: GUI thread, except StartService/StopService (any thread).
// Failures: settings that cannot be written are logged by the INI layer's
// callers and the defaults stay in force; a GUI settings file that is there
// but cannot be parsed is read as absent and never written
// (GuiFileProblem); service failures are false plus
// the log lines "APPL: OpenSCManager Error", "APPL: OpenService Error",
// "APPL: StartService Error", "APPL: ControlService Error".
#pragma once

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CZRBitmap.h"
#include "CZRMessageFilter.h"
#include "ZRGuiSeams.h"
#include "ZRPictures.h"
#include "ZRProgramProfile.h"

class QApplication;
namespace zr::sys {
class IniBatch;
}

// A colour of the skin as three 16-bit components (0xFF00 full intensity).
struct ZRSkinColor {
  int red = 0;
  int green = 0;
  int blue = 0;
};

// A plain colour: three 8-bit components and the composed value (red in
// the low byte, then green, then blue).
struct ZRPlainColor {
  int red = 0;
  int green = 0;
  int blue = 0;
  uint32_t value = 0;
  // The composed value from the low 8 bits of each component.
  void Compose() { value = uint32_t(red & 0xFF) | uint32_t(green & 0xFF) << 8 | uint32_t(blue & 0xFF) << 16; }
};

// The Qt application object of a desktop program or GUI test, with the C
// numeric locale put back right after it (Qt takes the user's locale, and
// "%f" in the support libraries would then write "1,5" into table files).
std::unique_ptr<QApplication> ZRCreateGuiApplication(int& argc, char** argv);
// setlocale(LC_NUMERIC, "C"): what ZRCreateGuiApplication does after Qt.
void ZRRestoreNumericLocale();

// The folder beside the programs where their read-only data lies (skins):
// the executable's folder, or its parent when that folder is named "bin".
std::string ZRGuiProgramDirectory();

// How a restart of the services ended: those that did not run afterwards,
// each with why (the service's own words when it gave them).
struct ZRRestartReport {
  struct Failure {
    std::string service;
    std::string reason;
  };
  std::vector<Failure> failed;
  bool Ok() const { return failed.empty(); }
  // "<service> Did Not Start: <reason>", one line each.
  QString Text() const;
};

class CZRApplication : public QObject {
  Q_OBJECT

 public:
  explicit CZRApplication(const ZRProgramProfile& profile = ZRProfileForIdentity(), QObject* parent = nullptr);
  ~CZRApplication() override;
  CZRApplication(const CZRApplication&) = delete;
  CZRApplication& operator=(const CZRApplication&) = delete;

  // The live application object (the last one made), null when none.
  static CZRApplication* Instance();
  const ZRProgramProfile& Profile() const { return m_Profile; }

  // The derived programs call these first in their own.
  virtual bool InitInstance();
  virtual int ExitInstance();

  // The start-up loading: LoadSuiteConfiguration, then LoadGuiSettings
  // with the configuration folder and ZRGuiProgramDirectory().
  void LoadInstanceAndResource();
  // Both settings objects, the counter file, every table of both sides,
  // the two saver events.
  void LoadSuiteConfiguration();
  // The GUI settings file, the skins folder, every GUI key, the pictures,
  // the bitmaps and the image list (the pictures only under a GUI
  // application: a core application loads the settings alone).
  void LoadGuiSettings(const std::string& configDirectory, const std::string& programDirectory);

  // --- GUI settings file --------------------------------------------------------
  // Reads key with the buffer's content as default into the buffer (at
  // most capacity-2 characters) and writes the value back; returns the
  // number of characters read.
  int ReadGuiString(const char* key, char* buffer, int capacity);
  // The same for a text field of the desktop programs' dialogs (287
  // characters at most), the default given apart.
  std::string ReadGuiText(const char* key, const char* defaultValue);
  // "0x..." and "x..." (any case) hexadecimal, at most 4 digits; else the
  // leading decimal digits; 0 when none. A missing key is written back with
  // its default, in decimal (never empty).
  int ReadGuiNumber(const char* key, int defaultValue = 0);
  int ReadGuiInt(const char* key, int defaultValue);
  // The value a key holds, without writing anything back: false (value
  // empty) when the key is missing.
  bool PeekGuiString(const char* key, std::string& value);
  // A list column's kept width: the key's number when it is at least the
  // heading's width; else (missing, empty, not a number, 0, narrower than
  // the heading) defaultWidth. A missing key is written back with
  // defaultWidth when writeBack is set (the table views keep every key they
  // read; the settings view writes only what the person changes).
  int ReadGuiColumnWidth(const char* key, int defaultWidth, int headingWidth, bool writeBack);
  bool WriteGuiString(const char* key, const char* value);
  bool WriteGuiInt(const char* key, int value);
  // The same through the running application, for panels that also live
  // without one (their tests build them bare): a read then gives the
  // default, and a write does nothing.
  static std::string GuiTextOrDefault(const char* key, const char* defaultValue);
  static int GuiIntOrDefault(const char* key, int defaultValue);
  static void WriteGuiTextIfRunning(const char* key, const std::string& value);
  static void WriteGuiIntIfRunning(const char* key, int value);

  // Why the GUI settings file in force could not be used at start (it is
  // there but cannot be parsed: it is then read as absent and never
  // written); "" when it could.
  const std::string& GuiFileProblem() const { return m_GuiFileProblem; }

  // --- services --------------------------------------------------------------------
  bool StartService(const char* name);
  bool StopService(const char* name);
  bool StartSmtp();
  bool StopSmtp();
  bool StartPop3();
  bool StopPop3();
  // Stop ZRPop3, stop ZRSmtp, 1000 ms, start ZRPop3, start ZRSmtp, each
  // start waited for (at most 120 s); the services that do not run
  // afterwards, each with the service's own reason. servicesChanged is
  // emitted once it is over.
  ZRRestartReport RestartServices();
  // What a restart now would meet, one line each: a settings file both
  // services read that cannot be parsed, or a listener's port of one
  // service that is no port ("" when nothing).
  static QString RestartWarning();
  // The restart question of both programs (the numbered string): any
  // warning first, and then No is the default button; on Yes the restart,
  // and a box naming each service that did not start and why. The answer.
  int AskRestartQuestion(int stringId, QWidget* parent);
  // Runs work that waits (for a service) off the GUI thread when called on
  // it, keeping the window painting, its input held back and the wait
  // cursor up meanwhile; on any other thread, right there. work's answer.
  bool RunServiceWork(const std::function<bool()>& work);

  // --- skin (read directly by the skinned classes) ----------------------------------
  // True when "Colored" and the given switch are both on.
  bool Skinned(int CZRApplication::*switchMember) const { return m_iColored && this->*switchMember; }

  char m_szGuiIniFile[288] = {};
  char m_szSkinsDirectory[288] = {};
  int m_iModeless = 0;
  int m_iColored = 0;
  int m_iColoredBackground = 0;
  int m_iColoredToolTip = 0;
  int m_iColoredButton = 0;
  int m_iColoredListCtrl = 0;
  int m_iColoredHeaderCtrl = 0;
  int m_iColoredMenu = 0;
  int m_iColoredTabCtrl = 0;
  int m_iColoredApply = 0;
  int m_iColoredCtlStatic = 0;
  int m_iColoredCtlEdit = 0;
  int m_iColoredCtlListBox = 0;
  int m_iColoredCtlScrollBar = 0;
  int m_iColoredCtlBtn = 0;
  int m_iColoredCtlMsgBox = 0;
  int m_iColoredCtlDlg = 0;
  int m_iNewUserManagement = 0;
  int m_iApplyRestartServices = 0;
  ZRSkinColor m_Grade0, m_Grade1, m_Grade2, m_TextBkColor, m_Button, m_Tabs, m_Header;
  ZRPlainColor m_ToolTip, m_ToolTipBk, m_Lite, m_Half, m_Dark;
  int m_iGuiRefreshTiming = 0;
  ZRPictures m_PicGrade0, m_PicGrade1, m_PicGrade2, m_PicTextBkColor, m_PicButton, m_PicTabs, m_PicHeader;
  CZRBitmap m_BmpSortImage1;  // header image 1
  CZRBitmap m_BmpSortImage2;  // header image 2
  CZRBitmap m_BmpCreate;      // 179
  CZRBitmap m_BmpEdit;        // 180
  CZRBitmap m_BmpDelete;      // 181
  CZRBitmap m_BmpSelectAll;   // 200
  QList<QPixmap> m_ImageList; // 16-pixel images of bitmap 164
  CZRMessageFilter m_MessageFilter;

 Q_SIGNALS:
  // A restart of the services is over: whatever shows their state shows
  // it again now.
  void servicesChanged();

 private:
  class GuiIniSession;
  // Where single reads and writes go: the open start-up batch, else the
  // file in force key by key.
  bool GetGuiValue(const std::string& key, std::string& value);
  bool PutGuiValue(const std::string& key, const std::string& value);
  void LoadPictures();
  void LoadBitmaps();

  const ZRProgramProfile& m_Profile;
  zr::sys::IniBatch* m_pBatch = nullptr;  // the start-up batch while it is open
  std::string m_GuiFileProblem;
};

// The services, one operation each, without any GUI: what RunServiceWork
// runs on its worker, and what a worker thread may call directly.
// Polls every 1000 ms (through the manager's Sleep) while the service is
// pending; gives up when the clock says 120 s went by.
// How a start or stop ended: the manager or the service could not be
// reached, the request was refused, the wanted state was reached or another
// one, or the service stayed pending for 120 s.
enum class ZRServiceOutcome { ManagerFailed, ServiceFailed, Refused, Reached, Missed, TimedOut };

class ZRServiceControl {
 public:
  static constexpr int kPollMs = 1000;
  static constexpr int64_t kGiveUpMs = 120000;
  static bool StartService(const char* name);
  static bool StopService(const char* name);
  static bool Run(IZRServiceManager& manager, IZRClock& clock, const char* name, bool start);
  // Run with its outcome; onPending runs (on the calling thread) after each
  // poll that found the service still pending.
  static ZRServiceOutcome Control(IZRServiceManager& manager, IZRClock& clock, const char* name, bool start,
                                  const std::function<void()>& onPending = {});
  // Why a start ended so: the service's own reason when it gave one, else
  // what the outcome says ("" for Reached).
  static std::string Why(IZRServiceManager& manager, const char* name, ZRServiceOutcome outcome);
};
