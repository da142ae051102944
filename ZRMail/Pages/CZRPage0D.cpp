// The users tree page (see CZRPage0D.h).
#include "CZRPage0D.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "CZRApplication.h"
#include "CZRButton.h"
#include "CZRMenuOwnerDraw.h"
#include "CZRMessageBox.h"
#include "CZRRecordDetail.h"
#include "CZRTreeCtrl.h"
#include "ZRGenericHandler.h"
#include "ZRGuiText.h"
#include "ZRProgramProfile.h"
#include "ZRUsersTreeDelegate.h"
#include "ZRUsersTreeModel.h"

namespace {

// The buttons: id, caption, tooltip string, command.
struct ButtonRow {
  int id;
  const char* caption;
  int tip;
  int command;
};

constexpr ButtonRow kButtons[] = {
    {1002, "Reload", 210, 0},
    {1094, "New Mailbox", 232, CZRPage0D::kCmdNewMailbox},
    {1095, "New Smtp Account", 233, CZRPage0D::kCmdNewSmtpAccount},
    {1096, "New Pop3 Account", 234, CZRPage0D::kCmdNewPop3User},
    {1097, "New Pop3 Retriever", 235, CZRPage0D::kCmdNewRetriever},
    {1098, "Edit", 236, CZRPage0D::kCmdEditEntry},
    {1099, "Delete", 237, CZRPage0D::kCmdDelete},
};

const ZRProgramProfile& Profile() {
  CZRApplication* app = CZRApplication::Instance();
  return app ? app->Profile() : ZRProfileForIdentity();
}

}  // namespace

CZRPage0D::CZRPage0D() : CZRPropertyPage(kTemplate) {
  auto* layout = new QHBoxLayout(this);
  m_pTree = new CZRTreeCtrl(this);
  ZRSetControlId(m_pTree, kTreeId);
  m_pModel = new ZRUsersTreeModel(Profile(), this);
  m_pTree->setModel(m_pModel);
  m_pTree->setItemDelegate(new ZRUsersTreeDelegate(m_pTree));
  m_pTree->setHeaderHidden(true);
  m_pTree->setRootIsDecorated(true);
  m_pTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_pTree->setContextMenuPolicy(Qt::NoContextMenu);  // the page's own menu
  layout->addWidget(m_pTree, 1);
  auto* buttons = new QVBoxLayout;
  for (const ButtonRow& row : kButtons) {
    auto* button = new CZRButton(QString::fromUtf8(row.caption), this);
    ZRSetControlId(button, row.id);
    int command = row.command;
    connect(button, &QPushButton::clicked, this, [this, command] {
      if (command)
        OnCommand(command);
      else
        OnReload();
    });
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(m_pModel, &ZRUsersTreeModel::modified, this, [this] { SetPageModified(true); });
  // After the editor closed: the box of a refused rename.
  connect(
      m_pModel, &ZRUsersTreeModel::refused, this,
      [this](int message) { CZRMessageBox(message, CZRMessageBox::kOk, CZRMessageBox::kIdOk, this).DoModal(); },
      Qt::QueuedConnection);
}

CZRPage0D::~CZRPage0D() {
  // An edit still open when the page goes is given up, and nothing reaches
  // the half-destroyed page.
  m_pModel->disconnect(this);
  m_pTree->reset();
}

void CZRPage0D::LoadValuesOnPage() {
  SetupToolTips();
  for (const ButtonRow& row : kButtons) AddToolTip(ZRFindControl<QWidget>(this, row.id), row.tip);
  if (CZRApplication* app = CZRApplication::Instance()) {
    m_pModel->SetImages(app->m_ImageList);
    m_pTree->setIconSize(QSize(16, 16));
  }
  m_pModel->RefreshTree(false);
  MarkPageReady();
}

bool CZRPage0D::ApplyChangeOnPage() {
  if (!IsPageModified()) return true;
  SetPageModified(false);
  std::string failed;
  if (!m_pModel->Apply(failed)) {
    SetPageModified(true);
    ShowWriteFailure(failed);
    return false;
  }
  // Rows the rebuild adds again are the saved ones.
  SetPageModified(false);
  return true;
}

bool CZRPage0D::OnCommand(int command) {
  switch (command) {
    case kCmdNewMailbox:
      OnNewMailbox();
      return true;
    case kCmdNewSmtpAccount:
      OnNewSmtpAccount();
      return true;
    case kCmdNewPop3User:
      OnNewPop3User();
      return true;
    case kCmdNewRetriever:
      OnNewRetriever();
      return true;
    case kCmdEditEntry:
    case kCmdEditLabel:
      OnEditLabel();
      return true;
    case kCmdDelete:
      OnDeleteNode();
      return true;
    case kCmdEditThroughDialog:
      OnEditThroughDialog();
      return true;
    case 32775:  // Ctrl+N: nothing on this page
      return true;
    default:
      return CZRPropertyPage::OnCommand(command);
  }
}

QModelIndex CZRPage0D::Selected() const { return m_pTree->currentIndex(); }

void CZRPage0D::OnNewMailbox() { m_pModel->NewMailbox(); }
void CZRPage0D::OnNewSmtpAccount() { m_pModel->NewSmtpAccount(Selected()); }
void CZRPage0D::OnNewPop3User() { m_pModel->NewPop3User(Selected()); }
void CZRPage0D::OnNewRetriever() { m_pModel->NewRetriever(Selected()); }

void CZRPage0D::OnEditLabel() {
  QModelIndex node = Selected();
  if (!node.isValid()) return;
  SetPageModified(true);
  m_pTree->edit(node);
}

void CZRPage0D::OnDeleteNode() { m_pModel->DeleteNode(Selected()); }

void CZRPage0D::OnEditThroughDialog() {
  QModelIndex node = Selected();
  if (!node.isValid()) return;
  ZRGenericHandler& table = ZRUsersTreeModel::TableObject(ZRUsersTreeModel::TableOf(ZRUsersTreeModel::KindOf(node)));
  if (table.GetReadOnly()) return;
  uint32_t key = ZRUsersTreeModel::KeyOf(node);
  CZRRecordDetail dialog(&table, QStringLiteral("Edit"), key, this);
  if (dialog.DoModal() != CZRMessageBox::kIdOk) return;
  ZRGenericHandlerContext context;
  for (int32_t column = 0; column < table.GetMaxCols(); ++column)
    table.SetByKey(&context, key, column, dialog.GetFieldValue(column).c_str(), true);
  SetPageModified(true);
  m_pTree->viewport()->update();
}

void CZRPage0D::OnReload() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  m_pModel->DeleteAllNodes();
  QApplication::restoreOverrideCursor();
  m_pModel->RefreshTree(true);
}

