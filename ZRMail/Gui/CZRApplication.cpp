// The application base of the desktop programs (see CZRApplication.h).
#include "CZRApplication.h"

#include <QGuiApplication>

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

#include "CZRMessageBox.h"
#include "ZRDataClient.h"
#include "ZRDataServerWait.h"
#include "ZRGlobalData.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiKeys.h"
#include "ZRGuiResources.h"
#include "ZRGuiText.h"
#include "ZRIni.h"
#include "ZRLibTrace.h"
#include "ZRRtlCounter.h"
#include "ZRSettingsPorts.h"
#include "ZRSys.h"

namespace {

// Holds the start-up, settings, skin and service control that the desktop programs share, reached
// through g_pApplication, the live object that Instance returns. LoadInstanceAndResource loads the
// suite configuration, then the GUI settings; the pictures come last because they need the skins
// folder read there. During that load m_pBatch points at an open batch, and GetGuiValue and
// PutGuiValue go through it; afterwards they work on the file directly. Service requests pass
// through RunServiceWork, which keeps the wait off the GUI thread, to ZRServiceControl::Control,
// which polls until the service settles or time runs out.
CZRApplication* g_pApplication = nullptr;

// A path-valued setting may be written with '\'.
std::string Slashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// Gives 0 to 15, or -1 for another character. The terminating zero also gives -1, which is what
// stops ParseGuiNumber at the end of a short text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of a "Modeless"-style key: "0x"/"x" hexadecimal (at most four
// digits), else the leading decimal number.
int ParseGuiNumber(const char* text) {
  const char* digits = nullptr;
  if ((text[0] == '0') && (text[1] == 'x' || text[1] == 'X'))
    digits = text + 2;
  else if (text[0] == 'x' || text[0] == 'X')
    digits = text + 1;
  // Without a hexadecimal prefix atoi decides: "12ab" gives 12, and a text with no leading number
  // gives 0.
  if (!digits) return atoi(text);
  int value = 0;
  // Digits past the fourth are ignored: "x1F" gives 1 * 16 + 15 = 31, and "0x12345" stops at
  // 0x1234, which is 4660.
  for (int i = 0; i < 4; ++i) {
    int d = HexDigit(digits[i]);
    if (d < 0) break;
    value = value * 16 + d;
  }
  return value;
}

// One skin picture: the member that receives it, the member holding its colour, its file name in
// the skins folder and the fallback number passed to Load. Pointers to members let LoadPictures
// treat the rows alike in one loop.
struct PictureRow {
  ZRPictures CZRApplication::*picture;
  ZRSkinColor CZRApplication::*color;
  const char* file;
  int fallback;
};

constexpr PictureRow kPictures[] = {
    {&CZRApplication::m_PicGrade0, &CZRApplication::m_Grade0, "Grade0.jpg", 147},
    {&CZRApplication::m_PicGrade1, &CZRApplication::m_Grade1, "Grade1.jpg", 146},
    {&CZRApplication::m_PicGrade2, &CZRApplication::m_Grade2, "Grade2.jpg", 145},
    {&CZRApplication::m_PicTextBkColor, &CZRApplication::m_TextBkColor, "TextBkColor.jpg", 145},
    {&CZRApplication::m_PicButton, &CZRApplication::m_Button, "Button.jpg", 149},
    {&CZRApplication::m_PicTabs, &CZRApplication::m_Tabs, "Tabs.jpg", 156},
    {&CZRApplication::m_PicHeader, &CZRApplication::m_Header, "Header.jpg", 157},
};

}  // namespace

#ifdef ZR_SANITIZER_BUILD
// LeakSanitizer: what Qt's platform, font and D-Bus libraries allocate once
// and keep until the process ends is not ours to report. Read by the
// sanitizer's run-time; this file is linked into every desktop program.
extern "C" const char* __lsan_default_suppressions() {
  // Each line is one suppression; a leak is left out of the report when a frame of its allocation
  // stack matches the pattern after "leak:".
  return "leak:libQt6\nleak:libfontconfig\nleak:libglib\nleak:libdbus\nleak:libfreetype\n";
}
#endif

void ZRRestoreNumericLocale() { setlocale(LC_NUMERIC, "C"); }

