// ZROpenUrl: hands an address to the person's browser (a local file or
// folder to the program that opens it) through the URL opener seam, and
// never fails silently: a local page that is not there, or an address
// nothing could open (no browser, no handler for a folder, a browser that
// refused to start), is said in an error box over owner, when the opener
// reports it (the GUI thread does not wait for it). failure is the box's
// first line, "%1" standing for the address (default: "No Browser Could
// Open "<address>""); the opener's reason follows. False when the address
// could not even be handed over (a local file that is not there). GUI
// thread only.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

bool ZROpenUrl(const QUrl& url, QWidget* owner, const QString& failure = QString());
