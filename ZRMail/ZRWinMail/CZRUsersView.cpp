// The console's users view (see CZRUsersView.h).
#include "CZRUsersView.h"

#include <QContextMenuEvent>
#include <QVBoxLayout>

#include "CZRTreeCtrl.h"
#include "CZRWinMailApp.h"
#include "ZRDataClient.h"
#include "ZRTableWrite.h"

namespace {

constexpr ZRUsersTreePanel::Commands kMenuCommands = {
    CZRUsersView::kCmdNewMailbox,   CZRUsersView::kCmdNewRetriever, CZRUsersView::kCmdNewSmtpAccount,
    CZRUsersView::kCmdNewPop3User, CZRUsersView::kCmdEditEntry,    CZRUsersView::kCmdDelete,
};

}  // namespace

CZRUsersView::CZRUsersView(QWidget* parent)
    : CZRFormView(kForm, parent), m_pPanel(new ZRUsersTreePanel(kTreeId, kMenuCommands, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_pPanel);
  connect(m_pPanel, &ZRUsersTreePanel::modified, this, [this] {
    if (!m_bBuilding) SetModified(true);
  });
  connect(Tree()->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
    // The node's tooltip starts again.
    m_ToolTip.Activate(false);
    m_ToolTip.Activate(true);
  });
}

CZRUsersView::~CZRUsersView() {
  // An edit still open when the view goes is given up, and nothing reaches
  // the half-destroyed view.
  m_pPanel->Release();
}

void CZRUsersView::OnUpdate() {
  if (!IsInitialised()) {
    SetupToolTips();
    m_pPanel->UseApplicationImages();
    // Standing accounts the build adds are not the person's changes.
    m_bBuilding = true;
    m_pPanel->BuildTree(false);
    m_bBuilding = false;
    SetInitialised(true);
  }
  SetViewTitle(QStringLiteral("User Settings"));
}

CZRFormView::CommandState CZRUsersView::GetCommandState(int command) const {
  auto state = [](bool enabled) { return enabled ? CommandState::Enabled : CommandState::Disabled; };
  QModelIndex node = Selected();
  ZRUsersTreeModel::Kind kind = node.isValid() ? ZRUsersTreeModel::KindOf(node) : ZRUsersTreeModel::Kind(0);
  switch (command) {
    case kCmdDelete:
      return state(node.isValid() && ZRUsersTreePanel::Deletable(kind));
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
      Model()->NewMailbox();
      return true;
    case kCmdNewSmtpAccount:
      Model()->NewSmtpAccount(Selected());
      return true;
    case kCmdNewPop3User:
      Model()->NewPop3User(Selected());
      return true;
    case kCmdNewRetriever:
      Model()->NewRetriever(Selected());
      return true;
    case kCmdEditEntry:
    case kCmdEditLabel:
      // Opening the editor changes nothing yet.
      Tree()->edit(Selected());
      return true;
    case kCmdDelete:
      Model()->DeleteNode(Selected());
      return true;
    case kCmdEditThroughDialog:
      if (m_pPanel->EditThroughDialog()) SetModified(true);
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

void CZRUsersView::OnLoad() {
  m_bBuilding = true;
  m_pPanel->ReloadTree();
  m_bBuilding = false;
  SetModified(false);
}

bool CZRUsersView::OnFileWrite() {
  if (!IsModified()) return true;
  SetModified(false);
  std::string failed;
  std::vector<std::string> notPutBack;
  bool changed = false, takenBack = false;
  m_bBuilding = true;  // the rebuild from the files written
  ZRServiceFiles before = ZRServiceFiles::Take();
  uint64_t unanswered = ZRDataClient::ThreadBreaks();
  bool written = Model()->Apply(failed, &changed, &takenBack, &notPutBack);
  m_bBuilding = false;
  if (!written && takenBack) {
    // The tree shows what the data server holds: nothing left to write.
    ZRShowTogetherFailure(failed, notPutBack, true, false, QString(), this);
    return false;
  }
  if (!written) {
    SetModified(true);
    if (!changed) {
      ZRShowTogetherFailure(failed, notPutBack, false, ZRDataClient::ThreadBreaks() != unanswered,
                            QStringLiteral("in the View"), this);
      return false;
    }
    // Another program saved one of the files since the console loaded it.
    if (ZRAskLoadChangedFile(failed, this)) OnLoad();
    return false;
  }
  SetModified(false);
  if (CZRWinMailApp* app = CZRWinMailApp::Instance()) app->AskRestartServices(before);
  SetModified(false);
  return true;
}

void CZRUsersView::SaveModificationsOnLeave() {
  AskSaveOnLeave([this] { OnFileWrite(); });
}

void CZRUsersView::contextMenuEvent(QContextMenuEvent* event) {
  QPoint point = event->globalPos();
  if (!rect().contains(mapFromGlobal(point))) return;
  int command = m_pPanel->TrackActionsMenu(point, m_pMenu);
  if (command > 0) OnCommand(command);
}
