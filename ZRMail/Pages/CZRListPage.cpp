// The table list page (see CZRListPage.h).
#include "CZRListPage.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QVBoxLayout>
#include <vector>

#include "CZRApplication.h"
#include "CZRButton.h"
#include "CZRListCtrl.h"
#include "CZRMenuOwnerDraw.h"
#include "CZRRecordDetail.h"
#include "ZRGenericHandler.h"
#include "ZRGuiText.h"
#include "ZRRtlDate.h"

CZRListPage::CZRListPage(int templateId, ZRGenericHandler* table, const ControlIds& ids, QWidget* parent)
    : CZRPropertyPage(templateId, parent), m_pTable(table) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  m_pList = new CZRListCtrl(this);
  ZRSetControlId(m_pList, ids.list);
  m_pList->SetListParent(this);
  layout->addWidget(m_pList, 1);
  m_pFieldStrip = new QWidget(this);
  m_pFieldStrip->setMinimumHeight(kFieldGap + kFieldHeight + 6);
  layout->addWidget(m_pFieldStrip);
  m_pButtonRow = new QHBoxLayout;
  m_pAdd = new CZRButton(QStringLiteral("Add"), this);
  m_pDelete = new CZRButton(QStringLiteral("Delete"), this);
  m_pReload = new CZRButton(QStringLiteral("Reload"), this);
  ZRSetControlId(m_pAdd, ids.add);
  ZRSetControlId(m_pDelete, ids.del);
  ZRSetControlId(m_pReload, ids.reload);
  m_pButtonRow->addStretch(1);
  m_pButtonRow->addWidget(m_pAdd);
  m_pButtonRow->addWidget(m_pDelete);
  m_pButtonRow->addWidget(m_pReload);
  layout->addSpacing(4);
  layout->addLayout(m_pButtonRow);
  connect(m_pDelete, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(m_pReload, &QPushButton::clicked, this, [this] { Reload(); });
  connect(m_pList->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { RelayoutFields(); });
  connect(m_pList->horizontalHeader(), &QHeaderView::sectionMoved, this, [this] { RelayoutFields(); });
}

void CZRListPage::LoadValuesOnPage() {
  if (m_pTable) m_pList->SetColumnsFromHandler(m_pTable);
  m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_pList->horizontalHeader()->setSectionsMovable(true);
  Reload();
  SetupToolTips();
  if (m_pTable) {
    m_ToolTip.AddTool(m_pList->viewport(), [this](const QPoint& point) { return OnListToolTipText(point); });
    AddToolTip(m_pDelete, 238);
    AddToolTip(m_pAdd, 209);
    AddToolTip(m_pReload, 210);
  }
  AddFieldToolTips();
  RelayoutFields();
  MarkPageReady();
}

void CZRListPage::RelayoutFields() {
  RememberListRect(m_pList);
  BindFieldEdits();
}

void CZRListPage::resizeEvent(QResizeEvent* event) {
  CZRPropertyPage::resizeEvent(event);
  if (IsInitialized()) RelayoutFields();
}

int CZRListPage::EditorFlags(int column) const {
  return m_pTable ? int(m_pTable->GetColumnType(column) & 0xFF) : 0;
}

void CZRListPage::Reload() {
  if (m_pTable) {
    ZRGenericHandlerContext context;
    m_pTable->Load(&context);
  }
  FillList();
}

void CZRListPage::FillList() {
  m_pList->DeleteAllRows();
  if (!m_pTable) return;
  ZRGenericHandlerContext context;
  std::vector<uint32_t> keys;
  for (int32_t i = 0; i < m_pTable->GetCount(&context); ++i) keys.push_back(m_pTable->GetKey(&context, i, true));
  m_pList->SetRowKeys(std::move(keys));
}

bool CZRListPage::ApplyChangeOnPage() {
  if (!IsPageModified()) return true;
  if (!m_pTable) {
    SetPageModified(false);
    return true;
  }
  ZRGenericHandlerContext context;
  if (!m_pTable->Save(&context)) {
    ShowWriteFailure(m_pTable->GetFilePath());
    return false;
  }
  SetPageModified(false);
  m_pTable->SignalProgramChange("ZRSmtpServer", __FILE__, __LINE__);
  m_pTable->SignalProgramChange("ZRPop3Server", __FILE__, __LINE__);
  Reload();
  return true;
}

void CZRListPage::InsertListRow(uint32_t key) {
  if (!m_pTable || !key) return;
  ZRGenericHandlerContext context;
  int32_t count = m_pTable->GetCount(&context);
  for (int32_t i = 0; i < count; ++i) {
    if (m_pTable->GetKey(&context, i, true) != key) continue;
    char cell[1024] = "";
    m_pTable->GetByKey(&context, key, 0, cell, sizeof cell, true);
    m_pList->InsertItem(i, ZRQ(cell), key);
    return;
  }
}

// --- in-place editing and sorting ------------------------------------------------------

void CZRListPage::OnListClick(CZRListCtrl* list, int, int column) {
  if (m_pTable) list->EditSelectedSubItem(column, EditorFlags(column));
}

