// The report list (see CZRListCtrl.h).
#include "CZRListCtrl.h"

#include <QApplication>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <algorithm>

#include "CZRApplication.h"
#include "CZREditIn.h"
#include "CZRHeaderCtrl.h"
#include "ZRCellEditorKeys.h"
#include "ZRGenericHandler.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGuiText.h"
#include "ZRListParent.h"
#include "ZRSkinPaint.h"

namespace {

constexpr uint32_t kIntegerKinds = 0x10 | 0x20 | 0x40 | 0x80;

QColor Plain(const ZRPlainColor& color) { return QColor(color.red & 0xFF, color.green & 0xFF, color.blue & 0xFF); }

// The cells' skin: the platform's drawing unless "Colored" and "Colored
// List Ctrl" are on.
class CellDelegate : public QStyledItemDelegate {
 public:
  explicit CellDelegate(CZRListCtrl* list) : QStyledItemDelegate(list), m_pList(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    CZRApplication* app = CZRApplication::Instance();
    if (!app || !app->Skinned(&CZRApplication::m_iColoredListCtrl)) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    painter->save();
    QRect rect = option.rect;
    QColor text;
    if (m_pList->IsRowSelected(index.row())) {
      ZRPaintGrade2(*painter, rect);
      text = Plain(app->m_Half);
    } else if (index.column() % 2 == 0) {
      ZRPaintGrade0(*painter, rect);
      text = Plain(app->m_Dark);
    } else {
      ZRPaintGrade1(*painter, rect);
      text = Plain(app->m_Half);
    }
    painter->setPen(text);
    painter->drawText(rect.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
  }

 private:
  CZRListCtrl* m_pList;
};

}  // namespace

CZRListCtrl::CZRListCtrl(QWidget* parent)
    : QTableView(parent), m_pModel(new ZRListModel(this)), m_pHeader(new CZRHeaderCtrl(this)) {
  setProperty("zrSkinned", true);
  setHorizontalHeader(m_pHeader);
  setModel(m_pModel);
  setItemDelegate(new CellDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);
  setShowGrid(false);
  setWordWrap(false);
  setTabKeyNavigation(false);
  verticalHeader()->hide();
  // Rows of one height let the view place any row without measuring.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  m_pHeader->setStretchLastSection(false);
  connect(m_pHeader, &QHeaderView::sectionClicked, this, [this](int column) { OnColumnClick(column); });
  connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
    if (ZRListParent* hooks = ListParent()) hooks->OnListClick(this, index.row(), index.column());
  });
}

CZRListCtrl::~CZRListCtrl() { DestroyEditor(); }

ZRListParent* CZRListCtrl::ListParent() const {
  if (m_pListParent) return m_pListParent;
  return dynamic_cast<ZRListParent*>(parentWidget());
}

void CZRListCtrl::SetColumnsFromHandler(ZRGenericHandler* table) {
  if (!table) return;
  m_pModel->SetTable(table);
  for (int column = 0;; ++column) {
    ZRGenericHandlerContext context;
    if (column >= table->GetMaxCols()) break;
    uint32_t type = table->GetColumnType(column);
    Qt::Alignment alignment = type & kIntegerKinds ? Qt::AlignRight : Qt::AlignLeft;
    QString heading = ZRQ(table->GetColumnName(column));
    // A heading is read whole: the column is at least as wide, and the
    // table's display width follows (what lies under a column takes it).
    int width = std::max(int(table->GetColumnWidth(column)), HeadingWidth(heading));
    if (width != table->GetColumnWidth(column)) table->SetColumnWidth(column, width);
    InsertColumn(column, heading, alignment, width);
  }
}

int CZRListCtrl::HeadingWidth(const QString& heading) const {
  // The text, the header's margins and room for a sort marker.
  return m_pHeader->fontMetrics().horizontalAdvance(heading) + 20;
}

