// CZRHeaderCtrl: the report list's header, drawn with the skin when
// "Colored" and "Colored Header Ctrl" are on.
//
// Each item by its image index: 0 the Grade0 skin, 1 Grade1 with the sort
// marker of image 1 at its top-left corner, 2 Grade2 with the marker of
// image 2; any other index Grade0 on even and Grade1 on odd items. Items
// without a marker get the Header picture stretched over them. Markers and
// the Header picture are combined with AND, so their white leaves the
// skin as it is. The heading is centred on one line in the Dark colour.
// GUI thread only.
#pragma once

#include <QHeaderView>

class CZRHeaderCtrl : public QHeaderView {
  Q_OBJECT

 public:
  explicit CZRHeaderCtrl(QWidget* parent = nullptr);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};
