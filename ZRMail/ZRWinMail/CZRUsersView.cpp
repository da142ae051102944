// The console's users view (see CZRUsersView.h).
#include "CZRUsersView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QVBoxLayout>

#include "CZRApplication.h"
#include "CZRMenuOwnerDraw.h"
#include "CZRMessageBox.h"
#include "CZRRecordDetail.h"
#include "CZRTreeCtrl.h"
#include "CZRWinMailApp.h"
#include "ZRGenericHandler.h"
#include "ZRGuiText.h"
#include "ZRProgramProfile.h"
#include "ZRTableWrite.h"
#include "ZRUsersTreeDelegate.h"
#include "ZRUsersTreeModel.h"

namespace {

const ZRProgramProfile& Profile() {
  CZRApplication* app = CZRApplication::Instance();
  return app ? app->Profile() : ZRProfileForIdentity();
}

bool Deletable(ZRUsersTreeModel::Kind kind) {
  return kind == ZRUsersTreeModel::kMailbox || kind == ZRUsersTreeModel::kPop3User ||
         kind == ZRUsersTreeModel::kSmtpAddress || kind == ZRUsersTreeModel::kRetrHost;
}

}  // namespace

CZRUsersView::CZRUsersView(QWidget* parent) : CZRFormView(kForm, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  m_pTree = new CZRTreeCtrl(this);
  ZRSetControlId(m_pTree, kTreeId);
  m_pModel = new ZRUsersTreeModel(Profile(), this);
  m_pTree->setModel(m_pModel);
  m_pTree->setItemDelegate(new ZRUsersTreeDelegate(m_pTree));
  m_pTree->setHeaderHidden(true);
  m_pTree->setRootIsDecorated(true);
  m_pTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_pTree->setContextMenuPolicy(Qt::NoContextMenu);  // the view's own menu
  layout->addWidget(m_pTree);
  connect(m_pModel, &ZRUsersTreeModel::modified, this, [this] {
    if (!m_bBuilding) SetModified(true);
  });
  // After the editor closed: the box of a refused rename.
  connect(
      m_pModel, &ZRUsersTreeModel::refused, this,
      [this](int message) { CZRMessageBox(message, CZRMessageBox::kOk, CZRMessageBox::kIdOk, this).DoModal(); },
      Qt::QueuedConnection);
  connect(m_pTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
    // The node's tooltip starts again.
    m_ToolTip.Activate(false);
    m_ToolTip.Activate(true);
  });
}

CZRUsersView::~CZRUsersView() {
  // An edit still open when the view goes is given up, and nothing reaches
  // the half-destroyed view.
  m_pModel->disconnect(this);
  m_pTree->reset();
}

void CZRUsersView::OnUpdate() {
  if (!IsInitialised()) {
    SetupToolTips();
    if (CZRApplication* app = CZRApplication::Instance()) {
      m_pModel->SetImages(app->m_ImageList);
      m_pTree->setIconSize(QSize(16, 16));
    }
    // Standing accounts the build adds are not the person's changes.
    m_bBuilding = true;
    m_pModel->RefreshTree(false);
    m_bBuilding = false;
    SetInitialised(true);
  }
  SetViewTitle(QStringLiteral("User Settings"));
}

QModelIndex CZRUsersView::Selected() const { return m_pTree->currentIndex(); }

CZRFormView::CommandState CZRUsersView::GetCommandState(int command) const {
  auto state = [](bool enabled) { return enabled ? CommandState::Enabled : CommandState::Disabled; };
  QModelIndex node = Selected();
  ZRUsersTreeModel::Kind kind = node.isValid() ? ZRUsersTreeModel::KindOf(node) : ZRUsersTreeModel::Kind(0);
  switch (command) {
    case kCmdDelete:
      return state(node.isValid() && Deletable(kind));
    case kCmdNewRetriever:
    case kCmdNewSmtpAccount:
    case kCmdNewPop3User:
      return state(node.isValid() && kind == ZRUsersTreeModel::kMailbox);
    case kCmdEditEntry:
    case kCmdEditLabel:
    case kCmdEditThroughDialog:
      return state(node.isValid());
    case kCmdNewMailbox:
    case kCmdLoad:
      return CommandState::Enabled;
    case kCmdWrite:
      return state(IsModified());
    case kCmdSelectAll:
    case kCmdUnselectAll:
      return CommandState::Disabled;
    default:
      return CZRFormView::GetCommandState(command);
  }
}