// QApplication keeps referring to argc and argv, so both must outlive the returned object.
std::unique_ptr<QApplication> ZRCreateGuiApplication(int& argc, char** argv) {
  auto app = std::make_unique<QApplication>(argc, argv);
  ZRRestoreNumericLocale();
  return app;
}

std::string ZRGuiProgramDirectory() {
  std::string exe = zr::sys::ExecutablePath();
  // Cuts the program's name off: /opt/zr/bin/tool leaves /opt/zr/bin. A program directly under the
  // root, or an empty path, leaves nothing, and ProgramFolder answers instead.
  std::string folder = exe.substr(0, exe.rfind('/'));
  if (folder.empty()) return zr::sys::ProgramFolder();
  size_t slash = folder.rfind('/');
  // Only a last component that is exactly "bin" is dropped, so /opt/zr/bin gives /opt/zr while
  // /opt/zr/sbin stays. For /bin the slash is at 0 and cutting there would give an empty path,
  // hence "/".
  if (slash != std::string::npos && folder.compare(slash + 1, std::string::npos, "bin") == 0)
    return slash == 0 ? "/" : folder.substr(0, slash);
  return folder;
}

CZRApplication::CZRApplication(const ZRProgramProfile& profile, QObject* parent)
    : QObject(parent), m_Profile(profile) {
  g_pApplication = this;
}

CZRApplication::~CZRApplication() {
  // A newer object may have taken the pointer over in the meantime; destroying the older one must
  // then leave it alone.
  if (g_pApplication == this) g_pApplication = nullptr;
}

CZRApplication* CZRApplication::Instance() { return g_pApplication; }

// Returns false when the message filter cannot be registered; the call bound and the wait hook are
// in place by then. ExitInstance revokes the filter again.
bool CZRApplication::InitInstance() {
  // A window waits on the data server no longer than a service's session
  // does, and not at all while the server is known silent; meanwhile it
  // keeps answering, its calls running beside it.
  ZRDataClient::Instance().SetCallBound(ZRDataClient::kServiceCallBoundMs);
  ZRWaitOnDataServerBesideWindow();
  return m_MessageFilter.Register();
}

int CZRApplication::ExitInstance() {
  m_MessageFilter.Revoke();
  return 0;
}

void CZRApplication::LoadInstanceAndResource() {
  LoadSuiteConfiguration();
  LoadGuiSettings(ZRGlobalData::ConfigDirectory(), ZRGuiProgramDirectory());
}

void CZRApplication::LoadSuiteConfiguration() {
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  pop3->ReadParameters("ZRPop3Server", true, false);
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  smtp->ReadParameters("ZRSmtpServer", true, false);
  ZRGetUniqueNumberI(smtp->m_CountFilename.c_str(), false);
  smtp->LoadFiles("ZRSmtpServer", true);
  pop3->LoadFiles("ZRPop3Server", true);
  // Both services save their modified tables, so the program reads
  // current files.
  smtp->m_EventSaver.Set("CZRApplication::LoadInstanceAndResource", __LINE__);
  pop3->m_EventSaver.Set("CZRApplication::LoadInstanceAndResource", __LINE__);
}

