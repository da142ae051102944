// CZRProgressCtrl: the skinned progress bar; it takes the dialog colours of
// the skin (ZRCtlColor) and is the platform's with "Colored" 0. GUI thread
// only.
#pragma once

#include <QProgressBar>

class CZRProgressCtrl : public QProgressBar {
  Q_OBJECT

 public:
  explicit CZRProgressCtrl(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
};
