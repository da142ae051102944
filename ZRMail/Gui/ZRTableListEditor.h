// ZRTableListEditor: one configuration table edited in a report list, the
// part both desktop programs share (the tool's table pages, the console's
// table view): filling the list with the rows' keys, storing an in-place
// edit by the column's type, sorting by a column, adding an empty record,
// adding and editing through the record dialog, the column tooltips.
//
// The list shows row keys and reads every cell when it paints (so "*****"
// for enciphered columns, date, duration and time texts come from the list
// model). An edit of a date, duration or time column stores the time value
// its text converts to; any other column the text. Sorting: the same
// column flips the direction (1, -1, 1 ...), another starts at 1; the sort
// column's header image is 2 for 1 and 1 for -1, the others 0; the rows
// are sorted in memory (SortTemp) and the list follows.
//
// A key (the column the table keeps one row of) of no key's form (empty,
// with a control character, too long) or that another row holds is
// refused by the table (ZRTableKey), in an in-place edit, an add or an
// edit through the dialog: an error box says why, naming the key, and
// nothing of that record is written (the dialog's key column is stored
// first). A table with a key takes no empty record: its new record comes
// through the dialog.
//
// The caller owns list and table and decides what a change means (its
// modified flag); the answers say whether the table took one. Without a
// table every operation does nothing. GUI thread only.
#pragma once

#include <QPoint>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class CZRListCtrl;
class CZRRecordDetail;
class QWidget;
class ZRGenericHandler;

class ZRTableListEditor {
 public:
  explicit ZRTableListEditor(CZRListCtrl* list, ZRGenericHandler* table = nullptr);

  void SetTable(ZRGenericHandler* table) { m_pTable = table; }
  ZRGenericHandler* Table() const { return m_pTable; }
  CZRListCtrl* List() const { return m_pList; }
  int SortColumn() const { return m_iSortColumn; }
  int SortDirection() const { return m_iSortDirection; }

  // The editor flags of a column (its type's low byte).
  int EditorFlags(int column) const;
  // The table's file again, then the list.
  void Reload();
  // The list from the table's rows, in their order.
  void Fill();
  // Inserts the list row of a key at its row's index.
  void InsertListRow(uint32_t key);
  // The end of an in-place edit: true when the table stored a changed text.
  bool StoreEdit(int rowColumn, QWidget* editor);
  void Sort(int column);
  // An empty record (first cell ""), or the record dialog for a table
  // with a key; true when the table took it.
  bool AddEmpty();
  // The record dialog; true when the table took the record or its fields.
  bool AddThroughDialog(QWidget* parent);
  bool EditThroughDialog(QWidget* parent);
  // Opens the in-place editor on the cell at a screen point (none outside a cell).
  void EditCellAt(const QPoint& globalPoint);
  // Opens it on the cell the keyboard stands on (F2): the current row when
  // it is selected, else the first selected row; the current column, else
  // column 0. Nothing without a selected row.
  void EditCurrentCell();
  // The help of the column under a point of the list's viewport.
  QString ToolTipText(const QPoint& point) const;

  // While the tables live in the data server ("Use Active Template"), a
  // list left empty because the server could not be reached or refused
  // this user would say nothing: after the calls made since the data
  // client's failure count was before (ZRCOMClient::LastFailure), the text
  // naming the server and its error, for what could not be read ("The
  // Table \"Distribution List\""); empty when none failed.
  static QString DataServerFailure(uint64_t before, const QString& what);
  // The same, shown once the current event is over (the box of a view
  // being built).
  static void SayDataServerFailure(uint64_t before, const QString& what, QWidget* owner);

  // Stores the dialog's fields into the row of key: every field is asked
  // first (ZRGenericHandler::RowRefusal); one refused shows the box and
  // nothing is written (false).
  static bool StoreRecord(ZRGenericHandler& table, uint32_t key, const CZRRecordDetail& dialog, QWidget* parent);
  // After a refused add or change of text as the key of a row (keyOfRow,
  // 0 for a new one): when the key was the reason, the error box saying
  // why, naming it (ZRGenericHandler::KeyRefusal).
  static void TellKeyRefused(ZRGenericHandler& table, const std::string& text, uint32_t keyOfRow, QWidget* parent);
  // The text of that box ("<why, naming the key> in <table>: the record was
  // not changed"), or empty when the table takes text as the row's key.
  static QString KeyRefusalText(ZRGenericHandler& table, const std::string& text, uint32_t keyOfRow);
  // The same for any cell (ZRGenericHandler::CellRefusal): "<why, naming the
  // column or key> in <table>: the record was not changed", or empty.
  static QString CellRefusalText(ZRGenericHandler& table, int32_t column, const std::string& text,
                                 uint32_t keyOfRow);
  // The box of the first refused field of a row of texts (one per column),
  // shown; true when one was refused.
  static bool TellRowRefused(ZRGenericHandler& table, const std::vector<std::string>& texts, uint32_t keyOfRow,
                             QWidget* parent);

 private:
  CZRListCtrl* m_pList;
  ZRGenericHandler* m_pTable;
  int m_iSortColumn = -1;
  int m_iSortDirection = 0;
};