int CZRListPage::OnListEndEdit(CZRListCtrl* list, int rowColumn, QWidget* editor) {
  if (!m_pTable) return 1;
  int row = rowColumn / 256;
  int column = rowColumn % 256;
  uint32_t key = list->GetItemData(row);
  auto* line = qobject_cast<QLineEdit*>(editor);
  if (!line || !list->IsEditModified()) return 1;
  std::string text = ZRU8(line->text()).substr(0, 1023);
  uint32_t type = m_pTable->GetColumnType(column);
  ZRGenericHandlerContext context;
  bool stored;
  if (type & ZRGenericHandler::kTypeDate)
    stored = m_pTable->SetTimeByKey(&context, key, column, ZRCnvDateToTimeT(text.c_str()), true);
  else if (type & ZRGenericHandler::kTypeDelta)
    stored = m_pTable->SetTimeByKey(&context, key, column, ZRCnvDeltaToTimeT(text.c_str()), true);
  else if (type & ZRGenericHandler::kTypeDayTime)
    stored = m_pTable->SetTimeByKey(&context, key, column, ZRCnvTimeToTimeT(text.c_str()), true);
  else
    stored = m_pTable->SetByKey(&context, key, column, text.c_str(), true);
  if (stored) SetPageModified(true);
  return 1;
}

void CZRListPage::OnListColumnClicked(CZRListCtrl*, int column) { OnSort(column); }

void CZRListPage::OnSort(int column) {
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
  std::vector<uint32_t> keys;
  for (int32_t i = 0; i < m_pTable->GetCount(&context); ++i) keys.push_back(m_pTable->GetKey(&context, i, true));
  m_pList->SetRowKeys(std::move(keys));
}

// --- commands ------------------------------------------------------------------------------

bool CZRListPage::OnCommand(int command) {
  switch (command) {
    case kCmdEditAtMenuPoint:
      OnEditCellAtPoint(m_MenuPoint);
      return true;
    case kCmdEditAtCursor:
      OnEditCellAtPoint(QCursor::pos());
      return true;
    case kCmdAddEmpty:
      OnAddEmptyRecord();
      return true;
    case kCmdAddThroughDialog:
      OnAddThroughDialog();
      return true;
    case kCmdEditThroughDialog:
      OnEditThroughDialog();
      return true;
    case kCmdDelete:
      OnDelete();
      return true;
    case kCmdSelectAll:
      m_pList->SelectAll();
      return true;
    case kCmdUnselectAll:
      m_pList->UnselectAll();
      return true;
    default:
      return CZRPropertyPage::OnCommand(command);
  }
}

void CZRListPage::OnEditCellAtPoint(const QPoint& globalPoint) {
  if (!m_pTable) return;
  QModelIndex index = m_pList->indexAt(m_pList->viewport()->mapFromGlobal(globalPoint));
  if (index.isValid()) m_pList->EditSubItem(index.row(), index.column(), EditorFlags(index.column()));
}

void CZRListPage::OnAddEmptyRecord() {
  if (!m_pTable) return;
  ZRGenericHandlerContext context;
  uint32_t key = m_pTable->Add(&context, "", true);
  if (!key) return;
  InsertListRow(key);
  SetPageModified(true);
}

void CZRListPage::OnAddThroughDialog() {
  if (!m_pTable || m_pTable->GetReadOnly()) return;
  CZRRecordDetail dialog(m_pTable, QStringLiteral("Add"), 0, this);
  if (dialog.DoModal() != 1) return;
  ZRGenericHandlerContext context;
  uint32_t key = m_pTable->Add(&context, dialog.GetFieldValue(0).c_str(), true);
  if (!key) return;
  for (int i = 1; i < m_pTable->GetMaxCols(); ++i)
    m_pTable->SetByKey(&context, key, i, dialog.GetFieldValue(i).c_str(), true);
  InsertListRow(key);
  SetPageModified(true);
}

void CZRListPage::OnEditThroughDialog() {
  if (!m_pTable || m_pTable->GetReadOnly()) return;
  int row = m_pList->GetFirstSelected();
  if (row < 0) return;
  uint32_t key = m_pList->GetItemData(row);
  CZRRecordDetail dialog(m_pTable, QStringLiteral("Edit"), key, this);
  if (dialog.DoModal() != 1) return;
  ZRGenericHandlerContext context;
  for (int i = 0; i < m_pTable->GetMaxCols(); ++i)
    m_pTable->SetByKey(&context, key, i, dialog.GetFieldValue(i).c_str(), true);
  SetPageModified(true);
}

QString CZRListPage::OnListToolTipText(const QPoint& point) const {
  if (!m_pTable) return QString();
  QModelIndex index = m_pList->indexAt(point);
  if (!index.isValid()) return QString();
  const char* help = m_pTable->GetColumnHelp(index.column());
  return help ? ZRQ(std::string(help).substr(0, 512)) : QString();
}

void CZRListPage::contextMenuEvent(QContextMenuEvent* event) {
  m_MenuPoint = event->globalPos();
  if (!rect().contains(mapFromGlobal(m_MenuPoint))) return;
  delete m_pMenu;
  m_pMenu = new CZRMenuOwnerDraw;
  if (!m_pMenu->LoadMenu(MenuId()) || !m_pMenu->SelectSubMenu(0)) return;
  if (CZRApplication* app = CZRApplication::Instance())
    m_pMenu->SetMenuItemBitmaps(kCmdDelete, CZRMenuOwnerDraw::kByCommand, &app->m_BmpDelete, &app->m_BmpDelete);
  int command = m_pMenu->TrackPopupMenu(CZRMenuOwnerDraw::kReturnCmd, m_MenuPoint.x(), m_MenuPoint.y(), this);
  if (command > 0) OnCommand(command);
}
