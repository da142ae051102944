// ZRLoadTestPanel: the load test of one protocol (POP3, IMAP4, SMTP) as one
// panel, which the configuration tool's test dialogs (CZRTestDialog) and the
// console's test views (CZRTestPop3View, CZRTestImap4View, CZRTestSmtpView)
// host. Both forms have the user name (1119; SMTP: the destination
// address), the password (1120, not for SMTP), the host (1121), the threads
// (1122) and clients per thread (1123), the read-only summary (1124) and
// error (1126) boxes and Start (1). The console's form adds the port (1078,
// beside the host), "SSL" (1096, implicit TLS), "TLS" (1098; SMTP 1099, the
// upgrade after the greeting), for SMTP "Simulate" (1098, no message after
// RCPT TO), "Number of Loops" (1097), "Delay" (1079) and "Retry" (1080),
// the threads' two pauses in milliseconds; its progress bar is 1087, the
// dialog's 1090.
//
// Settings (the GUI settings file, shared by both programs): "Test -
// Hostname", "Test - Username", "Test - Password" (scrambled), "Test -
// E.Mail", "Test - Number Of Thread", "Test - Number Of Client by Thread";
// the console's form also "Test - POP3/IMAP4/SMTP Port Number", "Test -
// SSL", "Test - TLS", "Test - Number Of Loops", "Test - SMTP Simulate",
// "Test - Sleep Test Delay Operation" and "Test - Sleep Test Retry
// Operation". Load reads each with its default and writes it straight
// back; Start writes the fields, in the form's order, before it asks.
//
// Where the threads connect: the port the service itself listens on as its
// settings file holds it at the start (SMTP "port", POP3 "Pop3 port", IMAP
// "Imap port"); in the console a port the person typed into the port field
// instead (ZRServicePortField: the field follows the service otherwise,
// and its key keeps only a typed port); and before either a port typed
// after the host ("host:port", "[address]:port", which connects over IPv6).
// A typed port outside 1..65535 refuses the start (ZRTakePort).
//
// "SSL" ticked or unticked moves the port to the protocol's TLS port (995,
// 993, 465, the person's choice from then on) or back to following the
// service and unticks "TLS"; "TLS" ticked unticks "SSL" and follows the
// service.
//
// Start: the number fields (threads, clients per thread, and the console's
// loops, delay and retry) are checked by the settings catalogue's type and
// range of their keys first: a refused one is said, naming the field, and
// nothing is stored or run. Then the fields are stored, the question asked
// (No is the default); after Yes the console's form reads the loop count
// back from the settings (0 or less: nothing runs) and the dialog's runs
// once. Each repetition is a ZRLoadTestRun under the one thread
// manager of this Start, polled every 100 ms by a timer, never by a wait of
// the GUI thread: its errors are appended as they come, the bar moves and
// at its end its summary replaces the summary box. A repetition clears
// the error box first; repetitions follow each other after a pause of
// 1000 ms (a timer; SetLoopPause is the tests' seam). "All The Threads
// Completed" comes once, after the last; a Start that ran no thread (no
// loops, no thread made) says so instead ("No Test Ran: ..."). From Start to that box the
// panel's inputs are off and IsRunning is true (runningChanged tells the
// host). A port after the host that is not a number, or not a port, is
// 0: every connect fails with "Connect Fails".
//
// Destroying the panel during a run stops the threads and waits for them
// (the run's own rule). The thread factory is a seam (SetFactory; null:
// the real threads). GUI thread only.
#pragma once

#include <QTimer>
#include <QWidget>
#include <memory>

#include "ZRLoadTestRun.h"

class CZRProgressCtrl;
class QCheckBox;
class QHBoxLayout;
class QLineEdit;
class QPlainTextEdit;
class ZRThreadManager;
class ZRServicePortField;

class ZRLoadTestPanel : public QWidget {
  Q_OBJECT

 public:
  enum class Form { Dialog, Console };
  static constexpr int kPollMs = 100;
  static constexpr int kLoopPauseMs = 1000;

  ZRLoadTestPanel(ZRLoadTestKind kind, Form form, QWidget* parent);
  ~ZRLoadTestPanel() override;

  static void SetFactory(ZRLoadTestFactory factory);
  // The pause between two repetitions (tests shorten it).
  static void SetLoopPause(int milliseconds);
  // "Test Pop3", "Test Imap4", "Test Smtp".
  static const char* TitleOf(ZRLoadTestKind kind);

  // The fields from the settings (each value written back).
  void Load();
  void OnStart();
  void OnSslClicked();
  void OnTlsClicked();
  bool IsRunning() const { return m_bRunning; }
  ZRLoadTestKind Kind() const { return m_Kind; }
  // The row of Start, where a host puts its own buttons.
  QHBoxLayout* Buttons() const { return m_pButtons; }

 Q_SIGNALS:
  void runningChanged(bool running);

 private:
  void Save();
  ZRLoadTestSettings Settings() const;
  void StartRepetition();
  void Poll();
  void FinishRepetition();
  // The box at the end; why: "" after threads ran, else why none did.
  void Complete(const QString& why = QString());
  // The catalogue's refusal of a number field, said; false when refused.
  bool NumbersTaken();
  void SetRunning(bool running);
  QLineEdit* Edit(int id) const;
  QCheckBox* Check(int id) const;
  int TlsId() const;

  ZRLoadTestKind m_Kind;
  Form m_Form;
  ZRLoadTestSettings m_Settings;
  std::unique_ptr<ZRThreadManager> m_pManager;
  std::unique_ptr<ZRLoadTestRun> m_pRun;
  int m_iLoopsLeft = 0;
  int m_iThreadsRun = 0;  // threads evaluated since Start
  bool m_bRunning = false;
  QTimer m_PollTimer;
  QTimer m_PauseTimer;
  CZRProgressCtrl* m_pProgress;
  QPlainTextEdit* m_pSummary;
  QPlainTextEdit* m_pErrors;
  QHBoxLayout* m_pButtons;
  ZRServicePortField* m_pPort = nullptr;  // the console's port field
};
