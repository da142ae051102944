// CZRListPage: the base of every page that edits one configuration table:
// the table in a report list (CZRListCtrl) with in-place editing, sorting by
// column, records added empty or through the record dialog, edited through
// it, deleted, reloaded from the file and saved on Apply. A derived table
// page supplies its field edits under the list (BindFieldEdits,
// AddFieldToolTips) and its delete rule (DeleteSelectedRecords).
//
// Display: every cell is read from the table when it is painted, by the
// column's type ("*****" for an enciphered column, date, duration and time
// texts, else the cell). A click edits the clicked cell in place; the end of
// an edit stores the text (dates, durations and times as their time value)
// and marks the page modified only when the text was changed. A header
// click sorts the rows in memory by that column: the same column flips the
// direction (1, -1, 1 ...), another starts at 1; the sort column's header
// image is 2 for 1, 1 for -1, the others 0.
//
// Commands (OnCommand, from the sheet's accelerators and the page menu
// 137): 175 add an empty record, 32775 add and 32776 edit through the
// record dialog (not on a read-only table), 174 edits the cell at the
// menu's point and 32787 (F2) the cell the keyboard stands on (the current
// row and column), 200 delete, 195 and 196 select all
// and none. A refused Add (the table's row limit) changes nothing.
//
// Apply: when modified, the table is saved ("<file>.new" renamed over the
// file, the old one kept as "<file>.old"), both services are told
// ("ZRSmtpServer", "ZRPop3Server") and the list is filled from the file
// again. A save that fails keeps the rows and the page modified, tells
// nobody and says which file could not be written. A file that another
// program changed since the tool loaded it is not overwritten: the page
// asks whether to load it again (dropping the page's changes) or keep them
// (the page stays modified) (ZRTableWrite.h).
//
// A page without a table shows an empty list and ignores every table
// command. GUI thread only.
#pragma once

#include <QPoint>
#include <cstdint>
#include <string>

#include "CZRPropertyPage.h"
#include "ZRListParent.h"
#include "ZRTableListEditor.h"

class CZRButton;
class CZRListCtrl;
class QHBoxLayout;
class ZRGenericHandler;

class CZRListPage : public CZRPropertyPage, public ZRListParent {
  Q_OBJECT

 public:
  // The table pages' command numbers.
  enum ListCommand {
    kCmdEditAtMenuPoint = 174,
    kCmdAddEmpty = 175,
    kCmdDelete = 200,
    kCmdSelectAll = 195,
    kCmdUnselectAll = 196,
    kCmdAddThroughDialog = 32775,
    kCmdEditThroughDialog = 32776,
    kCmdEditAtCursor = 32787,
  };
  static constexpr int kListMenu = 137;

  // The ids of the list and of the Add, Delete and Reload buttons.
  struct ControlIds {
    int list;
    int add;
    int del;
    int reload;
  };

  CZRListPage(int templateId, ZRGenericHandler* table, const ControlIds& ids, QWidget* parent = nullptr);

  CZRListCtrl* List() const { return m_pList; }
  ZRGenericHandler* Table() const { return m_pTable; }
  CZRButton* AddButton() const { return m_pAdd; }
  CZRButton* DeleteButton() const { return m_pDelete; }
  CZRButton* ReloadButton() const { return m_pReload; }
  int SortColumn() const { return m_Editor.SortColumn(); }
  int SortDirection() const { return m_Editor.SortDirection(); }

  void LoadValuesOnPage() override;
  bool ApplyChangeOnPage() override;
  bool OnCommand(int command) override;

  // The table's file again, then the list.
  void Reload();
  // The list from the table's rows, in their order.
  void FillList();
  void OnSort(int column);
  void OnAddEmptyRecord();
  void OnAddThroughDialog();
  void OnEditThroughDialog();
  void OnEditCellAtPoint(const QPoint& globalPoint);
  void OnDelete() { DeleteSelectedRecords(); }
  // Inserts the list row of a table row key at the row's index.
  void InsertListRow(uint32_t key);
  // The tooltip of the list at a point of its viewport: the column's help.
  QString OnListToolTipText(const QPoint& point) const;

  // What the derived page supplies.
  virtual void AddFieldToolTips() = 0;
  virtual void BindFieldEdits() = 0;
  virtual void DeleteSelectedRecords() = 0;

  // --- the list's hooks ---------------------------------------------------------------
  int OnListEndEdit(CZRListCtrl* list, int rowColumn, QWidget* editor) override;
  void OnListColumnClicked(CZRListCtrl* list, int column) override;
  void OnListClick(CZRListCtrl* list, int row, int column) override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The menu the page pops (137; the whois ranges page its own).
  virtual int MenuId() const { return kListMenu; }
  // The strip under the list that holds the field edits, and the row of
  // buttons (a derived page may add its own widgets there).
  QWidget* FieldStrip() const { return m_pFieldStrip; }
  QHBoxLayout* ButtonRow() const { return m_pButtonRow; }
  // The editor flags of a column (its type's low byte).
  int EditorFlags(int column) const;
  // Re-places the field edits (after a column was resized or the page resized).
  void RelayoutFields();

  ZRGenericHandler* m_pTable;
  QPoint m_MenuPoint;

 private:
  CZRListCtrl* m_pList;
  CZRButton* m_pAdd;
  CZRButton* m_pDelete;
  CZRButton* m_pReload;
  QWidget* m_pFieldStrip;
  QHBoxLayout* m_pButtonRow;
  ZRTableListEditor m_Editor;
};
