// Enter and Escape in an in-place editor (see ZRCellEditorKeys.h).
#include "ZRCellEditorKeys.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

bool IsEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

bool KeepsEnter(QObject* editor) {
  return qobject_cast<QPlainTextEdit*>(editor) != nullptr || qobject_cast<QTextEdit*>(editor) != nullptr;
}

}  // namespace

ZRCellKey ZRCellEditorKey(QObject* editor, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return ZRCellKey::None;
  auto* key = static_cast<QKeyEvent*>(event);
  // Ctrl or Alt make another key (Ctrl+Enter, ...); Shift and the keypad do not.
  if (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) return ZRCellKey::None;
  bool enter = IsEnter(key->key()) && !KeepsEnter(editor);
  bool escape = key->key() == Qt::Key_Escape;
  if (!enter && !escape) return ZRCellKey::None;
  event->accept();
  if (event->type() == QEvent::ShortcutOverride) return ZRCellKey::Claimed;
  return enter ? ZRCellKey::Commit : ZRCellKey::Cancel;
}
