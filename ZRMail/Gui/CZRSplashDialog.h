// CZRSplashDialog: the splash window (dialog 158): the product's title
// block, version and build date in a read-only text (1051) beside two
// pictures, for five seconds, while the program's start-up goes on.
//
// One window of the GUI thread (the program's start-up runs on around it
// in the event loop); at most one exists: a request while one is shown
// does nothing, and the window forgets itself when its timer ends it or
// the person closes it, so the next request shows it again. GUI thread
// only.
#pragma once

#include <QPointer>

#include "CZRDialog.h"

class QPlainTextEdit;

class CZRSplashDialog : public CZRDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 158;
  static constexpr int kTextId = 1051;
  static constexpr int kTimerMs = 5000;

  // Shows the splash unless one is shown (that one is raised); returns it.
  // With an owner the splash stays above that window (and is not held
  // back by its modality), so it is seen over the sheet or frame.
  static CZRSplashDialog* Show(QWidget* owner = nullptr);
  // The splash shown now (null when none).
  static CZRSplashDialog* Current();
  // The text block the splash shows.
  static QString SplashText();

 protected:
  void timerEvent(QTimerEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  explicit CZRSplashDialog(QWidget* owner);
  ~CZRSplashDialog() override;
  void InitDialog();

  QPlainTextEdit* m_pText;
  int m_iTimer = 0;
};
