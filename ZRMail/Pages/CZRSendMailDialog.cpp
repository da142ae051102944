// The send-mail dialog (see CZRSendMailDialog.h).
#include "CZRSendMailDialog.h"

#include <QVBoxLayout>

CZRSendMailDialog::CZRSendMailDialog(QWidget* parent)
    : CZRDialog(kTemplate, parent), m_pPanel(new ZRSendMailsPanel(ZRSendMailsPanel::Host::Dialog, this)) {
  setWindowTitle(QStringLiteral("Send Mails"));
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pPanel);
  connect(m_pPanel, &ZRSendMailsPanel::cancelClicked, this, &CZRSendMailDialog::reject);
  // A run that failed keeps the dialog with its recipients and text, to be
  // mended and sent again.
  connect(m_pPanel, &ZRSendMailsPanel::sendFinished, this, [this](int, const QString& error) {
    if (error.isEmpty()) accept();
  });
  resize(620, 640);
  m_pPanel->LoadFields();
}

void CZRSendMailDialog::reject() {
  if (m_pPanel->IsSending()) return;  // the list ends (or fails) before the dialog closes
  CZRDialog::reject();
}
