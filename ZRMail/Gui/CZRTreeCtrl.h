// CZRTreeCtrl: the platform's tree under the layer's name (the users tree
// and the settings tree give it a model whose texts and images are read
// from the tables at each paint).
#pragma once

#include <QTreeView>

class CZRTreeCtrl : public QTreeView {
  Q_OBJECT

 public:
  using QTreeView::QTreeView;
};
