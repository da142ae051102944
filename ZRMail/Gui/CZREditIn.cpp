// The report list's in-place editor (see CZREditIn.h).
#include "CZREditIn.h"

#include <QApplication>

#include "CZRListCtrl.h"
#include "ZRGuiText.h"

CZREditIn::CZREditIn(CZRListCtrl* list, QWidget* parent) : CZREdit(parent), m_pList(list) {
  ZRSetControlId(this, kControlId);
}

void CZREditIn::focusOutEvent(QFocusEvent* event) {
  CZREdit::focusOutEvent(event);
  if (QApplication::focusWidget() == this || !m_pList) return;
  m_pList->PostEndEdit(this);
}
