// The report list's skinned header (see CZRHeaderCtrl.h).
#include "CZRHeaderCtrl.h"

#include <QPainter>

#include "CZRApplication.h"
#include "ZRListModel.h"
#include "ZRSkinPaint.h"

namespace {

void DrawAnd(QPainter& painter, const QRect& target, const QPixmap& picture) {
  if (picture.isNull()) return;
  painter.save();
  painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
  painter.drawPixmap(target, picture);
  painter.restore();
}

}  // namespace

CZRHeaderCtrl::CZRHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setSectionsMovable(true);
  setHighlightSections(false);
}

void CZRHeaderCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  CZRApplication* app = CZRApplication::Instance();
  if (!app || !app->Skinned(&CZRApplication::m_iColoredHeaderCtrl) || !model()) {
    QHeaderView::paintSection(painter, rect, logicalIndex);
    return;
  }
  QString text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString().left(62);
  QVariant imageData = model()->headerData(logicalIndex, orientation(), ZRListModel::kHeaderImageRole);
  int image = imageData.isValid() ? imageData.toInt() : -1;
  painter->save();
  switch (image) {
    case 0:
      ZRPaintGrade0(*painter, rect);
      DrawAnd(*painter, rect, app->m_PicHeader.GetBitmap());
      break;
    case 1:
    case 2: {
      if (image == 1)
        ZRPaintGrade1(*painter, rect);
      else
        ZRPaintGrade2(*painter, rect);
      const QPixmap& marker = image == 1 ? app->m_BmpSortImage1 : app->m_BmpSortImage2;
      DrawAnd(*painter, QRect(rect.topLeft(), marker.size()), marker);
      break;
    }
    default:
      if (logicalIndex % 2 == 0)
        ZRPaintGrade0(*painter, rect);
      else
        ZRPaintGrade1(*painter, rect);
      DrawAnd(*painter, rect, app->m_PicHeader.GetBitmap());
      break;
  }
  painter->setPen(QColor(app->m_Dark.red & 0xFF, app->m_Dark.green & 0xFF, app->m_Dark.blue & 0xFF));
  painter->drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text);
  painter->restore();
}
