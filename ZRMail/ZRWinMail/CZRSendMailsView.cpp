// The console's send-mails view (see CZRSendMailsView.h).
#include "CZRSendMailsView.h"

#include <QVBoxLayout>

CZRSendMailsView::CZRSendMailsView(QWidget* parent)
    : CZRFormView(kForm, parent), m_pPanel(new ZRSendMailsPanel(ZRSendMailsPanel::Host::Console, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pPanel);
}

void CZRSendMailsView::OnUpdate() {
  if (!IsInitialised()) {
    m_pPanel->LoadFields();
    SetInitialised(true);
  }
  SetViewTitle(QStringLiteral("Send Mails"));
}
