// CZRMailApp: the application object of the configuration tool ZRMail.
//
// From the whole command line (the arguments joined by blanks, case
// ignored) it decides what the program does: a tool word ("/testpop3",
// "-sendmails", ...) runs that one dialog and ends, beside a running tool
// too; anything else shows the property sheet (CZRSheet), modal, or in the
// tray when the GUI setting "Modeless" is on, once per machine: a second
// start ends silently with exit code 0. The single-instance check runs
// before any GUI object exists, so it works without a display. A language
// word ("/en", "-fr_fr", ...) sets Qt's default locale; the C library's
// numeric locale stays "C".
//
// The apply-all question (ApplyAllChanges) that the sheet, its OK and
// Cancel, the tray's Close and the General page's Apply use: nothing
// pending answers 7 (No) without a box; else the pending flag is cleared
// and 152 "Do You Want to Apply Changes ?" asked (Yes/No, Yes default); a
// dismissed box sets the flag again (the changes stay pending); on
// Yes every initialised page applies, then, when "Apply Restart Services"
// is on, 160 "Do You Want to Restart Services ?"; on Yes the services
// restart in order (stop ZRPop3, stop ZRSmtp, 1000 ms, start ZRPop3, start
// ZRSmtp) off the GUI thread, bounded. The answer of the last box is
// returned (6, 7, or 2 when a box was dismissed).
//
// At exit the abort flags of the workers other dialogs start (update
// download, whois search) are set and every registered worker is joined
// with a time-out. GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "CZRApplication.h"

#include "CZRSheet.h"
#include "ZRServiceFiles.h"
class QDialog;

class CZRMailApp : public CZRApplication {
  Q_OBJECT

 public:
  // The tool words' dialogs.
  enum ToolDialog { kSendMails = 200, kTestPop3 = 201, kTestImap4 = 202, kTestSmtp = 203 };
  // What a join gets at most, all workers together.
  static constexpr int kExitJoinMs = 5000;

  CZRMailApp();
  ~CZRMailApp() override;
  static CZRMailApp* Instance();

  // The whole program: the arguments as main has them; the exit code.
  static int Main(int argc, char** argv);

  // The arguments after the program name joined by blanks.
  static std::string CommandLine(int argc, char** argv);
  // The dialog a tool word asks for, 0 for none.
  static int ToolDialogFor(const std::string& commandLine);
  // "en", "fr" or "" (no language word).
  static QString LanguageFor(const std::string& commandLine);
  // Sets Qt's default locale for a language word (never LC_NUMERIC).
  static void ApplyLanguage(const std::string& commandLine);

  // The sheet (null before it is made); what the stopper closes.
  CZRSheet* Sheet() const { return m_pSheet; }
  // Makes the sheet with page 0 current (not shown).
  CZRSheet* CreateSheet();

  void SetSheetModified(bool modified);
  bool IsSheetModified() const;
  // Every initialised page applies; the pending flag is cleared. False
  // when a page refused or failed its write (it keeps what was typed).
  bool PressApply();
  // The apply-all question; a Yes whose apply failed answers as a Cancel
  // (2): the sheet stays open with every edit, so nothing typed is lost.
  int ApplyAllChanges();
  // After changes were written: with "Apply Restart Services" on, 160 "Do
  // You Want to Restart Services ?" (Yes default; after a warning when a
  // service would not start again, No) and on Yes the restart, naming any
  // service that did not start and why (CZRApplication::AskRestartQuestion);
  // the answer (7 without a box when the setting is off).
  int OfferRestart();
  // The same, only when a file the services read changed since before
  // was taken (ZRServiceFiles); 7 without a box otherwise.
  int OfferRestart(const ZRServiceFiles& before);
  // Ends the program the way its window's Close does (the tray's Close in
  // modeless mode, which asks ApplyAllChanges first).
  void CloseMainWindow();

  int ExitInstance() override;

  // Workers started by dialogs: the flags ExitInstance sets, and joins it
  // runs (each gets the time left, in ms, and answers whether its worker ended).
  std::atomic<int> m_iAbortDownload{0};
  std::atomic<int> m_iAbortWhois{0};
  using WorkerJoin = std::function<bool(int timeLeftMs)>;
  void AddWorker(WorkerJoin join) { m_Workers.push_back(std::move(join)); }

 private:
  QPointer<CZRSheet> m_pSheet;
  std::vector<WorkerJoin> m_Workers;
};

// The tool words' dialog (owned by the caller), parentless: what the
// program runs for "-sendmails", "/testpop3", "/testimap4", "/testsmtp".
QDialog* ZRCreateToolDialog(int dialogId);
