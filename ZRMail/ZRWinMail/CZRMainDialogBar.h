// CZRMainDialogBar: the console's search bar (dialog bar 128) under the
// tool bar: the label "Search", the filter edit 1090, the button 1091
// "Select" (select the rows whose sort column holds the filter) and the
// button 1092 (bitmaps 244, 245, 244, 246, fitted: stop refreshing a
// statistics table), each with its tooltip (strings 130, 131, 140). The
// buttons emit command(); the frame hands it to the current view, which
// reads the edit through FilterText. GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include "CZRToolTipCtrl.h"

class CZRButton;
class CZREdit;

class CZRMainDialogBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 128;
  enum Control { kFilterEdit = 1090, kSelectButton = 1091, kStopButton = 1092 };

  explicit CZRMainDialogBar(QWidget* parent = nullptr);

  QString FilterText() const;
  CZREdit* FilterEdit() const { return m_pEdit; }
  CZRToolTipCtrl& ToolTip() { return m_ToolTip; }

 Q_SIGNALS:
  void command(int id);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CZREdit* m_pEdit;
  CZRButton* m_pSelect;
  CZRButton* m_pStop;
  CZRToolTipCtrl m_ToolTip;
};
