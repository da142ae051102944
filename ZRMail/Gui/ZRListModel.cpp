// The rows of a report list (see ZRListModel.h).
#include "ZRListModel.h"

#include "CZRListCtrl.h"
#include "ZRDataClient.h"
#include "ZRGenericHandler.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGuiText.h"
#include "ZRListParent.h"
#include "ZRRtlDate.h"

namespace {

constexpr uint32_t kTypeEnciphered = 0x2;
constexpr uint32_t kTypePointInTime = 0x2000;
constexpr uint32_t kTypeDuration = 0x4000;
constexpr uint32_t kTypeTimeOfDay = 0x8000;

}  // namespace

// The list is also the Qt parent and deletes the model, so m_pList needs no separate ownership.
ZRListModel::ZRListModel(CZRListCtrl* list) : QAbstractTableModel(list), m_pList(list) {}

int ZRListModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: Qt asks for the children of cells too, and a valid parent must answer 0 or
  // the model would look like a tree.
  return parent.isValid() ? 0 : int(m_Keys.size());
}

int ZRListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_Columns.size());
}

// Turns the row into its key and asks the table by that key. The row is not checked here;
// GetItemText has done so before calling.
QString ZRListModel::TableText(int row, int column) const {
  if (!m_pTable) return QString();
  ZRGenericHandlerContext context;
  // The whole cell: the in-place editor starts from this text, so a cut
  // here would be written back cut.
  std::string cell;
  // A result other than zero means the cell was not obtained, and its text is then empty.
  if (!m_pTable->GetByKey(&context, m_Keys[size_t(row)], column, &cell, true)) return QString();
  uint32_t type = m_pTable->GetColumnType(column);
  char shown[64] = "";
  int64_t seconds = strtoll(cell.c_str(), nullptr, 10);
  // Tested before the time bits so that the content stays hidden whatever else the type says; the
  // fixed five stars do not give away its length either.
  if (type & kTypeEnciphered) return QStringLiteral("*****");
  if (type & kTypePointInTime) return ZRQ(ZRCnvTimeTToDate(shown, sizeof shown, seconds));
  if (type & kTypeDuration) return ZRQ(ZRCnvTimeTToDelta(shown, sizeof shown, seconds));
  if (type & kTypeTimeOfDay) return ZRQ(ZRCnvTimeTToTime(shown, sizeof shown, seconds));
  return ZRQ(cell);
}

// Three sources in order: the list's parent, then text written by SetItemText or InsertItem, then
// the table. A written text therefore hides the table's value for that cell.
QString ZRListModel::GetItemText(int row, int column) const {
  if (row < 0 || size_t(row) >= m_Keys.size() || column < 0 || size_t(column) >= m_Columns.size()) return QString();
  QString text;
  if (ZRListParent* parent = m_pList->ListParent())
    if (parent->OnListGetDispInfo(m_pList, row, column, text)) return text;
  auto written = m_Texts.find(CellKey(row, column));
  if (written != m_Texts.end()) return written->second;
  return TableText(row, column);
}

QString ZRListModel::ShownText(int row, int column) const {
  if (row < 0 || size_t(row) >= m_Keys.size() || column < 0 || size_t(column) >= m_Columns.size()) return QString();
  // The cache goes by row key, not row number, so inserting or deleting rows does not invalidate
  // it. Key 5 and column 2 give 5 * 65536 + 2 = 327682.
  uint64_t cell = uint64_t(m_Keys[size_t(row)]) << 16 | uint32_t(column & 0xFFFF);
  auto shown = [&] {
    auto it = m_Shown.find(cell);
    return it == m_Shown.end() ? QString() : it->second;
  };
  // While the window waits on the data server, and when it did not answer
  // a cell, the list paints what it showed, never blanks.
  if (ZRDataClient::WindowWaits()) return shown();
  ZRDataClient::NoWindowWait painting;
  // If the count of breaks differs after GetItemText, some request in between went unanswered. The
  // text may then be wrongly empty, so it is neither returned nor stored over the last good one.
  uint64_t unanswered = ZRDataClient::ThreadBreaks();
  QString text = GetItemText(row, column);
  if (ZRDataClient::ThreadBreaks() != unanswered) return shown();
  // Bounds the cache by emptying it whole; cells fill it again as they are painted.
  if (m_Shown.size() >= kShownCells) m_Shown.clear();
  m_Shown[cell] = text;
  return text;
}

QVariant ZRListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  if (role == Qt::DisplayRole || role == Qt::EditRole) return ShownText(index.row(), index.column());
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(m_Columns[size_t(index.column())].alignment | Qt::AlignVCenter);
  return QVariant();
}

QVariant ZRListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Row headers and unknown sections go to Qt's default, which numbers them from 1.
  if (orientation != Qt::Horizontal || section < 0 || size_t(section) >= m_Columns.size())
    return QAbstractTableModel::headerData(section, orientation, role);
  const Column& column = m_Columns[size_t(section)];
  if (role == Qt::DisplayRole) return column.heading;
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(column.alignment | Qt::AlignVCenter);
  if (role == kHeaderImageRole) return column.image;
  return QVariant();
}

