// A table edited in a report list (see ZRTableListEditor.h).
#include "ZRTableListEditor.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <string>
#include <vector>

#include "CZRListCtrl.h"
#include "CZRMessageBox.h"
#include "CZRRecordDetail.h"
#include "ZRCOMClient.h"
#include "ZRComTypes.h"
#include "ZRGenericHandler.h"
#include "ZRGuiText.h"
#include "ZRRtlDate.h"
#include "ZRTableCell.h"

ZRTableListEditor::ZRTableListEditor(CZRListCtrl* list, ZRGenericHandler* table) : m_pList(list), m_pTable(table) {}

int ZRTableListEditor::EditorFlags(int column) const {
  return m_pTable ? int(m_pTable->GetColumnType(column) & 0xFF) : 0;
}

void ZRTableListEditor::Reload() {
  if (m_pTable) {
    ZRGenericHandlerContext context;
    m_pTable->Load(&context);
  }
  Fill();
}

void ZRTableListEditor::Fill() {
  if (!m_pTable) {
    m_pList->DeleteAllRows();
    return;
  }
  // The keys are read before the list lets its rows go: while the data
  // server is slow to answer, the window paints the rows it showed.
  ZRGenericHandlerContext context;
  std::vector<uint32_t> keys;
  for (int32_t i = 0; i < m_pTable->GetCount(&context); ++i) keys.push_back(m_pTable->GetKey(&context, i, true));
  m_pList->SetRowKeys(std::move(keys));
}

void ZRTableListEditor::InsertListRow(uint32_t key) {
  if (!m_pTable || !key) return;
  ZRGenericHandlerContext context;
  int32_t count = m_pTable->GetCount(&context);
  for (int32_t i = 0; i < count; ++i) {
    if (m_pTable->GetKey(&context, i, true) != key) continue;
    std::string cell;
    m_pTable->GetByKey(&context, key, 0, &cell, true);
    m_pList->InsertItem(i, ZRQ(cell), key);
    return;
  }
}

bool ZRTableListEditor::StoreEdit(int rowColumn, QWidget* editor) {
  if (!m_pTable) return false;
  int row = rowColumn / 256;
  int column = rowColumn % 256;
  uint32_t key = m_pList->GetItemData(row);
  auto* line = qobject_cast<QLineEdit*>(editor);
  if (!line || !m_pList->IsEditModified()) return false;
  // The whole text: the table keeps a cell of any length.
  std::string text = ZRU8(line->text());
  uint32_t type = m_pTable->GetColumnType(column);
  ZRGenericHandlerContext context;
  if (type & ZRGenericHandler::kTypeDelta) {
    const char* why = ZRTableCell::DurationWhy(text);
    if (*why) {
      const char* name = m_pTable->GetColumnName(column);
      CZRMessageBox::Error(QStringLiteral("%1 in %2: the record was not changed")
                               .arg(ZRQ(ZRTableCell::Refusal(name ? name : "", text, why)), ZRQ(m_pTable->GetName())),
                           m_pList);
      return false;
    }
  }
  // An empty time field is no time (0), never a day before the epoch.
  if (type & (ZRGenericHandler::kTypeDate | ZRGenericHandler::kTypeDelta | ZRGenericHandler::kTypeDayTime))
    return m_pTable->SetTimeByKey(&context, key, column, ZRGenericHandler::TimeOfText(type, text), true);
  QString box = CellRefusalText(*m_pTable, column, text, key);
  if (box.isEmpty() && m_pTable->SetByKey(&context, key, column, text.c_str(), true)) return true;
  if (box.isEmpty()) box = CellRefusalText(*m_pTable, column, text, key);
  if (!box.isEmpty()) CZRMessageBox::Error(box, m_pList);
  return false;
}

void ZRTableListEditor::TellKeyRefused(ZRGenericHandler& table, const std::string& text, uint32_t keyOfRow,
                                     QWidget* parent) {
  QString box = KeyRefusalText(table, text, keyOfRow);
  if (!box.isEmpty()) CZRMessageBox::Error(box, parent);
}

QString ZRTableListEditor::KeyRefusalText(ZRGenericHandler& table, const std::string& text, uint32_t keyOfRow) {
  ZRGenericHandlerContext context;
  std::string why = table.KeyRefusal(&context, text.c_str(), keyOfRow);
  if (why.empty()) return QString();
  return QStringLiteral("%1 in %2: the record was not changed").arg(ZRQ(why), ZRQ(table.GetName()));
}

QString ZRTableListEditor::CellRefusalText(ZRGenericHandler& table, int32_t column, const std::string& text,
                                           uint32_t keyOfRow) {
  ZRGenericHandlerContext context;
  std::string why = table.CellRefusal(&context, column, text.c_str(), keyOfRow);
  if (why.empty()) return QString();
  return QStringLiteral("%1 in %2: the record was not changed").arg(ZRQ(why), ZRQ(table.GetName()));
}

bool ZRTableListEditor::TellRowRefused(ZRGenericHandler& table, const std::vector<std::string>& texts,
                                       uint32_t keyOfRow, QWidget* parent) {
  // The row as a whole: each field, then the row's own rule.
  std::vector<const char*> cells;
  for (const std::string& text : texts) cells.push_back(text.c_str());
  ZRGenericHandlerContext context;
  std::string why = table.RowRefusal(&context, cells.data(), cells.size(), keyOfRow);
  if (why.empty()) return false;
  CZRMessageBox::Error(QStringLiteral("%1 in %2: the record was not changed").arg(ZRQ(why), ZRQ(table.GetName())),
                       parent);
  return true;
}

