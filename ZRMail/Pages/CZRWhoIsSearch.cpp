// The whois page (see CZRWhoIsSearch.h).
#include "CZRWhoIsSearch.h"

#include <QVBoxLayout>

#include "ZRGuiText.h"

CZRWhoIsSearch::CZRWhoIsSearch() : CZRPropertyPage(kTemplate), m_pPanel(new ZRWhoisPanel(true, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pPanel);
}

void CZRWhoIsSearch::LoadValuesOnPage() {
  SetupToolTips();
  for (int id : ZRWhoisPanel::kTipped) AddToolTip(ZRFindControl<QWidget>(this, id), 110);
  // The servers asked when none is given, as the file holds them now.
  ZRWhoisPanel::ReloadServers();
  MarkPageReady();
}

bool CZRWhoIsSearch::ApplyChangeOnPage() {
  if (IsPageModified()) SetPageModified(false);
  return true;
}
