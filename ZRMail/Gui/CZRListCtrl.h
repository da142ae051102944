// CZRListCtrl: the report list in which both desktop programs show
// configuration tables (the table pages, the console's table and settings
// views).
//
// Columns come from a table's column metadata (SetColumnsFromHandler:
// heading, width, integer kinds right-aligned) or are inserted one by one;
// rows are row keys (ZRListModel), every cell read when it is painted. The
// list only shows, edits text and reports; the parent (ZRListParent) owns
// the table and decides what an edit or a column click means.
//
// Editing: at most one cell is edited at a time, only through EditSubItem
// (clicks and keys never open an editor by themselves). EditSubItem ends
// an open edit first (one end-edit to the parent), refuses a column that
// does not exist or is not editable, then asks the parent for an editor
// (begin-edit) or makes its own CZREditIn over the cell: a password edit
// for editor flag 0x02, digits only for any of 0x10-0x80 (only the low byte
// of the flags counts). The edit ends when the editor loses the focus to
// another widget (from the event loop, after the focus change), when
// another edit opens or when Enter is pressed in it; the parent gets
// end-edit, and when it answers 0 the list writes the editor's text into
// column 0 (only there). Escape cancels the edit: the editor closes and the
// parent hears nothing. Neither key reaches the window around the list
// (its default button, its reject). The editor is the list's to delete,
// also when the parent supplied it.
//
// Keys: Ctrl+A selects every row, Ctrl+U none; releasing Delete is
// swallowed (deleting is the page's accelerator). Drawing: with "Colored"
// and "Colored List Ctrl" on, cells are painted with the skin (selected
// rows Grade2 in Half, even columns Grade0 in Dark, odd columns Grade1 in
// Half); the header (CZRHeaderCtrl) follows its own switch. GUI thread only.
#pragma once

#include <QPointer>
#include <QTableView>
#include <bitset>
#include <cstdint>
#include <vector>

#include "ZRListModel.h"

class ZRGenericHandler;
class ZRListParent;
class CZRHeaderCtrl;

class CZRListCtrl : public QTableView {
  Q_OBJECT

 public:
  static constexpr int kMaxColumns = 256;
  // The numbers of the list's messages (WM_USER + 100 ... 104).
  enum Message { kBeginEdit = 1124, kEndEdit = 1125, kRelay = 1126, kFocusLost = 1127, kColumnClicked = 1128 };

  explicit CZRListCtrl(QWidget* parent = nullptr);
  ~CZRListCtrl() override;

  ZRListModel* Model() const { return m_pModel; }
  CZRHeaderCtrl* Header() const { return m_pHeader; }
  void SetListParent(ZRListParent* parent) { m_pListParent = parent; }
  ZRListParent* ListParent() const;

  // Columns, each at least as wide as its heading. From a table: the
  // table's display width, or the heading's when that is wider (the
  // table's width then follows, so field edits placed by it stay under
  // their columns).
  void SetColumnsFromHandler(ZRGenericHandler* table);
  // The width that shows a heading whole at the header's font.
  int HeadingWidth(const QString& heading) const;
  int InsertColumn(int column, const QString& heading, Qt::Alignment alignment, int width);
  void SetColumnEditable(int column, bool editable);
  bool IsColumnEditable(int column) const;
  void SetHeaderImage(int column, int image) { m_pModel->SetHeaderImage(column, image); }

  // Rows (the model's, with the editor closed where rows go away).
  int InsertItem(int row, const QString& text, uint32_t key) { return m_pModel->InsertItem(row, text, key); }
  void SetRowKeys(std::vector<uint32_t> keys);
  void DeleteAllRows();
  int GetItemCount() const { return m_pModel->rowCount(); }
  uint32_t GetItemData(int row) const { return m_pModel->GetItemData(row); }
  QString GetItemText(int row, int column) const { return m_pModel->GetItemText(row, column); }
  // The text the cell shows when painted (what it showed last while the
  // data server does not answer).
  QString GetShownText(int row, int column) const {
    return m_pModel->data(m_pModel->index(row, column), Qt::DisplayRole).toString();
  }
  void SetItemText(int row, int column, const QString& text) { m_pModel->SetItemText(row, column, text); }

  // Selection.
  int GetFirstSelected() const;
  int GetSelectedCount() const;
  bool IsRowSelected(int row) const;
  int SelectAll();
  int UnselectAll();

  // Editing.
  bool EditSubItem(int row, int column, int editorFlags);
  bool EditSelectedSubItem(int column, int editorFlags);
  int GetEditRow() const { return m_iEditRow; }
  int GetEditColumn() const { return m_iEditColumn; }
  QWidget* GetEditWindow() const { return m_pEditor; }
  bool IsEditModified() const { return m_bEditModified; }

  // Own virtual operations.
  virtual void SetListFont();
  virtual QWidget* OpenEditor(int row, int column, const QRect& rect, int editorFlags);
  virtual void OnColumnClick(int column);

  // The end-edit message from an editor, delivered from the event loop.
  void PostEndEdit(QWidget* editor);
  // Closes the open editor without an end-edit: the cell keeps its value.
  void CancelEdit();
  // The relay message: whoever sends it has it passed to the parent.
  void Relay();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The end of an edit (answer 1); any other window than the open editor,
  // and a second end while the parent still handles the first (its box's
  // event loop delivers the editor's focus-out), is ignored (answer 0).
  int EndEdit(QWidget* editor);
  void DestroyEditor();

  ZRListModel* m_pModel;
  CZRHeaderCtrl* m_pHeader;
  ZRListParent* m_pListParent = nullptr;
  std::bitset<kMaxColumns> m_NotEditable;
  int m_iEditRow = -1;
  int m_iEditColumn = -1;
  bool m_bEditModified = false;
  bool m_bEnding = false;  // inside EndEdit (the parent's end-edit hook runs)
  QPointer<QWidget> m_pEditor;
};
