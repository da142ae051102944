// The console's application object (see CZRWinMailApp.h).
#include "CZRWinMailApp.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <strings.h>

#include "CMainFrame.h"
#include "CZRMessageBox.h"
#include "CZRSplashDialog.h"
#include "CZRWinMailDoc.h"
#include "ZRCOMClient.h"
#include "ZREvent.h"
#include "ZRLibTrace.h"
#include "ZRSkinStyle.h"
#include "ZRThreadZRMailStopper.h"
#include "ZRWinMailTranslator.h"

namespace {

CZRWinMailApp* g_pWinMailApp = nullptr;

}  // namespace

CZRWinMailApp::CZRWinMailApp() : CZRApplication(kZRProfileWinMail) { g_pWinMailApp = this; }

CZRWinMailApp::~CZRWinMailApp() {
  delete m_pFrame;
  SetLanguage(false);
  if (g_pWinMailApp == this) g_pWinMailApp = nullptr;
}

CZRWinMailApp* CZRWinMailApp::Instance() { return g_pWinMailApp; }

std::string CZRWinMailApp::CommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

bool CZRWinMailApp::IsNoGui(const std::string& commandLine) {
  return strcasecmp(commandLine.c_str(), "/nogui") == 0 || strcasecmp(commandLine.c_str(), "-nogui") == 0;
}

bool CZRWinMailApp::InitInstance() {
  bool registered = CZRApplication::InitInstance();
  ZRCOMClient::CreateGlobalInstance();
  LoadInstanceAndResource();
  return registered;
}

int CZRWinMailApp::ExitInstance() { return CZRApplication::ExitInstance(); }

CMainFrame* CZRWinMailApp::CreateMainFrame() {
  if (m_pFrame) return m_pFrame;
  m_pDocument = std::make_unique<CZRWinMailDoc>();
  m_pDocument->OnNewDocument();
  m_pFrame = new CMainFrame(m_pDocument.get());
  return m_pFrame;
}

int CZRWinMailApp::AskRestartServices(const ZRServiceFiles& before) {
  if (!m_iApplyRestartServices || ZRServiceFiles::Take() == before) return CZRMessageBox::kIdNo;
  return AskRestartServices();
}

int CZRWinMailApp::AskRestartServices() {
  if (!m_iApplyRestartServices) return CZRMessageBox::kIdNo;
  return AskRestartQuestion(125, m_pFrame);
}

void CZRWinMailApp::CloseMainWindow() {
  if (m_pFrame) m_pFrame->close();
}

void CZRWinMailApp::ApplySystemLanguage() { SetLanguage(QLocale::system().language() == QLocale::French); }

void CZRWinMailApp::SetLanguage(bool french) {
  if (french == IsFrench()) return;
  if (!french) {
    QCoreApplication::removeTranslator(m_pTranslator);
    delete m_pTranslator;
    m_pTranslator = nullptr;
    if (m_pQtTranslator) QCoreApplication::removeTranslator(m_pQtTranslator);
    delete m_pQtTranslator;
    m_pQtTranslator = nullptr;
    return;
  }
  m_pTranslator = new ZRWinMailTranslator;
  QCoreApplication::installTranslator(m_pTranslator);
  // Qt's own dialogs (the colour chooser) follow where their French is installed.
  auto* qt = new QTranslator;
  if (qt->load(QLocale(QLocale::French), QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    m_pQtTranslator = qt;
    QCoreApplication::installTranslator(qt);
  } else {
    delete qt;
  }
}

int CZRWinMailApp::Main(int argc, char** argv) {
  std::string commandLine = CommandLine(argc, argv);
  // Without a window is decided before any GUI object exists, so it works
  // on a server without a display: "/nogui" or another console running. A
  // marker that can be neither opened nor created ends the program with 1.
  static ZREvent marker;
  marker.OpenCreateNamed(kZRProfileWinMail.runningEvent, true, true);
  if (IsNoGui(commandLine) || marker.IsSet()) {
    QCoreApplication core(argc, argv);
    ZRRestoreNumericLocale();
    CZRWinMailApp app;
    app.InitInstance();
    WriteLogDll(__FILE__, __LINE__, "CZRWinMailApp::Main", "APPL: Configuration Loaded Without Window");
    app.ExitInstance();
    return 0;
  }
  std::unique_ptr<QApplication> qt = ZRCreateGuiApplication(argc, argv);
  CZRWinMailApp app;
  app.InitInstance();
  ZRInstallSkinStyle();
  marker.Set("CZRWinMailApp::InitInstance", __LINE__);
  app.ApplySystemLanguage();
  CMainFrame* frame = app.CreateMainFrame();
  auto* stopper = new ZRThreadZRMailStopper(nullptr, true);
  stopper->SetMainWindow(frame);
  stopper->CreateRunning();
  frame->show();
  if (!CZRSplashDialog::Current()) CZRSplashDialog::Show(frame);
  qt->exec();
  return app.ExitInstance();
}
