// The skinned list box (see CZRListBox.h).
#include "CZRListBox.h"

#include "ZRSkinPaint.h"

CZRListBox::CZRListBox(QWidget* parent) : QListWidget(parent) { setProperty("zrSkinned", true); }

void CZRListBox::showEvent(QShowEvent* event) {
  ZRApplyCtlColor(this, ZRCtlColorListBox(kCtlListBox));
  QListWidget::showEvent(event);
}
