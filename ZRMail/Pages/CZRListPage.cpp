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
#include "ZRCOMClient.h"
#include "ZRGenericHandler.h"
#include "ZRGuiText.h"
#include "ZRTableListEditor.h"
#include "ZRTableWrite.h"

CZRListPage::CZRListPage(int templateId, ZRGenericHandler* table, const ControlIds& ids, QWidget* parent)
    : CZRPropertyPage(templateId, parent), m_pTable(table), m_Editor(nullptr, table) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  m_pList = new CZRListCtrl(this);
  ZRSetControlId(m_pList, ids.list);
  m_pList->SetListParent(this);
  m_Editor = ZRTableListEditor(m_pList, m_pTable);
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

int CZRListPage::EditorFlags(int column) const { return m_Editor.EditorFlags(column); }

void CZRListPage::Reload() {
  uint64_t before = ZRCOMClient::LastFailure().count;
  m_Editor.Reload();
  // A table the data server would not give: the page says why.
  if (m_pTable)
    ZRTableListEditor::SayDataServerFailure(before, QStringLiteral("The Table \"%1\"").arg(ZRQ(m_pTable->GetName())), this);
}

void CZRListPage::FillList() { m_Editor.Fill(); }

bool CZRListPage::ApplyChangeOnPage() {
  if (!IsPageModified()) return true;
  if (!m_pTable) {
    SetPageModified(false);
    return true;
  }
  switch (ZRWriteEditedTable(*m_pTable, QStringLiteral("on the Page"), this)) {
    case ZRTableWriteResult::Written:
      SetPageModified(false);
      Reload();
      return true;
    case ZRTableWriteResult::Reloaded:
      // The person took the other program's file instead of the changes.
      SetPageModified(false);
      FillList();
      return true;
    case ZRTableWriteResult::TakenBack:
      // Nothing of the page's changes is left to write: the list shows
      // the table as the data server holds it, as the box said.
      SetPageModified(false);
      FillList();
      return false;
    case ZRTableWriteResult::Kept:
    case ZRTableWriteResult::Failed:
      break;
  }
  return false;
}

void CZRListPage::InsertListRow(uint32_t key) { m_Editor.InsertListRow(key); }

// --- in-place editing and sorting ------------------------------------------------------

void CZRListPage::OnListClick(CZRListCtrl* list, int, int column) {
  if (m_pTable) list->EditSelectedSubItem(column, EditorFlags(column));
}

int CZRListPage::OnListEndEdit(CZRListCtrl*, int rowColumn, QWidget* editor) {
  if (m_Editor.StoreEdit(rowColumn, editor)) SetPageModified(true);
  return 1;
}

void CZRListPage::OnListColumnClicked(CZRListCtrl*, int column) { OnSort(column); }

void CZRListPage::OnSort(int column) { m_Editor.Sort(column); }

// --- commands ------------------------------------------------------------------------------

bool CZRListPage::OnCommand(int command) {
  switch (command) {
    case kCmdEditAtMenuPoint:
      OnEditCellAtPoint(m_MenuPoint);
      return true;
    case kCmdEditAtCursor:
      // F2 is a key: it edits where the keyboard stands, not under the mouse.
      m_Editor.EditCurrentCell();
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

void CZRListPage::OnEditCellAtPoint(const QPoint& globalPoint) { m_Editor.EditCellAt(globalPoint); }

void CZRListPage::OnAddEmptyRecord() {
  if (m_Editor.AddEmpty()) SetPageModified(true);
}

void CZRListPage::OnAddThroughDialog() {
  if (!m_pTable || m_pTable->GetReadOnly()) return;
  if (m_Editor.AddThroughDialog(this)) SetPageModified(true);
}

void CZRListPage::OnEditThroughDialog() {
  if (!m_pTable || m_pTable->GetReadOnly()) return;
  if (m_Editor.EditThroughDialog(this)) SetPageModified(true);
}

QString CZRListPage::OnListToolTipText(const QPoint& point) const { return m_Editor.ToolTipText(point); }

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