bool CZRUsersView::OnCommand(int command) {
  // A command reached by its accelerator where it is disabled does nothing.
  if (GetCommandState(command) == CommandState::Disabled) {
    switch (command) {
      case kCmdDelete:
      case kCmdNewRetriever:
      case kCmdNewSmtpAccount:
      case kCmdNewPop3User:
      case kCmdEditEntry:
      case kCmdEditLabel:
      case kCmdEditThroughDialog:
      case kCmdWrite:
      case kCmdSelectAll:
      case kCmdUnselectAll:
        return true;
      default:
        break;
    }
  }
  switch (command) {
    case kCmdNewMailbox:
      m_pModel->NewMailbox();
      return true;
    case kCmdNewSmtpAccount:
      m_pModel->NewSmtpAccount(Selected());
      return true;
    case kCmdNewPop3User:
      m_pModel->NewPop3User(Selected());
      return true;
    case kCmdNewRetriever:
      m_pModel->NewRetriever(Selected());
      return true;
    case kCmdEditEntry:
    case kCmdEditLabel:
      // Opening the editor changes nothing yet.
      m_pTree->edit(Selected());
      return true;
    case kCmdDelete:
      m_pModel->DeleteNode(Selected());
      return true;
    case kCmdEditThroughDialog:
      OnEditThroughDialog();
      return true;
    case kCmdLoad:
      OnLoad();
      return true;
    case kCmdWrite:
      OnFileWrite();
      return true;
    default:
      return CZRFormView::OnCommand(command);
  }
}

void CZRUsersView::OnEditThroughDialog() {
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
  SetModified(true);
  m_pTree->viewport()->update();
}

void CZRUsersView::OnLoad() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  m_pModel->DeleteAllNodes();
  QApplication::restoreOverrideCursor();
  m_bBuilding = true;
  m_pModel->RefreshTree(true);
  m_bBuilding = false;
  SetModified(false);
}

bool CZRUsersView::OnFileWrite() {
  if (!IsModified()) return true;
  SetModified(false);
  std::string failed;
  bool changed = false;
  m_bBuilding = true;  // the rebuild from the files written
  bool written = m_pModel->Apply(failed, &changed);
  m_bBuilding = false;
  if (!written) {
    SetModified(true);
    if (!changed) {
      ShowWriteFailure(failed);
      return false;
    }
    // Another program saved one of the files since the console loaded it.
    if (ZRAskLoadChangedFile(failed, this)) OnLoad();
    return false;
  }
  SetModified(false);
  if (CZRWinMailApp* app = CZRWinMailApp::Instance()) app->AskRestartServices();
  SetModified(false);
  return true;
}

void CZRUsersView::SaveModificationsOnLeave() {
  AskSaveOnLeave([this] { OnFileWrite(); });
}

void CZRUsersView::contextMenuEvent(QContextMenuEvent* event) {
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
    if (Deletable(kind)) m_pMenu->EnableMenuItem(kCmdDelete, 0);
    if (kind == ZRUsersTreeModel::kMailbox)
      for (int item : {kCmdNewRetriever, kCmdNewPop3User, kCmdNewSmtpAccount}) m_pMenu->EnableMenuItem(item, 0);
  }
  int command = m_pMenu->TrackPopupMenu(CZRMenuOwnerDraw::kReturnCmd, point.x(), point.y(), this);
  if (command > 0) OnCommand(command);
}
