// The skin's part of the widget style (see ZRSkinStyle.h).
#include "ZRSkinStyle.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QStyleOptionTab>
#include <QTabBar>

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
      ZRPaintGrade0(*painter, tab->rect);
      const QPixmap& tabs = app->m_PicTabs.GetBitmap();
      if (!tabs.isNull()) {
        painter->save();
        painter->setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        painter->drawPixmap(tab->rect, tabs);
        painter->restore();
      }
      painter->setPen(QColor(app->m_Dark.red & 0xFF, app->m_Dark.green & 0xFF, app->m_Dark.blue & 0xFF));
      painter->drawText(tab->rect, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, tab->text);
      return;
    }
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

QSize ZRSkinStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                    const QWidget* widget) const {
  if (type == CT_MenuItem) {
    auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    CZRMenuOwnerDraw* menu = SkinnedMenu(widget);
    if (item && menu) return menu->MeasureItem(*item, nullptr);
  }
  return QProxyStyle::sizeFromContents(type, option, size, widget);
}

bool ZRInstallSkinStyle() {
  CZRApplication* app = CZRApplication::Instance();
  if (!app || !app->m_iColored) return false;
  QApplication::setStyle(new ZRSkinStyle);
  return true;
}
