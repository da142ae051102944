// The whois progress window (see CZRWhoisDialog.h).
#include "CZRWhoisDialog.h"

#include <QLabel>
#include <QVBoxLayout>

// Builds a small modeless tool window with one fixed label, sized from the font.
CZRWhoisDialog::CZRWhoisDialog(QWidget* parent) : CZRDialog(kTemplate, parent) {
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint);
  setModal(false);
  setWindowTitle(QStringLiteral("Who Is"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Searching Who Is Information"), this));
  // 186 x 26 dialog units.
  QFontMetrics metrics(font());
  // Units are quarters of the average character's width and eighths of its height: 8 x 16 pixels
  // give 372 x 52.
  resize(186 * metrics.averageCharWidth() / 4, 26 * metrics.height() / 8);
}
