// Opening an address, or saying why not (see ZROpenUrl.h).
#include "ZROpenUrl.h"

#include <QFileInfo>

#include "CZRMessageBox.h"
#include "ZRGuiSeams.h"

bool ZROpenUrl(const QUrl& url, QWidget* owner) {
  QString shown = url.isLocalFile() ? url.toLocalFile() : url.toString();
  if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
    CZRMessageBox::Error(QStringLiteral("The Page \"%1\" Cannot be Found").arg(shown), owner);
    return false;
  }
  if (ZRGuiSeams::UrlOpener().Open(url)) return true;
  CZRMessageBox::Error(QStringLiteral("No Browser Could Open \"%1\"").arg(shown), owner);
  return false;
}
