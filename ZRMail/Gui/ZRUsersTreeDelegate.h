// ZRUsersTreeDelegate: the label editor of the users tree: a line edit
// filled with the node's row value, masked with '*' for the two password
// kinds (which show "*****" but edit the real password).
#pragma once

#include <QStyledItemDelegate>

class ZRUsersTreeDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit ZRUsersTreeDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
