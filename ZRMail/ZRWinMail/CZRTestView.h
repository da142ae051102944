// The console's load-test views: "Test Pop3" (CZRTestPop3View, form 215),
// "Test Imap4" (CZRTestImap4View, 214) and "Test Smtp" (CZRTestSmtpView,
// 216), one class CZRTestView driven by the protocol. Each hosts the
// load-test panel the configuration tool's dialogs share (ZRLoadTestPanel)
// in its console form: the port, "SSL", "TLS", for SMTP "Simulate",
// "Number of Loops", "Delay" and "Retry" besides the dialog's fields, the
// progress bar 1087, no Cancel.
//
// The fields are filled from the settings at the first update only; every
// update sets the title "... - Test Pop3" (Imap4, Smtp). Leaving the view
// stores nothing: the values reach the settings through Start alone. While
// a run lasts (from Start to "All The Threads Completed", the pauses
// between repetitions included) the view cannot be left (CanLeave): the
// frame neither switches nor closes and greys the view commands. GUI
// thread only.
#pragma once

#include "CZRFormView.h"
#include "ZRLoadTestPanel.h"

class CZRTestView : public CZRFormView {
  Q_OBJECT

 public:
  CZRTestView(ZRLoadTestKind kind, QWidget* parent = nullptr);

  void OnUpdate() override;
  bool CanLeave() const override { return !m_pPanel->IsRunning(); }
  ZRLoadTestPanel& Panel() { return *m_pPanel; }

 private:
  ZRLoadTestPanel* m_pPanel;
};

class CZRTestPop3View : public CZRTestView {
  Q_OBJECT
 public:
  static constexpr int kForm = 215;
  explicit CZRTestPop3View(QWidget* parent = nullptr) : CZRTestView(ZRLoadTestKind::Pop3, parent) {}
};

class CZRTestImap4View : public CZRTestView {
  Q_OBJECT
 public:
  static constexpr int kForm = 214;
  explicit CZRTestImap4View(QWidget* parent = nullptr) : CZRTestView(ZRLoadTestKind::Imap4, parent) {}
};

class CZRTestSmtpView : public CZRTestView {
  Q_OBJECT
 public:
  static constexpr int kForm = 216;
  explicit CZRTestSmtpView(QWidget* parent = nullptr) : CZRTestView(ZRLoadTestKind::Smtp, parent) {}
};
