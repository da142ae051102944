// The console's whois view (see CZRWhoIsView.h).
#include "CZRWhoIsView.h"

#include <QVBoxLayout>

#include "ZRGuiText.h"

CZRWhoIsView::CZRWhoIsView(QWidget* parent) : CZRFormView(kForm, parent), m_pPanel(new ZRWhoisPanel(false, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pPanel);
}

void CZRWhoIsView::OnUpdate() {
  if (!IsInitialised()) {
    SetupToolTips();
    for (int id : ZRWhoisPanel::kTipped) AddToolTip(ZRFindControl<QWidget>(this, id), 110);
    ZRWhoisPanel::ReloadServers();
    SetInitialised(true);
  }
  SetViewTitle(QStringLiteral("Who Is Information"));
}
