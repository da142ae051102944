// The console's web information view (see CZRWebInfoView.h).
#include "CZRWebInfoView.h"

#include <QVBoxLayout>

#include "CExplorer1.h"
#include "CZRWebInfo.h"
#include "ZRGuiText.h"

CZRWebInfoView::CZRWebInfoView(QWidget* parent) : CZRFormView(kForm, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_pExplorer = new CExplorer1(this);
  ZRSetControlId(m_pExplorer, kBrowserId);
  layout->addWidget(m_pExplorer);
}

void CZRWebInfoView::OnUpdate() {
  if (!IsInitialised()) {
    m_pExplorer->Navigate(QString::fromLatin1(CZRWebInfo::kInfoPage));
    SetInitialised(true);
  }
  SetViewTitle(QStringLiteral("Web Information"));
}
