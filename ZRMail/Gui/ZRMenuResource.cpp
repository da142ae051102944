// Menus as data (see ZRMenuResource.h).
#include "ZRMenuResource.h"

#include <QAction>
#include <QMenu>
#include <vector>

#include "ZRGuiText.h"

QMenu* ZRBuildMenu(const ZRMenuResource& resource, QWidget* parent) {
  if (!resource.rows || resource.count == 0) return nullptr;
  auto* root = new QMenu(parent);
  std::vector<QMenu*> open{root};  // open[d] holds the rows of depth d
  for (size_t i = 0; i < resource.count; ++i) {
    const ZRMenuRow& row = resource.rows[i];
    if (row.depth < 0 || size_t(row.depth) >= open.size()) continue;
    open.resize(size_t(row.depth) + 1);
    QMenu* into = open.back();
    bool popup = i + 1 < resource.count && resource.rows[i + 1].depth > row.depth;
    QString text = ZRQ(row.text);
    if (popup) {
      QMenu* sub = into->addMenu(text);
      sub->menuAction()->setData(row.command);
      open.push_back(sub);
    } else if (row.command == 0 && text.isEmpty()) {
      into->addSeparator();
    } else {
      QAction* action = into->addAction(text);
      action->setData(row.command);
    }
  }
  return root;
}
