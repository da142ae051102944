// Menus as data: a menu "resource" is a numbered list of rows, each an
// item at a depth (0 the pop-ups of the menu, 1 their items, 2 the items
// of a nested pop-up, ...). A row with command 0 and an empty text is a
// separator; a row followed by deeper rows is a pop-up. Texts carry their
// accelerator text after "\t", verbatim. The programs keep their menus in
// their profile (ZRProgramProfile::menus).
#pragma once

#include <cstddef>

class QMenu;
class QWidget;

struct ZRMenuRow {
  int depth;
  int command;
  const char* text;
};

struct ZRMenuResource {
  int id;
  const ZRMenuRow* rows;
  size_t count;
};

// Builds the menu: one QMenu per pop-up, one QAction per item (its data
// the command number), in row order. Null when the resource is empty.
QMenu* ZRBuildMenu(const ZRMenuResource& resource, QWidget* parent);
