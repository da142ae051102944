// The browse operations of the pages (see ZRBrowse.h).
#include "ZRBrowse.h"

#include <QLineEdit>
#include <QStringList>

#include "CZRPropertyPage.h"
#include "ZRGuiSeams.h"

// Turns the platform's filter text into Qt's, and puts a chosen folder or file into an edit. A
// cancelled choice leaves the edit as it was.
QString ZRFilterToQt(const QString& filter) {
  QStringList parts = filter.split('|');
  QStringList out;
  // Parts go in pairs of name and patterns. "Text files|*.txt|All|*.*||" splits into six parts,
  // and the empty fifth ends the loop.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    // "*.*" asks for a dot in the name; "*" also takes names without one.
    if (patterns.trimmed() == QLatin1String("*.*")) patterns = QStringLiteral("*");
    out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
  }
  return out.join(QStringLiteral(";;"));
}

int ZRBrowseFolderIntoEdit(CZRPropertyPage* page, QLineEdit* edit, const QString& title) {
  if (!edit) return 0;
  QString start = edit->text().left(286);
  QString chosen;
  if (!ZRGuiSeams::FolderChooser().ChooseFolder(page, title, start, chosen) || chosen.isEmpty()) return 0;
  if (chosen.size() > 1 && chosen.endsWith('/')) chosen.chop(1);
  edit->setText(chosen);
  // The page may be null; the edit is filled all the same.
  if (page) page->SetPageModified(true);
  return 0;
}

int ZRBrowseFileIntoEdit(QWidget* parent, QLineEdit* edit, const QString& title, const QString& defaultExtension,
                         const QString& filter) {
  if (!edit) return 2;
  QString chosen;
  if (!ZRGuiSeams::FileChooser().ChooseFile(parent, title, edit->text(), defaultExtension, ZRFilterToQt(filter),
                                            chosen))
    return 2;
  edit->setText(chosen);
  return 1;
}
