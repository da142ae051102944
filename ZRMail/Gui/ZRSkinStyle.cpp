// The skin's part of the widget style (see ZRSkinStyle.h).
#include "ZRSkinStyle.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionFrame>
#include <QStyleOptionMenuItem>
#include <QStyleOptionTab>
#include <QTabBar>
#include <algorithm>

#include "CZRApplication.h"
#include "CZRMenuOwnerDraw.h"
#include "ZRSkinPaint.h"

namespace {

CZRMenuOwnerDraw* SkinnedMenu(const QWidget* widget) {
  CZRApplication* app = CZRApplication::Instance();
  if (!app || !app->Skinned(&CZRApplication::m_iColoredMenu)) return nullptr;
  return CZRMenuOwnerDraw::OwnerOf(widget);
}

bool SkinnedTabs(const QWidget* widget) {
  CZRApplication* app = CZRApplication::Instance();
  return app && app->Skinned(&CZRApplication::m_iColoredTabCtrl) && qobject_cast<const QTabBar*>(widget) &&
         widget->property("zrSkinned").toBool();
}

// A check box's or radio button's box: the face its palette gives, the
// frame and the mark in ink that stands out from it.
void DrawIndicator(QStyle::PrimitiveElement element, const QStyleOption* option, QPainter* painter) {
  QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
  bool enabled = option->state & QStyle::State_Enabled;
  QColor face = option->palette.base().color();
  QColor ink = ZRLegibleInk(face, option->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setPen(QPen(ink, 1));
  painter->setBrush(face);
  if (element == QStyle::PE_IndicatorRadioButton) {
    painter->drawEllipse(box);
    if (option->state & QStyle::State_On) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(ink);
      qreal inset = box.width() * 0.3;
      painter->drawEllipse(box.adjusted(inset, inset, -inset, -inset));
    }
    painter->restore();
    return;
  }
  painter->drawRect(box);
  qreal w = box.width(), h = box.height();
  if (option->state & QStyle::State_NoChange) {
    painter->fillRect(QRectF(box.left() + w * 0.25, box.top() + h * 0.42, w * 0.5, h * 0.16), ink);
  } else if (option->state & QStyle::State_On) {
    QPen tick(ink, std::max<qreal>(2.0, w / 6.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->setPen(tick);
    painter->setBrush(Qt::NoBrush);
    const QPointF points[] = {{box.left() + w * 0.22, box.top() + h * 0.52},
                              {box.left() + w * 0.42, box.top() + h * 0.74},
                              {box.left() + w * 0.80, box.top() + h * 0.26}};
    painter->drawPolyline(points, 3);
  }
  painter->restore();
}

}  // namespace

ZRSkinStyle::ZRSkinStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void ZRSkinStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  if (element == CE_MenuItem) {
    auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    CZRMenuOwnerDraw* menu = SkinnedMenu(widget);
    const QMenu* popup = qobject_cast<const QMenu*>(widget);
    if (item && menu && popup) {
      QAction* action = popup->actionAt(item->rect.center());
      menu->DrawItem(*painter, *item, action);
      return;
    }
  }
  if (element == CE_TabBarTab && SkinnedTabs(widget)) {
    auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    CZRApplication* app = CZRApplication::Instance();
    if (tab && app) {
      // The selected tab stands apart: the light face without the Tabs
      // picture, framed, its caption bold; the others as the skin draws them.
      bool selected = tab->state & State_Selected;
      if (selected) {
        ZRPaintGrade2(*painter, tab->rect);
      } else {
        ZRPaintGrade0(*painter, tab->rect);
        const QPixmap& tabs = app->m_PicTabs.GetBitmap();
        if (!tabs.isNull()) {
          painter->save();
          painter->setCompositionMode(QPainter::RasterOp_SourceAndDestination);
          painter->drawPixmap(tab->rect, tabs);
          painter->restore();
        }
      }
      QColor dark(app->m_Dark.red & 0xFF, app->m_Dark.green & 0xFF, app->m_Dark.blue & 0xFF);
      painter->save();
      if (selected) {
        painter->setPen(QPen(dark, 2));
        painter->drawRect(QRectF(tab->rect).adjusted(1, 1, -1, 0));
        QFont bold = painter->font();
        bold.setBold(true);
        painter->setFont(bold);
      }
      painter->setPen(dark);
      painter->drawText(tab->rect, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, tab->text);
      painter->restore();
      return;
    }
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

void ZRSkinStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
  if (element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) {
    DrawIndicator(element, option, painter);
    return;
  }
  auto* edit = qobject_cast<const QLineEdit*>(widget);
  auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
  if (element == PE_PanelLineEdit && edit && edit->isReadOnly() && frame) {
    // A field that shows a value, not one to type into: the colour around
    // it instead of the typing colour, inside the same frame.
    QStyleOptionFrame flat(*frame);
    flat.palette.setBrush(QPalette::Base, option->palette.window());
    QProxyStyle::drawPrimitive(element, &flat, painter, widget);
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

QSize ZRSkinStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                    const QWidget* widget) const {
  if (type == CT_MenuItem) {
    auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    CZRMenuOwnerDraw* menu = SkinnedMenu(widget);
    if (item && menu) return menu->MeasureItem(*item, nullptr);
  }
  QSize fitted = QProxyStyle::sizeFromContents(type, option, size, widget);
  if (type == CT_TabBarTab && SkinnedTabs(widget)) {
    // Room for the caption in bold, which the selected tab shows.
    auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    if (tab && widget) {
      QFont bold = widget->font();
      bold.setBold(true);
      int extra = QFontMetrics(bold).horizontalAdvance(tab->text) - widget->fontMetrics().horizontalAdvance(tab->text);
      fitted.rwidth() += std::max(0, extra) + 4;
    }
  }
  return fitted;
}

bool ZRInstallSkinStyle() {
  CZRApplication* app = CZRApplication::Instance();
  if (!app || !app->m_iColored) return false;
  QApplication::setStyle(new ZRSkinStyle);
  return true;
}
