// The load-test dialogs of the configuration tool: "Test Pop3"
// (CZRTestPop3Dialog, template 201), "Test Imap4" (CZRTestImap4Dialog, 202)
// and "Test Smtp" (CZRTestSmtpDialog, 203), one class CZRTestDialog driven
// by the protocol. Fields: user name (1119; the SMTP dialog's destination
// address), password (1120, not in 203), host (1121), threads (1122),
// clients per thread (1123); the summary (1124) and the threads' errors
// (1126), read-only; the progress bar (1090); Start (1) and Cancel (2).
//
// The fields keep their values in the GUI settings file ("Test - Hostname",
// "Test - Username", "Test - Password" scrambled, "Test - E.Mail", "Test -
// Number Of Thread", "Test - Number Of Client by Thread"), read when the
// dialog opens and written when Start is pressed, shared with the console.
//
// Start asks first (No is the default), then runs a ZRLoadTestRun with the
// counts clamped to 1..4096 against the protocol's plain port. The run is
// polled every 100 ms by a timer while the dialog's inputs are off: the
// window keeps painting, errors are appended as they come and the bar
// moves; at the end the summary replaces its box and "All The Threads
// Completed" is shown. The dialog cannot be closed while a run lasts.
//
// The thread factory is a seam (SetFactory; null: the real threads). GUI
// thread only.
#pragma once

#include <QTimer>
#include <memory>

#include "CZRDialog.h"
#include "ZRLoadTestRun.h"

class CZRProgressCtrl;
class QLineEdit;
class QPlainTextEdit;

class CZRTestDialog : public CZRDialog {
  Q_OBJECT

 public:
  static constexpr int kPollMs = 100;

  CZRTestDialog(ZRLoadTestKind kind, QWidget* parent = nullptr);
  ~CZRTestDialog() override;

  static void SetFactory(ZRLoadTestFactory factory);

  void OnStart();
  bool IsRunning() const { return m_pRun != nullptr; }
  ZRLoadTestKind Kind() const { return m_Kind; }

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Load();
  void Save();
  void Poll();
  void Finish();
  void SetInputsEnabled(bool on);
  QLineEdit* Edit(int id) const;

  ZRLoadTestKind m_Kind;
  std::unique_ptr<ZRLoadTestRun> m_pRun;
  QTimer m_Timer;
  CZRProgressCtrl* m_pProgress;
  QPlainTextEdit* m_pSummary;
  QPlainTextEdit* m_pErrors;
};

class CZRTestPop3Dialog : public CZRTestDialog {
  Q_OBJECT
 public:
  explicit CZRTestPop3Dialog(QWidget* parent = nullptr) : CZRTestDialog(ZRLoadTestKind::Pop3, parent) {}
};

class CZRTestImap4Dialog : public CZRTestDialog {
  Q_OBJECT
 public:
  explicit CZRTestImap4Dialog(QWidget* parent = nullptr) : CZRTestDialog(ZRLoadTestKind::Imap4, parent) {}
};

class CZRTestSmtpDialog : public CZRTestDialog {
  Q_OBJECT
 public:
  explicit CZRTestSmtpDialog(QWidget* parent = nullptr) : CZRTestDialog(ZRLoadTestKind::Smtp, parent) {}
};
