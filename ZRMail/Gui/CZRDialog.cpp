// The base of every skinned dialog (see CZRDialog.h).
#include "CZRDialog.h"

#include <QPainter>

#include "ZRGuiText.h"
#include "ZRSkinPaint.h"

CZRDialog::CZRDialog(int templateId, QWidget* parent) : QDialog(parent), m_iTemplateId(templateId) {
  if (templateId) ZRSetDialogId(this, templateId);
}

void CZRDialog::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (ZREraseBackground(this, painter)) return;
  painter.end();
  QDialog::paintEvent(event);
}

void CZRDialog::showEvent(QShowEvent* event) {
  ZRApplyCtlColorToChildren(this, &ZRCtlColor);
  QDialog::showEvent(event);
}
