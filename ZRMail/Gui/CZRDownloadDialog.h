// CZRDownloadDialog: the setup package's download window (dialog 162,
// "Downloading Quillmere": progress bar 1090, progress line 1091), shown
// while a ZRDownload runs, in both desktop programs.
//
// The window is not modal: the program stays usable, and the about page's
// "Abort Download" ends the transfer (AbortRunning). At the end it closes
// and tells the person what happened: the saved package's path, to be
// installed with the package manager, or why nothing was kept (an aborted
// download says nothing). The package is never opened and no service is
// stopped. One window, one download at a time: Open refuses a second.
//
// GUI thread only; the window deletes itself when it closes.
#pragma once

#include <QString>
#include <QUrl>
#include <cstdint>

#include "CZRDialog.h"
#include "ZRDownload.h"

class CZRProgressCtrl;
class QLineEdit;

class CZRDownloadDialog : public CZRDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplate = 162;

  // Opens the window and starts the download; null (and a box saying so)
  // when a download runs already or this one cannot start.
  static CZRDownloadDialog* Open(const QUrl& package, int64_t expectedSize, const QString& sha256,
                                 QWidget* parent = nullptr);
  static CZRDownloadDialog* Running();
  // The about page's "Abort Download": the running transfer stops.
  static void AbortRunning();

  ZRDownload& Download() { return *m_pDownload; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  explicit CZRDownloadDialog(QWidget* parent);
  void Finished(ZRDownload::Outcome outcome, const QString& path, const QString& error);

  ZRDownload* m_pDownload;
  CZRProgressCtrl* m_pProgress;
  QLineEdit* m_pLine;
};
