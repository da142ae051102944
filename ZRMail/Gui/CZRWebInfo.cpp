// The web information page (see CZRWebInfo.h).
#include "CZRWebInfo.h"

#include <QVBoxLayout>

#include "ZRGuiResources.h"
#include "ZRGuiText.h"

// Shows one embedded browser that fills the page, and sends it to the built-in information page
// when the page's values are loaded.
CZRWebInfo::CZRWebInfo(QWidget* parent) : CZRPropertyPage(kTemplate, parent), m_pExplorer(new CExplorer1(this)) {
  setWindowTitle(QStringLiteral("Web Information"));
  ZRSetControlId(m_pExplorer, kBrowserId);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pExplorer);
}

void CZRWebInfo::LoadValuesOnPage() {
  m_ToolTip.Create(this);
  m_ToolTip.SetMaxTipWidth(320);
  m_ToolTip.SetDelayTime(30000);
  m_ToolTip.Activate(true);
  // The page's address is a qrc: one, so the resources are registered before the browser goes
  // there.
  ZRRegisterGuiResources();
  m_pExplorer->Navigate(QString::fromLatin1(kInfoPage));
  MarkPageReady();
}

bool CZRWebInfo::ApplyChangeOnPage() {
  if (IsPageModified()) SetPageModified(false);
  return true;
}
