// Text and names between the suite and Qt (see ZRGuiText.h).
#include "ZRGuiText.h"

#include <QVariant>

QString ZRQ(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

QString ZRQ(const std::string& text) {
  // Passing the length keeps zero bytes inside the text, where the pointer form would stop.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ZRU8(const QString& text) {
  QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void ZRSetControlId(QObject* control, int id) {
  if (!control) return;
  control->setObjectName(QStringLiteral("c%1").arg(id));
  control->setProperty("zrId", id);
}

int ZRControlId(const QObject* control) {
  if (!control) return -1;
  QVariant id = control->property("zrId");
  // An object never given a number has an invalid property, and toInt would turn that into 0,
  // which could be taken for a real control number.
  return id.isValid() ? id.toInt() : -1;
}

void ZRSetDialogId(QObject* dialog, int id) {
  if (dialog) dialog->setObjectName(QStringLiteral("IDD_%1").arg(id));
}
