// The console's document (see CZRWinMailDoc.h).
#include "CZRWinMailDoc.h"

#include "CZRApplication.h"
#include "ZRUpdateCheck.h"

CZRWinMailDoc::CZRWinMailDoc(QObject* parent) : QObject(parent) {}

bool CZRWinMailDoc::OnNewDocument() {
  CZRApplication* app = CZRApplication::Instance();
  QString product = app ? ZRLoadString(app->Profile(), 101) : QString();
  SetTitle(QStringLiteral("%1 - %2").arg(product, kZRProductVersion));
  return true;
}

void CZRWinMailDoc::SetTitle(const QString& title) {
  m_Title = title;
  Q_EMIT titleChanged(title);
}
