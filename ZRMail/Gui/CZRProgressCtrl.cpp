// The skinned progress bar (see CZRProgressCtrl.h).
#include "CZRProgressCtrl.h"

#include "ZRSkinPaint.h"

// The property marks the bar as skinned; each show takes the dialog colours before the base
// handles it.
CZRProgressCtrl::CZRProgressCtrl(QWidget* parent) : QProgressBar(parent) { setProperty("zrSkinned", true); }

void CZRProgressCtrl::showEvent(QShowEvent* event) {
  ZRApplyCtlColor(this, ZRCtlColor(kCtlDlg));
  QProgressBar::showEvent(event);
}
