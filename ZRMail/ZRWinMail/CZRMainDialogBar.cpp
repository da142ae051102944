// The console's search bar (see CZRMainDialogBar.h).
#include "CZRMainDialogBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "CZRApplication.h"
#include "CZRButton.h"
#include "CZREdit.h"
#include "ZRGuiText.h"
#include "ZRSkinPaint.h"

CZRMainDialogBar::CZRMainDialogBar(QWidget* parent) : QWidget(parent) {
  ZRSetDialogId(this, kTemplate);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->addWidget(new QLabel(QStringLiteral("Search"), this));
  m_pEdit = new CZREdit(this);
  ZRSetControlId(m_pEdit, kFilterEdit);
  m_pEdit->setMinimumWidth(160);
  layout->addWidget(m_pEdit);
  m_pSelect = new CZRButton(QStringLiteral("Select"), this);
  ZRSetControlId(m_pSelect, kSelectButton);
  layout->addWidget(m_pSelect);
  m_pStop = new CZRButton(QString(), this);
  ZRSetControlId(m_pStop, kStopButton);
  m_pStop->SetBitmapIds(244, 245, 244, 246, true, false);
  layout->addWidget(m_pStop);
  layout->addStretch(1);
  connect(m_pSelect, &QPushButton::clicked, this, [this] { Q_EMIT command(kSelectButton); });
  connect(m_pStop, &QPushButton::clicked, this, [this] { Q_EMIT command(kStopButton); });

  m_ToolTip.Create(this);
  CZRApplication* app = CZRApplication::Instance();
  if (app) {
    m_ToolTip.AddTool(m_pEdit, ZRLoadString(app->Profile(), 130));
    m_ToolTip.AddTool(m_pSelect, ZRLoadString(app->Profile(), 131));
    m_ToolTip.AddTool(m_pStop, ZRLoadString(app->Profile(), 140));
  }
  m_ToolTip.SetMaxTipWidth(320);
  m_ToolTip.SetDelayTime(30000);
  m_ToolTip.Activate(true);
}

QString CZRMainDialogBar::FilterText() const { return m_pEdit->text(); }

void CZRMainDialogBar::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (ZREraseBackground(this, painter)) return;
  painter.end();
  QWidget::paintEvent(event);
}
