// The load-test dialogs of the configuration tool: "Test Pop3"
// (CZRTestPop3Dialog, template 201), "Test Imap4" (CZRTestImap4Dialog, 202)
// and "Test Smtp" (CZRTestSmtpDialog, 203), one class CZRTestDialog driven
// by the protocol. The fields, the kept values, Start and the run are the
// load-test panel's (ZRLoadTestPanel, in its dialog form: user name or
// destination 1119, password 1120, host 1121, threads 1122, clients 1123,
// summary 1124, errors 1126, progress 1090, Start 1), shared with the
// console's test views; the dialog adds Cancel (2) and always tests the
// protocol's plain port, once per Start.
//
// Cancel and the close box are refused while a run lasts: its inputs,
// Cancel too, are off until "All The Threads Completed". The thread
// factory is the panel's seam (SetFactory). GUI thread only.
#pragma once

#include "CZRDialog.h"
#include "ZRLoadTestPanel.h"

class CZRTestDialog : public CZRDialog {
  Q_OBJECT

 public:
  static constexpr int kPollMs = ZRLoadTestPanel::kPollMs;

  CZRTestDialog(ZRLoadTestKind kind, QWidget* parent = nullptr);
  ~CZRTestDialog() override;

  static void SetFactory(ZRLoadTestFactory factory) { ZRLoadTestPanel::SetFactory(std::move(factory)); }

  void OnStart() { m_pPanel->OnStart(); }
  bool IsRunning() const { return m_pPanel->IsRunning(); }
  ZRLoadTestKind Kind() const { return m_pPanel->Kind(); }
  ZRLoadTestPanel& Panel() { return *m_pPanel; }

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  ZRLoadTestPanel* m_pPanel;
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
