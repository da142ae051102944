// CZRSendMailDialog: the "Send Mails" dialog (template 200): one message,
// typed or loaded, to every address of a list, one SMTP conversation each.
// Its body is the bulk-sending panel (ZRSendMailsPanel) for the dialog's
// host: the server in 1109, port 25 without TLS, every address source
// split at ";" and ",", and a Cancel button (2).
//
// After a run in which every entry was sent the dialog closes; after a
// failure (shown in a box) it stays open with its recipients and text, to
// be mended and sent again. While a run goes on it cannot be cancelled:
// the list ends (or fails) before the dialog closes.
//
// GUI thread only.
#pragma once

#include "CZRDialog.h"
#include "ZRSendMailsPanel.h"

class CZRSendMailDialog : public CZRDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 200;

  explicit CZRSendMailDialog(QWidget* parent = nullptr);

  ZRSendMailsPanel& Panel() { return *m_pPanel; }
  QListWidget* List() const { return m_pPanel->List(); }
  QPlainTextEdit* Text() const { return m_pPanel->Text(); }
  bool IsSending() const { return m_pPanel->IsSending(); }
  ZRSendMailWorker& Worker() { return m_pPanel->Worker(); }

  void OnLoadAddresses() { m_pPanel->OnLoadAddresses(); }
  void OnBrowseAddresses() { m_pPanel->OnBrowseAddresses(); }
  void OnDistributionList() { m_pPanel->OnDistributionList(); }
  void OnAdd() { m_pPanel->OnAdd(); }
  void OnDelete() { m_pPanel->OnDelete(); }
  void OnClear() { m_pPanel->OnClear(); }
  void OnBrowseText() { m_pPanel->OnBrowseText(); }
  void OnLoadText() { m_pPanel->OnLoadText(); }
  void OnSend() { m_pPanel->OnSend(); }

 protected:
  void reject() override;

 private:
  ZRSendMailsPanel* m_pPanel;
};
