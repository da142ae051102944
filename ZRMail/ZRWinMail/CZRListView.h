// CZRListView: the console's table editor (form 130, list 1000): one
// configuration table, chosen at the first update by the view command the
// application recorded (38 commands: the services' tables and the two
// statistics tables, TableFor), shown row by row and edited in place, added
// to (empty or through the record dialog), edited through the dialog,
// deleted from, sorted, searched, loaded again and written.
//
// Display: cells are read from the table when painted: "*****" for an
// enciphered column (also empty), date, duration and time texts, integers
// by kind (unsigned kinds as unsigned numbers), else the text. Editing
// commands do nothing on a read-only table (the statistics tables, which
// also have no context menu and reload every 3000 ms until the search
// bar's button 1092 stops them). Delete takes the first selected row again
// after each deletion and ends at the first row the table refuses. The
// context menu's actions (menus 173, 174, 175) set the action column or add
// 28 or 364 days to the time column of every selected row.
//
// Write (168, enabled while modified): the column layout when it changed,
// then the table through ZRWriteEditedTable (never over a file another
// program changed since the load: the view asks for Load; a failed write
// keeps the view modified and names the file), both services told, then
// the restart question. Load (165) reads the file again, dropping changes.
// Column widths (at least 2) and order live in the GUI settings file under
// "ZRWinMail - <table> - Column %d" and "... - Column Order %d". Leaving
// the view saves a changed layout and asks to save a modified table.
// GUI thread only.
#pragma once

#include <QPoint>
#include <QTimer>
#include <memory>
#include <string>

#include "CZRFormView.h"
#include "ZRListParent.h"
#include "ZRTableListEditor.h"

class CZRListCtrl;
class ZRGenericHandler;

class CZRListView : public CZRFormView, public ZRListParent {
  Q_OBJECT

 public:
  static constexpr int kForm = 130;
  static constexpr int kListId = 1000;
  static constexpr int kRefreshMs = 3000;
  enum ViewCommand {
    kCmdAdd = 197,
    kCmdDelete = 137,
    kCmdAddThroughDialog = 32826,
    kCmdEditThroughDialog = 32828,
    kCmdEditAtMenuPoint = 201,
    kCmdEditAtCursor = 220,
    kCmdSelectAll = 32831,
    kCmdUnselectAll = 32832,
    kCmdSelect = 1091,
    kCmdStopRefresh = 1092,
  };

  // The table of a view command and the view's context menu (null: none).
  static ZRGenericHandler* TableFor(int command, int* menu = nullptr);
  static bool TableCommand(int command);

  explicit CZRListView(QWidget* parent = nullptr);
  ~CZRListView() override;

  CZRListCtrl* List() const { return m_pList; }
  ZRGenericHandler* Table() const { return m_pTable; }
  ZRTableListEditor& Editor() { return m_Editor; }
  int MenuId() const { return m_iMenu; }
  QTimer& RefreshTimer() { return m_Timer; }

  // Shows a table: its column layout, its rows (what the first update does
  // with the command's table).
  void UseTable(ZRGenericHandler* table);
  void OnUpdate() override;
  void SaveModificationsOnLeave() override;
  bool OnCommand(int command) override;
  CommandState GetCommandState(int command) const override;

  // The operations of the commands.
  void OnDelete();
  void OnSelectMatching(const QString& pattern);
  void OnAction(int command);
  void OnLoad();
  bool OnFileWrite();
  void OnRefreshTimer();
  void SaveColumnLayout();
  bool IsLayoutChanged() const { return m_bLayoutChanged; }

  // The list's hooks.
  int OnListEndEdit(CZRListCtrl* list, int rowColumn, QWidget* editor) override;
  void OnListColumnClicked(CZRListCtrl* list, int column) override;
  void OnListClick(CZRListCtrl* list, int row, int column) override;
  bool OnListGetDispInfo(CZRListCtrl* list, int row, int column, QString& text) override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool Editable() const;
  std::string WidthKey(int column) const;
  std::string OrderKey(int position) const;
  void ApplyColumnLayout();

  CZRListCtrl* m_pList;
  ZRGenericHandler* m_pTable = nullptr;
  ZRTableListEditor m_Editor;
  int m_iMenu = 137;
  bool m_bLayoutChanged = false;
  QPoint m_MenuPoint;
  QTimer m_Timer;
};