namespace {

std::vector<std::string> FieldsOf(ZRGenericHandler& table, const CZRRecordDetail& dialog) {
  std::vector<std::string> texts;
  for (int32_t column = 0; column < table.GetMaxCols(); ++column) texts.push_back(dialog.GetFieldValue(column));
  return texts;
}

}  // namespace

bool ZRTableListEditor::StoreRecord(ZRGenericHandler& table, uint32_t key, const CZRRecordDetail& dialog,
                                    QWidget* parent) {
  ZRGenericHandlerContext context;
  std::vector<std::string> fields = FieldsOf(table, dialog);
  if (TellRowRefused(table, fields, key, parent)) return false;
  // In the table's store order: the row keeps its own rule at every step.
  std::vector<const char*> texts;
  for (const std::string& field : fields) texts.push_back(field.c_str());
  int32_t keyColumn = table.KeyColumn();
  for (int32_t column : table.StoreOrder(texts)) {
    if (table.SetByKey(&context, key, column, texts[size_t(column)], true) || column != keyColumn) continue;
    TellKeyRefused(table, fields[size_t(keyColumn)], key, parent);
    return false;
  }
  return true;
}

void ZRTableListEditor::Sort(int column) {
  if (!m_pTable || column < 0 || column >= m_pTable->GetMaxCols()) return;
  if (column == m_iSortColumn) {
    m_iSortDirection = m_iSortDirection == 0 ? 1 : -m_iSortDirection;
  } else {
    m_iSortColumn = column;
    m_iSortDirection = 1;
  }
  int columns = m_pList->Model()->columnCount();
  for (int i = 0; i < columns; ++i)
    m_pList->SetHeaderImage(i, i == m_iSortColumn ? (m_iSortDirection == 1 ? 2 : 1) : 0);
  ZRGenericHandlerContext context;
  m_pTable->SortTemp(&context, m_iSortColumn, m_iSortDirection, true);
  Fill();
}

bool ZRTableListEditor::AddEmpty() {
  if (!m_pTable) return false;
  // An empty key is no key: the record is made with its key.
  if (m_pTable->KeyColumn() >= 0) return AddThroughDialog(m_pList);
  ZRGenericHandlerContext context;
  uint32_t key = m_pTable->Add(&context, "", true);
  if (!key) return false;
  InsertListRow(key);
  return true;
}

bool ZRTableListEditor::AddThroughDialog(QWidget* parent) {
  if (!m_pTable) return false;
  CZRRecordDetail dialog(m_pTable, QStringLiteral("Add"), 0, parent);
  if (dialog.DoModal() != 1) return false;
  ZRGenericHandlerContext context;
  // The whole row is asked, then added in one step: a refused field adds
  // nothing.
  std::vector<std::string> fields = FieldsOf(*m_pTable, dialog);
  if (TellRowRefused(*m_pTable, fields, 0, parent)) return false;
  std::vector<const char*> texts;
  for (const std::string& field : fields) texts.push_back(field.c_str());
  uint32_t key = m_pTable->Add(&context, texts.data(), texts.size(), true);
  if (!key) {
    if (!TellRowRefused(*m_pTable, fields, 0, parent)) TellKeyRefused(*m_pTable, fields[0], 0, parent);
    return false;
  }
  InsertListRow(key);
  return true;
}

bool ZRTableListEditor::EditThroughDialog(QWidget* parent) {
  if (!m_pTable) return false;
  int row = m_pList->GetFirstSelected();
  if (row < 0) return false;
  uint32_t key = m_pList->GetItemData(row);
  CZRRecordDetail dialog(m_pTable, QStringLiteral("Edit"), key, parent);
  if (dialog.DoModal() != 1) return false;
  return StoreRecord(*m_pTable, key, dialog, parent);
}

void ZRTableListEditor::EditCellAt(const QPoint& globalPoint) {
  if (!m_pTable) return;
  QModelIndex index = m_pList->indexAt(m_pList->viewport()->mapFromGlobal(globalPoint));
  if (index.isValid()) m_pList->EditSubItem(index.row(), index.column(), EditorFlags(index.column()));
}

void ZRTableListEditor::EditCurrentCell() {
  if (!m_pTable) return;
  // The row the keyboard stands on, else the first selected one; the
  // column the keyboard stands on, else the first.
  QModelIndex current = m_pList->currentIndex();
  int row = current.isValid() && m_pList->IsRowSelected(current.row()) ? current.row() : m_pList->GetFirstSelected();
  if (row < 0) return;
  int column = current.isValid() ? current.column() : 0;
  m_pList->EditSubItem(row, column, EditorFlags(column));
}

QString ZRTableListEditor::DataServerFailure(uint64_t before, const QString& what) {
  ZRCOMClient::Failure failure = ZRCOMClient::LastFailure();
  if (!ZRCOMClient::Enabled() || failure.count == before) return QString();
  return QStringLiteral("%1 Cannot Be Read From the Data Server OvaData: %2 (0x%3)")
      .arg(what, QString::fromUtf8(ZRComErrorText(failure.status)))
      .arg(uint32_t(failure.status), 8, 16, QLatin1Char('0'));
}

void ZRTableListEditor::SayDataServerFailure(uint64_t before, const QString& what, QWidget* owner) {
  QString text = DataServerFailure(before, what);
  if (text.isEmpty()) return;
  QPointer<QWidget> target = owner;
  QTimer::singleShot(0, owner, [target, text] {
    if (target) CZRMessageBox::Error(text, target);
  });
}

QString ZRTableListEditor::ToolTipText(const QPoint& point) const {
  if (!m_pTable) return QString();
  QModelIndex index = m_pList->indexAt(point);
  if (!index.isValid()) return QString();
  const char* help = m_pTable->GetColumnHelp(index.column());
  return help ? ZRQ(std::string(help).substr(0, 512)) : QString();
}