// Settles which file is in force, reads the settings through one batch, commits it, and only then
// loads the images. A file that cannot be used does not stop the start: the reads then yield their
// defaults.
void CZRApplication::LoadGuiSettings(const std::string& configDirectory, const std::string& programDirectory) {
  std::string defaultPath = zr::sys::JoinPath(configDirectory, kZRGuiFileName);
  // A file that is there but cannot be parsed is read as absent (the
  // defaults) and never written.
  m_GuiFileProblem = ZRGlobalData::ProblemOf(defaultPath);
  auto batch = std::make_unique<zr::sys::IniBatch>(defaultPath);
  // Begin is tried only on a file that parses, so a damaged one is never opened for the batch.
  bool open = m_GuiFileProblem.empty() && batch->Begin();
  std::string redirect;
  bool present = open && batch->Get(kZRGuiSection, kZRGuiInitFileKey, redirect);
  // A missing or empty redirect keeps the default file. One redirect is followed and no more: a
  // different path stored in the second file is replaced by that file's own path below.
  std::string path = present && !redirect.empty() ? Slashes(redirect) : defaultPath;
  if (path != defaultPath) {
    m_GuiFileProblem = ZRGlobalData::ProblemOf(path);
    batch = std::make_unique<zr::sys::IniBatch>(path);
    open = m_GuiFileProblem.empty() && batch->Begin();
  }
  // Set before the first read or write below, because GetGuiValue and PutGuiValue fall back to
  // this name when no batch is open.
  snprintf(m_szGuiIniFile, sizeof m_szGuiIniFile, "%s", path.c_str());
  m_pBatch = open ? batch.get() : nullptr;
  if (!m_GuiFileProblem.empty())
    WriteLogDll(__FILE__, __LINE__, "CZRApplication::LoadGuiSettings", "APPL: Settings File '%s' Cannot Be Used: %s",
                path.c_str(), m_GuiFileProblem.c_str());
  else if (!open)
    WriteLogDll(__FILE__, __LINE__, "CZRApplication::LoadGuiSettings", "APPL: Cannot Open '%s'", path.c_str());

  // The redirect key names the file in force, in that file.
  std::string stored;
  if (!GetGuiValue(kZRGuiInitFileKey, stored) || Slashes(stored) != path) PutGuiValue(kZRGuiInitFileKey, path);

  snprintf(m_szSkinsDirectory, sizeof m_szSkinsDirectory, "%s",
           zr::sys::JoinPath(programDirectory, "Skins").c_str());
  // The buffer already holds the Skins folder beside the programs, which ReadGuiString takes as
  // the default and stores when the key is missing.
  ReadGuiString(kZRGuiSkinsKey, m_szSkinsDirectory, sizeof m_szSkinsDirectory);
  std::string skins = Slashes(m_szSkinsDirectory);
  // Formats from the separate string, since snprintf must not read from the buffer it is writing.
  // Only the copy in memory gets its slashes turned; the stored value keeps its spelling.
  snprintf(m_szSkinsDirectory, sizeof m_szSkinsDirectory, "%s", skins.c_str());
  zr::sys::MakeDirs(skins);  // a folder beside read-only programs may not be made: its pictures fall back

  for (size_t i = 0; i < std::size(kZRGuiStartupKeys); ++i) {
    const ZRGuiSettingKey& key = kZRGuiStartupKeys[i];
    // The type of the key decides how its text is read: "0x10" is 16 for a Number key but 0 for
    // the others, as atoi stops at the x.
    int value = key.type == ZRGuiKeyType::Number ? ReadGuiNumber(key.name, key.intDefault)
                                                 : ReadGuiInt(key.name, key.intDefault);
    // The index ties the key to its field, so the key table and ZRGuiStartupField have to keep the
    // same order.
    ZRGuiStartupField(*this, i) = value;
  }
  // Composes after the loop, once the components have their values. Red 255, green 128 and blue 0
  // give 255 + 128 * 256 = 33023.
  for (ZRPlainColor* color : {&m_ToolTip, &m_ToolTipBk, &m_Lite, &m_Half, &m_Dark}) color->Compose();

  // Cleared before the batch is committed and destroyed, so that later reads and writes go to the
  // file and not through a dangling pointer.
  m_pBatch = nullptr;
  if (open && !batch->Commit())
    WriteLogDll(__FILE__, __LINE__, "CZRApplication::LoadGuiSettings", "APPL: Cannot Write '%s'", path.c_str());
  batch.reset();

  // Without a GUI (a program started to load the configuration only) there
  // is nothing to draw, and Qt makes no pixmap.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  LoadPictures();
  LoadBitmaps();
}

void CZRApplication::LoadPictures() {
  for (const PictureRow& row : kPictures) {
    const ZRSkinColor& color = this->*row.color;
    QString file = ZRQ(zr::sys::JoinPath(m_szSkinsDirectory, row.file));
    (this->*row.picture).Load(m_Profile, file, row.fallback, color.red, color.green, color.blue);
  }
}

