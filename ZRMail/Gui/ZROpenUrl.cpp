// Opening an address, or saying why not (see ZROpenUrl.h).
#include "ZROpenUrl.h"

#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include "CZRMessageBox.h"
#include "ZRGuiSeams.h"

bool ZROpenUrl(const QUrl& url, QWidget* owner, const QString& failure) {
  QString shown = url.isLocalFile() ? url.toLocalFile() : url.toString();
  if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
    CZRMessageBox::Error(QStringLiteral("The Page \"%1\" Cannot be Found").arg(shown), owner);
    return false;
  }
  QString first = (failure.isEmpty() ? QStringLiteral("No Browser Could Open \"%1\"") : failure).arg(shown);
  // The owner may be gone by the time the opener ends.
  QPointer<QWidget> parent(owner);
  ZRGuiSeams::UrlOpener().Open(url, [parent, first](bool opened, const QString& why) {
    if (opened) return;
    CZRMessageBox::Error(why.isEmpty() ? first : first + QStringLiteral(":\n") + why, parent.data());
  });
  return true;
}
