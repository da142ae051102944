// The users tree panel (see ZRUsersTreePanel.h).
#include "ZRUsersTreePanel.h"

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

#include "CZRApplication.h"
#include "CZRMenuOwnerDraw.h"
#include "CZRMessageBox.h"
#include "CZRRecordDetail.h"
#include "CZRTreeCtrl.h"
#include "ZRCOMClient.h"
#include "ZRGenericHandler.h"
#include "ZRTableListEditor.h"
#include "ZRGuiText.h"
#include "ZRProgramProfile.h"
#include "ZRUsersTreeDelegate.h"

namespace {

const ZRProgramProfile& Profile() {
  CZRApplication* app = CZRApplication::Instance();
  return app ? app->Profile() : ZRProfileForIdentity();
}

}  // namespace

ZRUsersTreePanel::ZRUsersTreePanel(int treeId, const Commands& commands, QWidget* parent)
    : QWidget(parent), m_Commands(commands) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_pTree = new CZRTreeCtrl(this);
  ZRSetControlId(m_pTree, treeId);
  m_pModel = new ZRUsersTreeModel(Profile(), this);
  m_pTree->setModel(m_pModel);
  m_pTree->setItemDelegate(new ZRUsersTreeDelegate(m_pTree));
  m_pTree->setHeaderHidden(true);
  m_pTree->setRootIsDecorated(true);
  m_pTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_pTree->setContextMenuPolicy(Qt::NoContextMenu);  // the host's own menu
  layout->addWidget(m_pTree);
  connect(m_pModel, &ZRUsersTreeModel::modified, this, &ZRUsersTreePanel::modified);
  // After the editor closed: the box of a refused rename.
  connect(
      m_pModel, &ZRUsersTreeModel::refused, this,
      [this](const QString& name, const QString& table) {
        // Named as the tables' own refusal names a key.
        CZRMessageBox::Error(QStringLiteral("'%1' already exists in %2: the name was not changed").arg(name, table), this);
      },
      Qt::QueuedConnection);
  connect(
      m_pModel, &ZRUsersTreeModel::refusedKey, this,
      [this](const QString& text) { CZRMessageBox::Error(text, this); },
      Qt::QueuedConnection);
}

ZRUsersTreePanel::~ZRUsersTreePanel() { Release(); }

void ZRUsersTreePanel::Release() {
  m_pModel->disconnect(this);
  m_pTree->reset();
}

QModelIndex ZRUsersTreePanel::Selected() const { return m_pTree->currentIndex(); }

bool ZRUsersTreePanel::Deletable(ZRUsersTreeModel::Kind kind) {
  return kind == ZRUsersTreeModel::kMailbox || kind == ZRUsersTreeModel::kPop3User ||
         kind == ZRUsersTreeModel::kSmtpAddress || kind == ZRUsersTreeModel::kRetrHost;
}

void ZRUsersTreePanel::UseApplicationImages() {
  if (CZRApplication* app = CZRApplication::Instance()) {
    m_pModel->SetImages(app->m_ImageList);
    m_pTree->setIconSize(QSize(16, 16));
  }
}

bool ZRUsersTreePanel::EditThroughDialog() {
  QModelIndex node = Selected();
  if (!node.isValid()) return false;
  ZRGenericHandler& table = ZRUsersTreeModel::TableObject(ZRUsersTreeModel::TableOf(ZRUsersTreeModel::KindOf(node)));
  if (table.GetReadOnly()) return false;
  uint32_t key = ZRUsersTreeModel::KeyOf(node);
  CZRRecordDetail dialog(&table, QStringLiteral("Edit"), key, this);
  if (dialog.DoModal() != CZRMessageBox::kIdOk) return false;
  // A login or address another account holds is refused, and then nothing
  // of the record is written.
  if (!ZRTableListEditor::StoreRecord(table, key, dialog, this)) return false;
  m_pTree->viewport()->update();
  return true;
}

void ZRUsersTreePanel::ReloadTree() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  m_pModel->DeleteAllNodes();
  QApplication::restoreOverrideCursor();
  BuildTree(true);
}

void ZRUsersTreePanel::BuildTree(bool reload) {
  uint64_t before = ZRCOMClient::LastFailure().count;
  m_pModel->RefreshTree(reload);
  // The tables live in the data server: an empty tree would say nothing.
  ZRTableListEditor::SayDataServerFailure(before, QStringLiteral("The Users"), this);
}

int ZRUsersTreePanel::TrackActionsMenu(const QPoint& point, CZRMenuOwnerDraw*& menu) {
  delete menu;
  menu = new CZRMenuOwnerDraw;
  if (!menu->LoadMenu(kMenu) || !menu->SelectSubMenu(0)) return 0;
  const Commands& c = m_Commands;
  if (CZRApplication* app = CZRApplication::Instance()) {
    menu->SetMenuItemBitmaps(c.newMailbox, CZRMenuOwnerDraw::kByCommand, &app->m_BmpCreate, &app->m_BmpCreate);
    menu->SetMenuItemBitmaps(c.editEntry, CZRMenuOwnerDraw::kByCommand, &app->m_BmpEdit, &app->m_BmpEdit);
    menu->SetMenuItemBitmaps(c.remove, CZRMenuOwnerDraw::kByCommand, &app->m_BmpDelete, &app->m_BmpDelete);
  }
  for (int item : {c.editEntry, c.remove, c.newRetriever, c.newPop3User, c.newSmtpAccount})
    menu->EnableMenuItem(item, CZRMenuOwnerDraw::kGrayed);
  QModelIndex node = m_pTree->indexAt(m_pTree->viewport()->mapFromGlobal(point));
  if (node.isValid()) {
    m_pTree->setCurrentIndex(node);
    menu->EnableMenuItem(c.editEntry, 0);
    ZRUsersTreeModel::Kind kind = ZRUsersTreeModel::KindOf(node);
    if (Deletable(kind)) menu->EnableMenuItem(c.remove, 0);
    if (kind == ZRUsersTreeModel::kMailbox)
      for (int item : {c.newRetriever, c.newPop3User, c.newSmtpAccount}) menu->EnableMenuItem(item, 0);
  }
  return menu->TrackPopupMenu(CZRMenuOwnerDraw::kReturnCmd, point.x(), point.y(), this);
}
