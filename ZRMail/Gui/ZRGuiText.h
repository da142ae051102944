// Text and names between the suite and Qt.
//
// The suite's narrow text (settings, table cells, file names) is UTF-8
// (the "ANSI" code page of this system); every conversion to and from a
// QString goes through ZRQ and ZRU8, so no other code guesses an encoding.
// Bytes that are not UTF-8 show as U+FFFD; callers write back only values
// the user changed, so such bytes are never replaced unasked.
//
// Controls, dialogs and commands keep the numbers the programs' tables give
// them: a control's objectName is "c<id>" (and its property "zrId" the
// number), a dialog's objectName "IDD_<id>", a command's QAction data the
// number. Tests and pages find controls by number with ZRFindControl.
//
// Thread-safe (pure functions) except for the QObject calls, which follow
// Qt's rules for the objects they touch.
#pragma once

#include <QObject>
#include <QString>
#include <string>

QString ZRQ(const char* text);
QString ZRQ(const std::string& text);
std::string ZRU8(const QString& text);

// Names a control by its number; ZRControlId gives the number back (-1
// when the object has none).
void ZRSetControlId(QObject* control, int id);
int ZRControlId(const QObject* control);
// Names a dialog or form by its template number.
void ZRSetDialogId(QObject* dialog, int id);

// The descendant of parent named "c<id>", or null.
template <class T>
T* ZRFindControl(const QObject* parent, int id) {
  return parent ? parent->findChild<T*>(QStringLiteral("c%1").arg(id)) : nullptr;
}
