// The users tree's label editor (see ZRUsersTreeDelegate.h).
#include "ZRUsersTreeDelegate.h"

#include <QLineEdit>

#include "ZRUsersTreeModel.h"

QWidget* ZRUsersTreeDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
  auto* editor = new QLineEdit(parent);
  editor->setFrame(false);
  ZRUsersTreeModel::Kind kind = ZRUsersTreeModel::KindOf(index);
  if (kind == ZRUsersTreeModel::kPop3Password || kind == ZRUsersTreeModel::kRetrPassword)
    editor->setEchoMode(QLineEdit::Password);
  return editor;
}