void CZRApplication::LoadBitmaps() {
  m_BmpSortImage1.LoadBitmap(m_Profile, m_Profile.sortMarkerImage1);
  m_BmpSortImage2.LoadBitmap(m_Profile, m_Profile.sortMarkerImage2);
  m_BmpCreate.LoadBitmap(m_Profile, 179);
  m_BmpEdit.LoadBitmap(m_Profile, 180);
  m_BmpDelete.LoadBitmap(m_Profile, 181);
  m_BmpSelectAll.LoadBitmap(m_Profile, 200);
  // Emptied first, so a second load replaces the images instead of adding to them.
  m_ImageList.clear();
  QPixmap strip = ZRLoadBitmap(m_Profile, 164);
  // Cuts the strip into whole 16-pixel cells; a narrower rest is dropped. A width of 70 gives
  // cells at 0, 16, 32 and 48, and a strip that did not load has width 0 and gives none.
  for (int x = 0; x + 16 <= strip.width(); x += 16) m_ImageList.append(strip.copy(x, 0, 16, strip.height()));
}

// --- GUI settings file ---------------------------------------------------------------

bool CZRApplication::GetGuiValue(const std::string& key, std::string& value) {
  if (m_pBatch) return m_pBatch->Get(kZRGuiSection, key, value);
  if (!m_GuiFileProblem.empty()) return false;
  return zr::sys::IniGet(kZRGuiSection, key, value, m_szGuiIniFile);
}

bool CZRApplication::PutGuiValue(const std::string& key, const std::string& value) {
  if (m_pBatch) return m_pBatch->Put(kZRGuiSection, key, value);
  // Never into a file that could not be read at start, nor one that cannot
  // be parsed now.
  if (!m_GuiFileProblem.empty() || !ZRGlobalData::ProblemOf(m_szGuiIniFile).empty()) return false;
  return zr::sys::IniPutString(kZRGuiSection, key.c_str(), value.c_str(), m_szGuiIniFile);
}

// The buffer is input as well as output: it must hold the default on entry, because that is used
// and stored when the key is missing. Returns 0 for a null key, a null buffer or a capacity below
// 1, leaving the buffer untouched.
int CZRApplication::ReadGuiString(const char* key, char* buffer, int capacity) {
  if (!key || !buffer || capacity <= 0) return 0;
  std::string value;
  bool present = GetGuiValue(key, value);
  // The length is bounded by the capacity, so a default that fills the buffer without a terminator
  // is not read past its end.
  if (!present) value.assign(buffer, strnlen(buffer, size_t(capacity)));
  // The value in force is written back whole (only a missing key changes
  // the file); the buffer gets at most capacity-2 characters of it.
  if (!present) PutGuiValue(key, value);
  // With capacity 10 a value of 12 characters is cut to 8 and 8 is returned. A capacity of 1
  // leaves room for the terminator alone. The cut applies to the default too.
  size_t length = capacity >= 2 ? std::min(value.size(), size_t(capacity - 2)) : 0;
  memcpy(buffer, value.data(), length);
  buffer[length] = '\0';
  return int(length);
}

// Passes the default through ReadGuiString as decimal text, so a missing key is stored and parsed
// by the same path as one that is present.
int CZRApplication::ReadGuiNumber(const char* key, int defaultValue) {
  char buffer[256];
  snprintf(buffer, sizeof buffer, "%d", defaultValue);
  ReadGuiString(key, buffer, sizeof buffer);
  return ParseGuiNumber(buffer);
}

int CZRApplication::ReadGuiInt(const char* key, int defaultValue) {
  char buffer[256];
  snprintf(buffer, sizeof buffer, "%d", defaultValue);
  ReadGuiString(key, buffer, sizeof buffer);
  return atoi(buffer);
}

// Clears value first, so a missing or null key never leaves the caller's earlier text in it.
bool CZRApplication::PeekGuiString(const char* key, std::string& value) {
  value.clear();
  return key && GetGuiValue(key, value);
}

