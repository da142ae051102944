// CZRSettingsView: the console's "Settings" view (form 254): the settings-
// keyword catalogue as a tree of headings and keywords (control 1100, the
// upper half) and a list of every keyword (control 1101, the lower half)
// with its file, key, current value, type, help and values and ranges.
//
// Built once, at the first update, from the catalogue named by the SMTP
// settings' "Xml Configuration Helper" (ZRSettingsCatalogue: hidden
// subtrees, comments and text between elements left out): one tree item
// per entry, one list row per keyword whose file ReadKeyword knows (at most 8192 rows: the walk
// stops there and logs it). A catalogue that cannot be loaded leaves both
// controls empty (the parser's error is in the daily log).
//
// ReadKeyword and WriteKeyword route a keyword by its file name, without
// case: "ZRMailGUI" to the GUI settings file (read without writing
// anything back: a key the file lacks shows empty and stays missing until
// the person writes a value), "ZRSmtpServer" and "ZRPop3Server" to the
// settings files of the two sides; any other name answers -1 and nothing
// is read or written.
//
// Editing writes at once, key by key; no service is told (they read the
// value at their next load of the settings). A key whose file holds
// another value than the view showed was changed by another program: the
// rows of that file are read again, and the person is asked before the
// typed value goes over the other program's (ZRShownSettings). A value that does not fit the
// keyword's type or range (ZRSettingsCatalogue::CheckValue: "abc" for an
// int, 5 for "at least 86400") is refused with a box saying why, and
// nothing is written. The Value column is edited in
// place (the text is stored as typed), except for a password keyword
// (type "password", or a key whose name ends in "Crypted"),
// which the list shows as "*****" and edits only through the dialog
// (CZRSettingsDialog, which stores it enciphered): a double click, Ctrl+E
// (32828), a click on its value, or a double click on its tree item. A
// click elsewhere in a row shows its tree item bold with its ancestors
// expanded; selecting a keyword in the tree selects its row. Header clicks
// change only the sort pictures. The column layout lives in the GUI
// settings ("ZRWinMail - Settings View - Column %d", "... - Column Order
// %d"; a width missing, empty, 0 or narrower than its heading gives the
// column's default width), read without writing back, and saved when the
// view is left after the person changed it. GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "CZRFormView.h"
#include "ZRListParent.h"

class CZRListCtrl;
class CZRTreeCtrl;
class QStandardItem;
class QStandardItemModel;

class CZRSettingsView : public CZRFormView, public ZRListParent {
  Q_OBJECT

 public:
  static constexpr int kForm = 254;
  static constexpr int kTreeId = 1100;
  static constexpr int kListId = 1101;
  static constexpr int kMaxRows = 8192;
  static constexpr int kCmdEditThroughDialog = 32828;
  enum Column { kFileColumn, kKeywordColumn, kValueColumn, kTypeColumn, kHelpColumn, kValuesColumn, kColumns };
  static constexpr const char* kHidden = "*****";

  // The keyword's value into buffer (zeroed, at most capacity-1
  // characters); its length, or -1 for a file of no settings.
  static int ReadKeyword(const char* file, const char* key, char* buffer, int capacity);
  // 0 when written, -1 for a file of no settings or a failed write.
  static int WriteKeyword(const char* file, const char* key, const char* value);

  explicit CZRSettingsView(QWidget* parent = nullptr);
  ~CZRSettingsView() override;

  CZRTreeCtrl* Tree() const { return m_pTree; }
  QStandardItemModel* TreeModel() const { return m_pTreeModel; }
  CZRListCtrl* List() const { return m_pList; }
  // The tree item of a list row (null for none).
  QStandardItem* RowItem(int row) const;
  // The list row of a tree item (-1 for a heading).
  static int ItemRow(const QStandardItem* item);

  void OnUpdate() override;
  void SaveModificationsOnLeave() override;
  bool OnCommand(int command) override;
  CommandState GetCommandState(int command) const override;

  // The settings dialog on a row; true when a value was written.
  bool EditThroughDialog(int row);
  // The row's tree item shown: ancestors expanded, bold or expanded.
  void ShowRowInTree(int row);

  // ZRListParent
  int OnListEndEdit(CZRListCtrl* list, int rowColumn, QWidget* editor) override;
  void OnListColumnClicked(CZRListCtrl* list, int column) override;
  void OnListClick(CZRListCtrl* list, int row, int column) override;

 private:
  struct Row {
    QStandardItem* item;
    std::string type;
    std::string value;  // as stored (enciphered for a password)
  };

  struct Walk;
  void Build();
  void ApplyColumnLayout();
  void SaveColumnLayout();
  bool IsPassword(int row) const;
  // Whether a value fits the row's type and range; a refusal says why in a
  // box and nothing is written.
  bool Accepts(int row, const std::string& value);
  // Writes an accepted value; a key another program changed since the
  // view showed it is asked about first (No: nothing written). True when
  // written.
  bool WriteRow(int row, const std::string& value);
  // The values of every row of that file read again.
  void ReadRowsOf(const std::string& file);
  void OnTreeSelection();

  CZRTreeCtrl* m_pTree;
  QStandardItemModel* m_pTreeModel;
  CZRListCtrl* m_pList;
  std::vector<Row> m_Rows;
  bool m_bLayoutChanged = false;
  int m_iSortColumn = -1;
  int m_iSortDirection = 0;
};
