// ZRListParent: what a report list (CZRListCtrl) tells the window that
// owns it, one virtual hook per message of the list. A hook that stands
// for a sent message is called at once and its answer used; one that
// stands for a posted message is called from the event loop after the
// current event (so the end of an edit comes after the focus change).
//
// The list finds its parent hooks through SetListParent, else through its
// parent widget when that implements this interface. Every hook has a
// default that does nothing. GUI thread only.
#pragma once

#include <QString>

class CZRListCtrl;
class QWidget;

class ZRListParent {
 public:
  virtual ~ZRListParent() = default;

  // begin-edit (sent; rowColumn = row * 256 + column): a widget to use as
  // the editor (the list takes ownership), or null to let the list make
  // its own.
  virtual QWidget* OnListBeginEdit(CZRListCtrl* list, int rowColumn, QWidget* current);
  // end-edit (sent): the parent reads the editor and stores the value; 0
  // lets the list write the text itself (column 0 only), anything else
  // says the parent did everything.
  virtual int OnListEndEdit(CZRListCtrl* list, int rowColumn, QWidget* editor);
  // relay (posted): some window asked the list to tell its parent.
  virtual void OnListRelay(CZRListCtrl* list);
  // focus-lost (posted).
  virtual void OnListFocusLost(CZRListCtrl* list);
  // column-clicked (sent): the user clicked the header of that column.
  virtual void OnListColumnClicked(CZRListCtrl* list, int column);
  // The click notification of a cell (the table pages open an editor there).
  virtual void OnListClick(CZRListCtrl* list, int row, int column);
  // The display text of a cell; false leaves it to the list (the table's
  // cell, formatted by its column type).
  virtual bool OnListGetDispInfo(CZRListCtrl* list, int row, int column, QString& text);
};