int CZRApplication::ReadGuiColumnWidth(const char* key, int defaultWidth, int headingWidth, bool writeBack) {
  std::string text;
  bool present = PeekGuiString(key, text);
  if (!present && writeBack) WriteGuiInt(key, defaultWidth);
  // A column narrower than its heading cannot be read: the default instead.
  char* end = nullptr;
  // end tells a text without a number from a real 0; it stays null when the key is missing, but
  // then the test below has already decided.
  long width = present ? strtol(text.c_str(), &end, 10) : 0;
  // The lower limit is at least 1 even for a heading width of 0 or less. With a heading of 60, a
  // stored "45" gives defaultWidth and "80" gives 80; the stored text itself is not corrected.
  if (!present || end == text.c_str() || width < std::max(1, headingWidth) || width > 65535) return defaultWidth;
  return int(width);
}

std::string CZRApplication::ReadGuiText(const char* key, const char* defaultValue) {
  char buffer[290] = {};
  snprintf(buffer, sizeof buffer, "%s", defaultValue ? defaultValue : "");
  ReadGuiString(key, buffer, sizeof buffer);
  return buffer;
}

bool CZRApplication::WriteGuiString(const char* key, const char* value) {
  if (!key) return false;
  return PutGuiValue(key, value ? value : "");
}

bool CZRApplication::WriteGuiInt(const char* key, int value) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%d", value);
  return WriteGuiString(key, buffer);
}

// The default given must not be null, since without an application it is turned into a string
// directly.
std::string CZRApplication::GuiTextOrDefault(const char* key, const char* defaultValue) {
  CZRApplication* app = Instance();
  return app ? app->ReadGuiText(key, defaultValue) : std::string(defaultValue);
}

int CZRApplication::GuiIntOrDefault(const char* key, int defaultValue) {
  CZRApplication* app = Instance();
  return app ? app->ReadGuiInt(key, defaultValue) : defaultValue;
}

void CZRApplication::WriteGuiTextIfRunning(const char* key, const std::string& value) {
  if (CZRApplication* app = Instance()) app->WriteGuiString(key, value.c_str());
}

void CZRApplication::WriteGuiIntIfRunning(const char* key, int value) {
  if (CZRApplication* app = Instance()) app->WriteGuiInt(key, value);
}

// --- services ------------------------------------------------------------------------------

ZRServiceOutcome ZRServiceControl::Control(IZRServiceManager& manager, IZRClock& clock, const char* name, bool start,
                                           const std::function<void()>& onPending) {
  const char* function = start ? "CZRApplication::StartService" : "CZRApplication::StopService";
  if (!manager.Connect()) {
    WriteLogDll(__FILE__, __LINE__, function, "APPL: OpenSCManager Error");
    return ZRServiceOutcome::ManagerFailed;
  }
  if (!manager.OpenService(name)) {
    WriteLogDll(__FILE__, __LINE__, function, "APPL: OpenService Error");
    return ZRServiceOutcome::ServiceFailed;
  }
  if (!(start ? manager.Start(name) : manager.Stop(name))) {
    WriteLogDll(__FILE__, __LINE__, function, start ? "APPL: StartService Error" : "APPL: ControlService Error");
    return ZRServiceOutcome::Refused;
  }
  const ZRServiceState pending = start ? ZRServiceState::StartPending : ZRServiceState::StopPending;
  const ZRServiceState wanted = start ? ZRServiceState::Running : ZRServiceState::Stopped;
  const int64_t began = clock.MonotonicMs();
  ZRServiceState state = pending;
  bool known = false;
  for (;;) {
    // Sleeps before the first query, so even a service that changes at once costs one poll
    // interval.
    manager.Sleep(kPollMs);
    known = manager.Query(name, state);
    // A failed query ends the wait just as a settled state does; the two are told apart after the
    // loop.
    if (!known || state != pending) break;
    if (onPending) onPending();
    // Checked only after a poll that found the service pending, so a state reached on a late poll
    // still counts. The time runs from before the first sleep and includes what the queries and
    // onPending take.
    if (clock.MonotonicMs() - began >= kGiveUpMs) {
      WriteLogDll(__FILE__, __LINE__, function, "APPL: Service %s Still Pending After %d s", name,
                  int(kGiveUpMs / 1000));
      return ZRServiceOutcome::TimedOut;
    }
  }
  // The state counts only when the last query succeeded. A start that ends in Stopped, or a query
  // that fails, is Missed.
  return known && state == wanted ? ZRServiceOutcome::Reached : ZRServiceOutcome::Missed;
}

