// CZRSendMailsView: the console's "Send Mails" view (form 213): the
// configuration tool's bulk sending (ZRSendMailsPanel) for the console's
// host: the SMTP server in 1075 with its port (1078) and implicit TLS
// ("SSL", 1096), no Cancel, and an address file whose lines split at ";"
// only. After a run the view stays as it was, list and text included, so
// a second Send sends the same message again.
//
// The fields are filled from the "SendMails - " keys at the first update
// only (the initialised flag of the base is the values-loaded flag); every
// update sets the title "... - Send Mails". Leaving saves nothing: the
// keys are written by Send and by the buttons that keep their own.
//
// While a run goes on the view cannot be left (CanLeave is false): the
// frame keeps it, and the run ends with its own result shown here. GUI
// thread only.
#pragma once

#include "CZRFormView.h"
#include "ZRSendMailsPanel.h"

class CZRSendMailsView : public CZRFormView {
  Q_OBJECT

 public:
  static constexpr int kForm = 213;

  explicit CZRSendMailsView(QWidget* parent = nullptr);
  void OnUpdate() override;
  bool CanLeave() const override { return !m_pPanel->IsSending(); }
  ZRSendMailsPanel& Panel() { return *m_pPanel; }

 private:
  ZRSendMailsPanel* m_pPanel;
};
