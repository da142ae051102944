// CZRWinMailApp: the application object of the monitor console ZRWinMail.
//
// Main decides what the program does from the whole command line (the
// arguments joined by blanks) before any GUI object exists: "/nogui" or
// "-nogui" (any case), or another console already running (the marker
// "ZRWinMail - Running" is set), gives a core application that loads the
// configuration (both settings objects, every table, the counter file, the
// GUI settings file written back whole, both services' saver events) and
// ends with 0, without a display. Otherwise the GUI start-up: the marker is
// set, the stopper thread waits on "ZROva - ZRWinMail Program Stopper", the
// document and the main window (CMainFrame) are made with the general view,
// the splash shows, and the event loop runs until the window closes.
//
// Language: the system's at start (French when QLocale::system() is
// French), then the commands 32862 and 32863 (SetLanguage); it is not
// stored. The numeric locale of the C library stays "C" in every case.
//
// AskRestartServices: with "Apply Restart Services" 0 answers 7 (No) at
// once; else asks 125 "Do You Want to Restart Services ?" (Yes, No; Yes
// the default, No after a warning that a service would not start again)
// and on Yes restarts the services (stop ZRPop3, stop ZRSmtp, 1000 ms,
// start ZRPop3, start ZRSmtp) off the GUI thread, bounded, naming any
// service that did not start and why (CZRApplication::AskRestartQuestion).
// The views call it after they saved settings or tables, with what the
// files the services read held before the save: when none changed (an
// edit typed and taken back), nothing is asked. GUI thread only.
#pragma once

#include <QPointer>
#include <memory>
#include <string>

#include "ZRServiceFiles.h"

#include "CMainFrame.h"
#include "CZRApplication.h"

class CZRWinMailDoc;
class QTranslator;

class CZRWinMailApp : public CZRApplication {
  Q_OBJECT

 public:
  CZRWinMailApp();
  ~CZRWinMailApp() override;
  static CZRWinMailApp* Instance();

  // The whole program: the arguments as main has them; the exit code.
  static int Main(int argc, char** argv);
  // The arguments after the program's name joined by blanks.
  static std::string CommandLine(int argc, char** argv);
  // "/nogui" or "-nogui", the whole line, any case.
  static bool IsNoGui(const std::string& commandLine);

  // Steps 1 to 7 of the start-up: the message filter, the data-server
  // client, the configuration and the GUI settings.
  bool InitInstance() override;
  int ExitInstance() override;

  // The document and the main window (shown by Main).
  CMainFrame* CreateMainFrame();
  CMainFrame* MainFrame() const { return m_pFrame; }
  CZRWinMailDoc* Document() const { return m_pDocument.get(); }

  int AskRestartServices();
  int AskRestartServices(const ZRServiceFiles& before);
  int GetCurrentView() const { return m_iCurrentView; }
  void SetCurrentView(int command) { m_iCurrentView = command; }
  void CloseMainWindow();

  // The system's language at start (French when it is French).
  void ApplySystemLanguage();
  // French (true) or English menus; the frame rebuilds its menu.
  void SetLanguage(bool french);
  bool IsFrench() const { return m_pTranslator != nullptr; }

 private:
  int m_iCurrentView = 132;
  std::unique_ptr<CZRWinMailDoc> m_pDocument;
  QPointer<CMainFrame> m_pFrame;
  QTranslator* m_pTranslator = nullptr;
  QTranslator* m_pQtTranslator = nullptr;
};
