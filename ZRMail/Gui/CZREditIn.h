// CZREditIn: the report list's in-place editor (control 1131). When it
// loses the keyboard focus to any widget but itself it asks its list, from
// the event loop (after the focus change is complete), to end the edit.
// GUI thread only.
#pragma once

#include "CZREdit.h"

class CZRListCtrl;

class CZREditIn : public CZREdit {
  Q_OBJECT

 public:
  static constexpr int kControlId = 1131;
  explicit CZREditIn(CZRListCtrl* list, QWidget* parent);

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  CZRListCtrl* m_pList;
};
