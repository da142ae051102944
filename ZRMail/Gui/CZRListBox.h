// CZRListBox: the skinned list box; it takes the list-box colours of the
// skin (ZRCtlColorListBox) and is the platform's with "Colored" 0. GUI
// thread only.
#pragma once

#include <QListWidget>

class CZRListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit CZRListBox(QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;
};