bool ZRServiceControl::Run(IZRServiceManager& manager, IZRClock& clock, const char* name, bool start) {
  return Control(manager, clock, name, start) == ZRServiceOutcome::Reached;
}

bool ZRServiceControl::StartService(const char* name) {
  WriteTraceDll(__FILE__, __LINE__, "StartService", "%s", name);
  // The seams' temporaries live until the end of the full expression, so manager and clock stay
  // valid while Run waits.
  return Run(*ZRGuiSeams::ServiceManager(), *ZRGuiSeams::Clock(), name, true);
}

bool ZRServiceControl::StopService(const char* name) {
  WriteTraceDll(__FILE__, __LINE__, "StopService", "%s", name);
  return Run(*ZRGuiSeams::ServiceManager(), *ZRGuiSeams::Clock(), name, false);
}

// Blocks its caller until work has finished, on either path. On the GUI thread events are still
// handled meanwhile, so timers and slots may run before this returns.
bool CZRApplication::RunServiceWork(const std::function<bool()>& work) {
  QCoreApplication* core = QCoreApplication::instance();
  // Without a Qt application, or on another thread, there is no GUI loop to keep alive and work
  // runs directly.
  if (!core || QThread::currentThread() != core->thread()) return work();
  // The GUI thread keeps painting and serving timers (the stopper's close
  // request among them) while a worker waits for the service.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The window may be destroyed while the loop runs; QPointer then turns null and the later test
  // skips it.
  QPointer<QWidget> window = QApplication::activeWindow();
  bool wasEnabled = window && window->isEnabled();
  if (window) window->setEnabled(false);
  QEventLoop loop;
  std::atomic<bool> result{false};
  std::thread worker([&] {
    result = work();
    // quit is queued to the loop's thread, so it is not lost when work ends before exec has begun:
    // the event waits and ends the loop once it runs.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // The worker refers to loop, result and work on this stack, so it must have ended before the
  // function returns.
  worker.join();
  // A window that was already disabled, by a modal dialog for example, is left so.
  if (window && wasEnabled) window->setEnabled(true);
  QApplication::restoreOverrideCursor();
  return result;
}

bool CZRApplication::StartService(const char* name) {
  // Takes a copy that the work can own, and turns a null name into an empty one, which std::string
  // could not be built from.
  std::string service = name ? name : "";
  return RunServiceWork([service] { return ZRServiceControl::StartService(service.c_str()); });
}

bool CZRApplication::StopService(const char* name) {
  std::string service = name ? name : "";
  return RunServiceWork([service] { return ZRServiceControl::StopService(service.c_str()); });
}

bool CZRApplication::StartSmtp() {
  WriteTraceDll(__FILE__, __LINE__, "StartSmtp", "%s", "");
  return StartService("ZRSmtp");
}

bool CZRApplication::StopSmtp() {
  WriteTraceDll(__FILE__, __LINE__, "StopSmtp", "%s", "");
  return StopService("ZRSmtp");
}

bool CZRApplication::StartPop3() {
  WriteTraceDll(__FILE__, __LINE__, "CZRApplication::StartPop3", "%s", "");
  return StartService("ZRPop3");
}

bool CZRApplication::StopPop3() {
  WriteTraceDll(__FILE__, __LINE__, "CZRApplication::StopPop3", "%s", "");
  return StopService("ZRPop3");
}

// Outcomes settled by the request or the clock have fixed texts, worded for a start. Only Missed
// leaves the switch and asks the manager for the service's own reason.
std::string ZRServiceControl::Why(IZRServiceManager& manager, const char* name, ZRServiceOutcome outcome) {
  switch (outcome) {
    case ZRServiceOutcome::Reached:
      return "";
    case ZRServiceOutcome::ManagerFailed:
      return "the service manager cannot be reached";
    case ZRServiceOutcome::ServiceFailed:
      return "the service is not installed, or may not be controlled from here";
    case ZRServiceOutcome::Refused:
      return "the service manager refused to start it";
    case ZRServiceOutcome::TimedOut:
      return "it was still starting after " + std::to_string(kGiveUpMs / 1000) + " s";
    case ZRServiceOutcome::Missed:
      break;
  }
  std::string own = manager.FailureReason(name);
  return own.empty() ? "it stopped without saying why (its log may)" : own;
}

QString ZRRestartReport::Text() const {
  QStringList lines;
  for (const Failure& failure : failed)
    lines << QStringLiteral("%1 Did Not Start: %2").arg(ZRQ(failure.service), ZRQ(failure.reason));
  return lines.join(QLatin1Char('\n'));
}

// The worker fills report through a reference and this thread reads it only after RunServiceWork
// has returned, so it needs no lock. servicesChanged is emitted on the calling thread, after
// failures as well.
ZRRestartReport CZRApplication::RestartServices() {
  ZRRestartReport report;
  RunServiceWork([&report] {
    std::shared_ptr<IZRServiceManager> manager = ZRGuiSeams::ServiceManager();
    std::shared_ptr<IZRClock> clock = ZRGuiSeams::Clock();
    // The outcomes of the two stops are not kept: both starts are tried whatever happened, and
    // only they can add to the report.
    ZRServiceControl::Control(*manager, *clock, "ZRPop3", false);
    ZRServiceControl::Control(*manager, *clock, "ZRSmtp", false);
    manager->Sleep(1000);
    for (const char* name : {"ZRPop3", "ZRSmtp"}) {
      WriteTraceDll(__FILE__, __LINE__, "StartService", "%s", name);
      // One service failing to start does not keep the next from being tried, so the report can
      // name both.
      ZRServiceOutcome outcome = ZRServiceControl::Control(*manager, *clock, name, true);
      if (outcome != ZRServiceOutcome::Reached)
        report.failed.push_back({name, ZRServiceControl::Why(*manager, name, outcome)});
    }
    return report.Ok();
  });
  for (const ZRRestartReport::Failure& failure : report.failed)
    WriteLogDll(__FILE__, __LINE__, "CZRApplication::RestartServices", "APPL: %s Did Not Start: %s",
                failure.service.c_str(), failure.reason.c_str());
  Q_EMIT servicesChanged();
  return report;
}

QString CZRApplication::RestartWarning() {
  QStringList lines;
  // The order matters: files[i] is paired with services[i] further down, SMTP first and POP3
  // second.
  ZRGlobalData* files[] = {ZRGlobalSmtp::GetInstance(), ZRGlobalPop3::GetInstance()};
  // Both services read both files: one that cannot be parsed stops both.
  for (ZRGlobalData* settings : files) {
    std::string problem = ZRGlobalData::ProblemOf(settings->IniPath());
    if (!problem.empty())
      lines << QStringLiteral("The Settings File \"%1\" Cannot Be Read (%2): Neither Service Will Start Again.")
                   .arg(ZRQ(settings->IniPath()), ZRQ(problem));
  }
  const char* services[] = {"ZRSmtp", "ZRPop3"};
  for (int i = 0; i < 2; ++i) {
    std::string port = ZRListenerPortProblem(*files[i], true);
    if (!port.empty())
      lines << QStringLiteral("%1 Will Not Start Again: %2.").arg(QString::fromLatin1(services[i]), ZRQ(port));
  }
  return lines.join(QLatin1Char('\n'));
}

// Returns the answer to the question, not the success of the restart; kIdYes comes back even when
// a service did not start, which the person learns from the error box.
int CZRApplication::AskRestartQuestion(int stringId, QWidget* parent) {
  QString warning = RestartWarning();
  // Nothing is stopped before the person has read why a service would not
  // start again; then No is the default answer.
  QString text = ZRLoadString(m_Profile, stringId);
  if (!warning.isEmpty()) text = warning + QStringLiteral("\n\n") + text;
  int answer = CZRMessageBox(text, CZRMessageBox::kYesNo, warning.isEmpty() ? CZRMessageBox::kIdYes : CZRMessageBox::kIdNo,
                             parent)
                   .DoModal();
  if (answer != CZRMessageBox::kIdYes) return answer;
  ZRRestartReport report = RestartServices();
  if (!report.Ok()) CZRMessageBox::Error(report.Text(), parent);
  return answer;
}
