// ZRCellEditorKeys: what Enter and Escape mean in an in-place editor of the
// GUI layer (a report list's cell editor, a tree's label editor): they act
// on the cell, never on the window around it. Enter (either key) commits
// the edit and Escape cancels it; neither reaches the dialog's default
// button or its reject, nor a shortcut of the window.
//
// ZRCellEditorKey looks at an event the editor receives (through an event
// filter): for the shortcut check of Enter or Escape it claims the key (so
// no shortcut takes it) and answers Claimed; for the key press itself it
// answers Commit or Cancel; for anything else None. The caller ends the
// edit and swallows the event for every answer but None. A multi-line
// editor keeps Enter for its new lines. GUI thread only.
#pragma once

class QEvent;
class QObject;

enum class ZRCellKey { None, Claimed, Commit, Cancel };

ZRCellKey ZRCellEditorKey(QObject* editor, QEvent* event);
