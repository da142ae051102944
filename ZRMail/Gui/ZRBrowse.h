// The two browse operations of the pages: fill an edit with a folder or a
// file the person chooses (through the choosers of ZRGuiSeams).
//
// Neither changes the process's working folder: the edit's text is handed
// to the chooser as its starting place. ZRBrowseFolderIntoEdit removes one
// trailing '/' from the chosen folder (the root "/" stays "/"), puts it
// into the edit and marks the page modified; it returns 0.
// ZRBrowseFileIntoEdit takes the filter in the platform's form ("Text
// files|*.txt;*.log|All|*.*||") and returns 1 (OK, the edit filled) or 2
// (cancelled). GUI thread only.
#pragma once

#include <QString>

class CZRPropertyPage;
class QLineEdit;
class QWidget;

int ZRBrowseFolderIntoEdit(CZRPropertyPage* page, QLineEdit* edit, const QString& title);
int ZRBrowseFileIntoEdit(QWidget* parent, QLineEdit* edit, const QString& title, const QString& defaultExtension,
                         const QString& filter);
// The platform's filter form in Qt's ("Text files (*.txt *.log);;All (*)").
QString ZRFilterToQt(const QString& filter);
