// ZRListModel: the rows of a report list (CZRListCtrl): one row key per
// row (the table's row key, or any number the owner gives), the columns'
// headings, alignment, width and header images, and per-row texts the list
// was given. A cell's text is asked for when it is painted: the list's
// parent first (ZRListParent::OnListGetDispInfo), then a text written into
// the list for that cell, then the table's cell by the row's key, shown by
// the column's type ("*****" for an enciphered column, dates, durations
// and times of day as the run-time library writes them). So every column
// shows the table as it is now, also after another page changed a row.
//
// A cell the data server did not answer (or asked for while the window
// waits on it: ZRDataClient::WindowWaits) shows the text it showed last,
// kept by row key and column for the cells painted lately.
//
// Rows are replaced in bulk (SetRowKeys) or one at a time; 262144 rows cost
// one key and an empty text slot each. GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <unordered_map>
#include <vector>

class CZRListCtrl;
class ZRGenericHandler;

class ZRListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The header image index of a column (0 plain, 1 and 2 the sort markers).
  static constexpr int kHeaderImageRole = Qt::UserRole + 1;

  explicit ZRListModel(CZRListCtrl* list);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Columns.
  void SetTable(ZRGenericHandler* table) { m_pTable = table; }
  ZRGenericHandler* GetTable() const { return m_pTable; }
  int InsertColumn(int column, const QString& heading, Qt::Alignment alignment, int width);
  void DeleteAllColumns();
  int ColumnWidth(int column) const;
  void SetHeaderImage(int column, int image);
  int GetHeaderImage(int column) const;
  void SetHeading(int column, const QString& heading);

  // Rows.
  int InsertItem(int row, const QString& text, uint32_t key);
  void SetRowKeys(std::vector<uint32_t> keys);
  void DeleteItem(int row);
  void DeleteAllItems();
  uint32_t GetItemData(int row) const;
  void SetItemData(int row, uint32_t key);
  // The text the cell shows.
  QString GetItemText(int row, int column) const;
  // A text written into the list for the cell (what it shows from now on).
  void SetItemText(int row, int column, const QString& text);

 private:
  struct Column {
    QString heading;
    Qt::Alignment alignment;
    int width;
    int image;
  };
  QString TableText(int row, int column) const;
  // What the cell shows when painted (see above).
  QString ShownText(int row, int column) const;
  // Cells kept for painting while the data server does not answer: a few
  // screens' worth (more are forgotten and read again).
  static constexpr size_t kShownCells = 16384;
  static uint64_t CellKey(int row, int column) { return uint64_t(uint32_t(row)) << 16 | uint32_t(column & 0xFFFF); }

  CZRListCtrl* m_pList;
  ZRGenericHandler* m_pTable = nullptr;
  std::vector<Column> m_Columns;
  std::vector<uint32_t> m_Keys;
  // Texts written into cells, by row and column (rows shift on inserts
  // and deletes, so the map is rebuilt then; edits are rare).
  std::unordered_map<uint64_t, QString> m_Texts;
  // The texts painted lately, by row key << 16 | column.
  mutable std::unordered_map<uint64_t, QString> m_Shown;
};