int CZRListCtrl::InsertColumn(int column, const QString& heading, Qt::Alignment alignment, int width) {
  width = std::max(width, HeadingWidth(heading));
  int at = m_pModel->InsertColumn(column, heading, alignment, width);
  setColumnWidth(at, width);
  return at;
}

void CZRListCtrl::SetColumnEditable(int column, bool editable) {
  if (column >= 0 && column < kMaxColumns) m_NotEditable[size_t(column)] = !editable;
}

bool CZRListCtrl::IsColumnEditable(int column) const {
  return column >= 0 && column < kMaxColumns && !m_NotEditable[size_t(column)];
}

void CZRListCtrl::SetRowKeys(std::vector<uint32_t> keys) {
  DestroyEditor();
  m_pModel->SetRowKeys(std::move(keys));
}

void CZRListCtrl::DeleteAllRows() {
  DestroyEditor();
  m_pModel->DeleteAllItems();
}

int CZRListCtrl::GetFirstSelected() const {
  const QItemSelection selection = selectionModel()->selection();
  int first = -1;
  for (const QItemSelectionRange& range : selection)
    if (first < 0 || range.top() < first) first = range.top();
  return first;
}

int CZRListCtrl::GetSelectedCount() const {
  // Ranges, not rows: a selection of every row is one range.
  QItemSelection rows;
  for (const QItemSelectionRange& range : selectionModel()->selection())
    rows.merge(QItemSelection(m_pModel->index(range.top(), 0), m_pModel->index(range.bottom(), 0)),
               QItemSelectionModel::Select);
  int count = 0;
  for (const QItemSelectionRange& range : rows) count += range.bottom() - range.top() + 1;
  return count;
}

bool CZRListCtrl::IsRowSelected(int row) const {
  return selectionModel()->isRowSelected(row, QModelIndex());
}

int CZRListCtrl::SelectAll() {
  int rows = m_pModel->rowCount();
  int columns = m_pModel->columnCount();
  if (rows > 0 && columns > 0)
    selectionModel()->select(QItemSelection(m_pModel->index(0, 0), m_pModel->index(rows - 1, columns - 1)),
                             QItemSelectionModel::ClearAndSelect);
  return rows;
}

int CZRListCtrl::UnselectAll() {
  selectionModel()->clearSelection();
  return m_pModel->rowCount();
}

bool CZRListCtrl::EditSubItem(int row, int column, int editorFlags) {
  if (column < 0 || column >= m_pModel->columnCount()) return false;
  if (m_pEditor) EndEdit(m_pEditor);
  if (!IsColumnEditable(column)) return false;
  QRect rect = visualRect(m_pModel->index(row, column));
  OpenEditor(row, column, rect, editorFlags);
  return true;
}

bool CZRListCtrl::EditSelectedSubItem(int column, int editorFlags) {
  int row = GetFirstSelected();
  if (row < 0) return false;
  return EditSubItem(row, column, editorFlags);
}

QWidget* CZRListCtrl::OpenEditor(int row, int column, const QRect& rect, int editorFlags) {
  m_iEditRow = row;
  m_iEditColumn = column;
  ZRListParent* hooks = ListParent();
  QWidget* supplied = hooks ? hooks->OnListBeginEdit(this, row * 256 + column, m_pEditor) : nullptr;
  if (supplied) {
    m_pEditor = supplied;
    supplied->installEventFilter(this);
    supplied->setFocus(Qt::OtherFocusReason);
    return supplied;
  }
  auto* editor = new CZREditIn(this, viewport());
  int flags = editorFlags & 0xFF;
  if (flags & 0x02) editor->setEchoMode(QLineEdit::Password);
  if (flags & int(kIntegerKinds))
    editor->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), editor));
  editor->setGeometry(rect);
  editor->SetDefaultFont();
  editor->setText(m_pModel->GetItemText(row, column));
  editor->setModified(false);
  editor->show();
  editor->selectAll();
  m_pEditor = editor;
  editor->installEventFilter(this);
  editor->setFocus(Qt::OtherFocusReason);
  return editor;
}

