// The configuration tool's application object (see CZRMailApp.h).
#include "CZRMailApp.h"

#include <QApplication>
#include <QDialog>
#include <QLocale>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <strings.h>

#include "CZRMessageBox.h"
#include "CZRSheet.h"
#include "ZRCOMClient.h"
#include "ZREvent.h"
#include "ZRLibTrace.h"
#include "ZRSkinStyle.h"
#include "ZRSys.h"
#include "ZRThreadZRMailStopper.h"

namespace {

CZRMailApp* g_pMailApp = nullptr;

bool AnyOf(const std::string& commandLine, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](const char* word) { return strcasecmp(commandLine.c_str(), word) == 0; });
}

}  // namespace

CZRMailApp::CZRMailApp() : CZRApplication(kZRProfileMail) { g_pMailApp = this; }

CZRMailApp::~CZRMailApp() {
  if (g_pMailApp == this) g_pMailApp = nullptr;
}

CZRMailApp* CZRMailApp::Instance() { return g_pMailApp; }

std::string CZRMailApp::CommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

int CZRMailApp::ToolDialogFor(const std::string& commandLine) {
  if (AnyOf(commandLine, {"/testpop3", "-testpop3"})) return kTestPop3;
  if (AnyOf(commandLine, {"/testimap4", "-testimap4"})) return kTestImap4;
  if (AnyOf(commandLine, {"/testsmtp", "-testsmtp"})) return kTestSmtp;
  if (AnyOf(commandLine, {"/sendmails", "-sendmails"})) return kSendMails;
  return 0;
}

QString CZRMailApp::LanguageFor(const std::string& commandLine) {
  if (AnyOf(commandLine, {"/en", "-en", "/en_us", "-en_us"})) return QStringLiteral("en");
  if (AnyOf(commandLine, {"/fr", "-fr", "/fr_fr", "-fr_fr"})) return QStringLiteral("fr");
  return QString();
}

void CZRMailApp::ApplyLanguage(const std::string& commandLine) {
  QString language = LanguageFor(commandLine);
  if (language == "en") QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  if (language == "fr") QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
}

CZRSheet* CZRMailApp::CreateSheet() {
  if (!m_pSheet) m_pSheet = new CZRSheet(m_iNewUserManagement, m_iModeless != 0);
  return m_pSheet;
}

void CZRMailApp::SetSheetModified(bool modified) {
  if (m_pSheet) m_pSheet->SetPending(modified);
}

bool CZRMailApp::IsSheetModified() const { return m_pSheet && m_pSheet->IsPending(); }

bool CZRMailApp::PressApply() {
  if (!m_pSheet) return true;
  return m_pSheet->ApplyPages();
}

int CZRMailApp::ApplyAllChanges() {
  if (!IsSheetModified()) return CZRMessageBox::kIdNo;
  SetSheetModified(false);
  int answer = CZRMessageBox(152, CZRMessageBox::kYesNo, CZRMessageBox::kIdYes).DoModal();
  // A dismissed question decides nothing: the changes stay pending, so the
  // next close asks again.
  if (answer == CZRMessageBox::kIdCancel) SetSheetModified(true);
  if (answer != CZRMessageBox::kIdYes) return answer;
  ZRServiceFiles before = ZRServiceFiles::Take();
  if (!PressApply()) {
    // A refused field (its box said why) or a failed write: the sheet
    // stays with the person's edits, still to apply.
    SetSheetModified(true);
    return CZRMessageBox::kIdCancel;
  }
  if (!m_iApplyRestartServices) return answer;
  // Nothing the services read changed: no restart would change anything.
  if (ZRServiceFiles::Take() == before) return answer;
  return OfferRestart();
}

int CZRMailApp::OfferRestart(const ZRServiceFiles& before) {
  if (!m_iApplyRestartServices || ZRServiceFiles::Take() == before) return CZRMessageBox::kIdNo;
  return OfferRestart();
}

int CZRMailApp::OfferRestart() {
  if (!m_iApplyRestartServices) return CZRMessageBox::kIdNo;
  return AskRestartQuestion(160, nullptr);
}

void CZRMailApp::CloseMainWindow() {
  if (!m_pSheet) return;
  if (m_pSheet->IsModeless()) m_pSheet->OnCommand(CZRSheet::kScClose);
  else m_pSheet->close();
}

int CZRMailApp::ExitInstance() {
  m_iAbortDownload = 1;
  m_iAbortWhois = 1;
  int64_t deadline = zr::sys::MonotonicMs() + kExitJoinMs;
  for (WorkerJoin& join : m_Workers) {
    int64_t left = deadline - zr::sys::MonotonicMs();
    if (!join(left > 0 ? int(left) : 0))
      WriteLogDll(__FILE__, __LINE__, "CZRMailApp::ExitInstance", "APPL: A Worker Did Not End In Time");
  }
  m_Workers.clear();
  return CZRApplication::ExitInstance();
}

int CZRMailApp::Main(int argc, char** argv) {
  std::string commandLine = CommandLine(argc, argv);
  int tool = ToolDialogFor(commandLine);
  // One sheet per machine, decided before any GUI object exists: a second
  // start ends silently. A marker that can be neither opened nor created
  // ends the program with exit code 1 (ZREvent).
  static ZREvent marker;
  if (!tool) {
    marker.OpenCreateNamed(kZRProfileMail.runningEvent, true, true);
    if (marker.IsSet()) return 0;
  }
  std::unique_ptr<QApplication> qt = ZRCreateGuiApplication(argc, argv);
  ApplyLanguage(commandLine);
  ZRCOMClient::CreateGlobalInstance();
  CZRMailApp app;
  app.InitInstance();
  app.LoadInstanceAndResource();
  ZRInstallSkinStyle();
  if (tool) {
    WriteLogDll(__FILE__, __LINE__, "CZRMailApp::Main", "APPL: Running Dialog %d", tool);
    std::unique_ptr<QDialog> dialog(ZRCreateToolDialog(tool));
    if (dialog) dialog->exec();
    dialog.reset();
    return app.ExitInstance();
  }
  marker.Set("CZRMailApp::Main", __LINE__);
  CZRSheet* sheet = app.CreateSheet();
  auto* stopper = new ZRThreadZRMailStopper(nullptr, true);
  stopper->SetMainWindow(sheet);
  stopper->CreateRunning();
  if (sheet->IsModeless()) {
    // In the tray where there is one; else visible (it would be lost).
    if (!QSystemTrayIcon::isSystemTrayAvailable()) sheet->show();
    QObject::connect(sheet, &QDialog::finished, qt.get(), &QApplication::quit);
    qt->setQuitOnLastWindowClosed(false);
    qt->exec();
  } else {
    sheet->exec();
  }
  delete sheet;
  return app.ExitInstance();
}
