// ZROpenUrl: hands an address to the person's browser (a local file to the
// program that opens it) through the URL opener seam, and never fails
// silently: a local page that is not there, or an address nothing could
// open (no browser), is said in an error box over owner. True when the
// address was handed over. GUI thread only.
#pragma once

#include <QUrl>

class QWidget;

bool ZROpenUrl(const QUrl& url, QWidget* owner);