void CZRListCtrl::PostEndEdit(QWidget* editor) {
  QPointer<QWidget> target = editor;
  QMetaObject::invokeMethod(
      this, [this, target] { EndEdit(target); }, Qt::QueuedConnection);
}

int CZRListCtrl::EndEdit(QWidget* editor) {
  // One end per edit: the parent may show a box, whose event loop delivers
  // the editor's focus-out (another end) before this one is over.
  if (!editor || editor != m_pEditor || m_bEnding) return 0;
  auto* line = qobject_cast<QLineEdit*>(editor);
  m_bEditModified = line ? line->isModified() : editor->property("modified").toBool();
  ZRListParent* hooks = ListParent();
  m_bEnding = true;
  int answer = hooks ? hooks->OnListEndEdit(this, m_iEditRow * 256 + m_iEditColumn, editor) : 0;
  m_bEnding = false;
  if (answer == 0 && m_iEditColumn == 0) {
    QString text = line ? line->text() : editor->property("text").toString();
    m_pModel->SetItemText(m_iEditRow, 0, text);
  }
  DestroyEditor();
  return 1;
}

void CZRListCtrl::DestroyEditor() {
  if (!m_pEditor) return;
  QWidget* editor = m_pEditor;
  m_pEditor = nullptr;
  editor->removeEventFilter(this);
  editor->hide();
  editor->deleteLater();
}

void CZRListCtrl::CancelEdit() {
  if (!m_pEditor) return;
  m_bEditModified = false;
  setFocus(Qt::OtherFocusReason);
  DestroyEditor();
}

bool CZRListCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_pEditor && m_pEditor) {
    switch (ZRCellEditorKey(watched, event)) {
      case ZRCellKey::None:
        break;
      case ZRCellKey::Claimed:
        return true;
      case ZRCellKey::Commit: {
        QPointer<QWidget> editor = m_pEditor;
        setFocus(Qt::OtherFocusReason);
        EndEdit(editor);
        return true;
      }
      case ZRCellKey::Cancel:
        CancelEdit();
        return true;
    }
  }
  // A parent-supplied editor ends its edit as the list's own does.
  if (event->type() == QEvent::FocusOut && watched == m_pEditor && !qobject_cast<CZREditIn*>(watched)) {
    auto* editor = static_cast<QWidget*>(watched);
    if (QApplication::focusWidget() != editor && !editor->isAncestorOf(QApplication::focusWidget()))
      PostEndEdit(editor);
  }
  return QTableView::eventFilter(watched, event);
}

void CZRListCtrl::Relay() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (ZRListParent* hooks = ListParent()) hooks->OnListRelay(this);
      },
      Qt::QueuedConnection);
}

void CZRListCtrl::SetListFont() {
  setFont(QApplication::font());
  viewport()->update();
}

void CZRListCtrl::OnColumnClick(int column) {
  if (ZRListParent* hooks = ListParent()) hooks->OnListColumnClicked(this, column);
  viewport()->update();
}

void CZRListCtrl::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    if (event->key() == Qt::Key_A) {
      SelectAll();
      event->accept();
      return;
    }
    if (event->key() == Qt::Key_U) {
      UnselectAll();
      event->accept();
      return;
    }
  }
  QTableView::keyPressEvent(event);
}

void CZRListCtrl::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) {
    event->accept();
    return;
  }
  QTableView::keyReleaseEvent(event);
}

void CZRListCtrl::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (ZRListParent* hooks = ListParent()) hooks->OnListFocusLost(this);
      },
      Qt::QueuedConnection);
}

void CZRListCtrl::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(viewport());
    ZREraseBackgroundGrade2(viewport(), painter);
  }
  QTableView::paintEvent(event);
}