void CZRPage0D::contextMenuEvent(QContextMenuEvent* event) {
  QPoint point = event->globalPos();
  if (!rect().contains(mapFromGlobal(point))) return;
  delete m_pMenu;
  m_pMenu = new CZRMenuOwnerDraw;
  if (!m_pMenu->LoadMenu(kMenu) || !m_pMenu->SelectSubMenu(0)) return;
  if (CZRApplication* app = CZRApplication::Instance()) {
    m_pMenu->SetMenuItemBitmaps(kCmdNewMailbox, CZRMenuOwnerDraw::kByCommand, &app->m_BmpCreate, &app->m_BmpCreate);
    m_pMenu->SetMenuItemBitmaps(kCmdEditEntry, CZRMenuOwnerDraw::kByCommand, &app->m_BmpEdit, &app->m_BmpEdit);
    m_pMenu->SetMenuItemBitmaps(kCmdDelete, CZRMenuOwnerDraw::kByCommand, &app->m_BmpDelete, &app->m_BmpDelete);
  }
  for (int item : {kCmdEditEntry, kCmdDelete, kCmdNewRetriever, kCmdNewPop3User, kCmdNewSmtpAccount})
    m_pMenu->EnableMenuItem(item, CZRMenuOwnerDraw::kGrayed);
  QModelIndex node = m_pTree->indexAt(m_pTree->viewport()->mapFromGlobal(point));
  if (node.isValid()) {
    m_pTree->setCurrentIndex(node);
    m_pMenu->EnableMenuItem(kCmdEditEntry, 0);
    ZRUsersTreeModel::Kind kind = ZRUsersTreeModel::KindOf(node);
    if (kind == ZRUsersTreeModel::kMailbox || kind == ZRUsersTreeModel::kPop3User ||
        kind == ZRUsersTreeModel::kSmtpAddress || kind == ZRUsersTreeModel::kRetrHost)
      m_pMenu->EnableMenuItem(kCmdDelete, 0);
    if (kind == ZRUsersTreeModel::kMailbox) {
      for (int item : {kCmdNewRetriever, kCmdNewPop3User, kCmdNewSmtpAccount}) m_pMenu->EnableMenuItem(item, 0);
    }
  }
  int command = m_pMenu->TrackPopupMenu(CZRMenuOwnerDraw::kReturnCmd, point.x(), point.y(), this);
  if (command > 0) OnCommand(command);
}