int ZRListModel::InsertColumn(int column, const QString& heading, Qt::Alignment alignment, int width) {
  // A position out of range, such as -1, appends; the returned index tells the caller where the
  // column went.
  if (column < 0 || size_t(column) > m_Columns.size()) column = int(m_Columns.size());
  beginInsertColumns(QModelIndex(), column, column);
  // The final -1 means no header image, the same value GetHeaderImage gives for an unknown column.
  m_Columns.insert(m_Columns.begin() + column, Column{heading, alignment, width, -1});
  endInsertColumns();
  return column;
}

void ZRListModel::DeleteAllColumns() {
  // A reset is also valid when there are no columns, where announcing a removal from 0 to -1 would
  // not be.
  beginResetModel();
  m_Columns.clear();
  endResetModel();
}

int ZRListModel::ColumnWidth(int column) const {
  return column >= 0 && size_t(column) < m_Columns.size() ? m_Columns[size_t(column)].width : 0;
}

void ZRListModel::SetHeaderImage(int column, int image) {
  if (column < 0 || size_t(column) >= m_Columns.size()) return;
  m_Columns[size_t(column)].image = image;
  Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

int ZRListModel::GetHeaderImage(int column) const {
  return column >= 0 && size_t(column) < m_Columns.size() ? m_Columns[size_t(column)].image : -1;
}

void ZRListModel::SetHeading(int column, const QString& heading) {
  if (column < 0 || size_t(column) >= m_Columns.size()) return;
  m_Columns[size_t(column)].heading = heading;
  Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
}

int ZRListModel::InsertItem(int row, const QString& text, uint32_t key) {
  if (row < 0 || size_t(row) > m_Keys.size()) row = int(m_Keys.size());
  // Views must hear of the insertion before m_Keys changes, and endInsertRows may come only when
  // keys and texts agree again.
  beginInsertRows(QModelIndex(), row, row);
  m_Keys.insert(m_Keys.begin() + row, key);
  if (!m_Texts.empty()) {
    // Written texts are filed by row number, so those at or below the new row move down: inserting
    // at 2 sends row 2 to 3 and leaves row 1. A second map is used because a moved entry could
    // otherwise land on one not yet moved.
    std::unordered_map<uint64_t, QString> shifted;
    for (auto& [cell, value] : m_Texts) {
      int r = int(cell >> 16), c = int(cell & 0xFFFF);
      shifted.emplace(CellKey(r >= row ? r + 1 : r, c), std::move(value));
    }
    m_Texts.swap(shifted);
  }
  // Without a table the list keeps its first column itself.
  if (!m_pTable) m_Texts[CellKey(row, 0)] = text;
  endInsertRows();
  return row;
}

// Replaces all rows at once. The written texts must go too, since by row number they would attach
// themselves to unrelated new rows.
void ZRListModel::SetRowKeys(std::vector<uint32_t> keys) {
  beginResetModel();
  m_Keys = std::move(keys);
  m_Texts.clear();
  m_Shown.clear();
  endResetModel();
}

void ZRListModel::DeleteItem(int row) {
  if (row < 0 || size_t(row) >= m_Keys.size()) return;
  beginRemoveRows(QModelIndex(), row, row);
  m_Keys.erase(m_Keys.begin() + row);
  if (!m_Texts.empty()) {
    std::unordered_map<uint64_t, QString> shifted;
    for (auto& [cell, value] : m_Texts) {
      int r = int(cell >> 16), c = int(cell & 0xFFFF);
      // The deleted row's texts are dropped and later ones move up: deleting row 2 sends row 3 to
      // 2. Without this they would show beside the wrong keys.
      if (r == row) continue;
      shifted.emplace(CellKey(r > row ? r - 1 : r, c), std::move(value));
    }
    m_Texts.swap(shifted);
  }
  endRemoveRows();
}

void ZRListModel::DeleteAllItems() { SetRowKeys({}); }

uint32_t ZRListModel::GetItemData(int row) const {
  // 0 also stands for a row out of range, so callers that use 0 as a key must check the row
  // themselves.
  return row >= 0 && size_t(row) < m_Keys.size() ? m_Keys[size_t(row)] : 0;
}

void ZRListModel::SetItemData(int row, uint32_t key) {
  if (row < 0 || size_t(row) >= m_Keys.size()) return;
  m_Keys[size_t(row)] = key;
  // Every table cell of the row depends on its key, so the whole row is announced as changed.
  Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void ZRListModel::SetItemText(int row, int column, const QString& text) {
  if (row < 0 || size_t(row) >= m_Keys.size() || column < 0 || size_t(column) >= m_Columns.size()) return;
  // Kept in the model only, not sent to the table; it lasts until the row is deleted or SetRowKeys
  // runs.
  m_Texts[CellKey(row, column)] = text;
  Q_EMIT dataChanged(index(row, column), index(row, column));
}
