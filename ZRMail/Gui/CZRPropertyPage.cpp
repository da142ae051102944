// The base of the configuration sheet's pages (see CZRPropertyPage.h).
#include "CZRPropertyPage.h"

#include <QPainter>

#include "ZRGuiText.h"
#include "ZRSkinPaint.h"

CZRPropertyPage::CZRPropertyPage(int templateId, QWidget* parent)
    : QWidget(parent), m_ToolTip(this), m_iTemplateId(templateId) {
  if (templateId) ZRSetDialogId(this, templateId);
}

bool CZRPropertyPage::SetPageModified(bool modified) {
  bool previous = m_bModified;
  if (!m_bReady) return previous;
  m_bModified = modified;
  Q_EMIT pageModified(modified);
  return previous;
}

void CZRPropertyPage::EnsureInitialized() {
  if (m_bInitialized) return;
  m_bInitialized = true;
  OnInitDialog();
}

bool CZRPropertyPage::OnInitDialog() {
  LoadValuesOnPage();
  return true;
}

bool CZRPropertyPage::OnApply() {
  ApplyChangeOnPage();
  return true;
}

void CZRPropertyPage::LoadValuesOnPage() {}

void CZRPropertyPage::showEvent(QShowEvent* event) {
  EnsureInitialized();
  ZRApplyCtlColorToChildren(this, &ZRCtlColor);
  QWidget::showEvent(event);
}

void CZRPropertyPage::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (ZREraseBackground(this, painter)) return;
  painter.end();
  QWidget::paintEvent(event);
}
