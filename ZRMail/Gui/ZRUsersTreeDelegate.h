// ZRUsersTreeDelegate: the label editor of the users tree: a line edit
// filled with the node's row value, masked with '*' for the two password
// kinds (which show "*****" but edit the real password). Enter commits the
// label and Escape cancels it; neither reaches the window around the tree.
#pragma once

#include <QStyledItemDelegate>

class ZRUsersTreeDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit ZRUsersTreeDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  bool eventFilter(QObject* editor, QEvent* event) override;
};
