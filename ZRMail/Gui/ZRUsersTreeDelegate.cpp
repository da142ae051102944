// The users tree's label editor (see ZRUsersTreeDelegate.h).
#include "ZRUsersTreeDelegate.h"

#include <QLineEdit>

#include "ZRCellEditorKeys.h"
#include "ZRUsersTreeModel.h"

// Builds the line edit for a tree node and decides what its keys do. While the editor is open,
// eventFilter asks ZRCellEditorKey about each event and turns a commit or a cancel into the
// delegate's signals.
QWidget* ZRUsersTreeDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
  auto* editor = new QLineEdit(parent);
  editor->setFrame(false);
  ZRUsersTreeModel::Kind kind = ZRUsersTreeModel::KindOf(index);
  if (kind == ZRUsersTreeModel::kPop3Password || kind == ZRUsersTreeModel::kRetrPassword)
    editor->setEchoMode(QLineEdit::Password);
  return editor;
}

bool ZRUsersTreeDelegate::eventFilter(QObject* editor, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(editor);
  switch (widget ? ZRCellEditorKey(editor, event) : ZRCellKey::None) {
    case ZRCellKey::None:
      return QStyledItemDelegate::eventFilter(editor, event);
    case ZRCellKey::Claimed:
      return true;
    case ZRCellKey::Commit:
      // The order matters: commitData has the text written to the model while the editor still
      // exists, then closeEditor gives it up.
      Q_EMIT commitData(widget);
      Q_EMIT closeEditor(widget, QAbstractItemDelegate::NoHint);
      return true;
    case ZRCellKey::Cancel:
      Q_EMIT closeEditor(widget, QAbstractItemDelegate::RevertModelCache);
      return true;
  }
  return false;
}
