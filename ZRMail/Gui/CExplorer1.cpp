// The embedded browser (see CExplorer1.h).
#include "CExplorer1.h"

#include "ZRGuiText.h"
#include "ZROpenUrl.h"

// Shows local pages in a text browser whose own link handling is switched off, so that clicked
// links and Navigate addresses meet in Follow, which hands web schemes to ZROpenUrl and loads the
// rest itself.
CExplorer1::CExplorer1(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, &CExplorer1::Follow);
}

bool CExplorer1::Create(const QString&, const QString& windowName, int, const QRect& rect, QWidget* parent, int id) {
  setParent(parent);
  setWindowTitle(windowName);
  setGeometry(rect);
  ZRSetControlId(this, id);
  show();
  return true;
}

bool CExplorer1::IsWebLink(const QUrl& url) {
  QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

void CExplorer1::Follow(const QUrl& url) {
  if (IsWebLink(url)) {
    ZROpenUrl(url, this);
    return;
  }
  setSource(url);
}

void CExplorer1::Navigate(const QString& address) {
  ++m_iNavigations;
  QUrl url(address);
  if (url.scheme().isEmpty()) url = QUrl::fromLocalFile(address);
  Follow(url);
}
