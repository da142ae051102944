// The users tree page (see CZRPage0D.h).
#include "CZRPage0D.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "CZRButton.h"
#include "CZRTreeCtrl.h"
#include "ZRDataClient.h"
#include "ZRGuiText.h"
#include "ZRTableWrite.h"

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

constexpr ZRUsersTreePanel::Commands kMenuCommands = {
    CZRPage0D::kCmdNewMailbox,   CZRPage0D::kCmdNewRetriever, CZRPage0D::kCmdNewSmtpAccount,
    CZRPage0D::kCmdNewPop3User, CZRPage0D::kCmdEditEntry,    CZRPage0D::kCmdDelete,
};

}  // namespace

CZRPage0D::CZRPage0D() : CZRPropertyPage(kTemplate), m_pPanel(new ZRUsersTreePanel(kTreeId, kMenuCommands, this)) {
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(m_pPanel, 1);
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
  connect(m_pPanel, &ZRUsersTreePanel::modified, this, [this] { SetPageModified(true); });
}

CZRPage0D::~CZRPage0D() {
  // An edit still open when the page goes is given up, and nothing reaches
  // the half-destroyed page.
  m_pPanel->Release();
}

void CZRPage0D::LoadValuesOnPage() {
  SetupToolTips();
  for (const ButtonRow& row : kButtons) AddToolTip(ZRFindControl<QWidget>(this, row.id), row.tip);
  m_pPanel->UseApplicationImages();
  m_pPanel->BuildTree(false);
  MarkPageReady();
}

bool CZRPage0D::ApplyChangeOnPage() {
  if (!IsPageModified()) return true;
  SetPageModified(false);
  std::string failed;
  std::vector<std::string> notPutBack;
  bool changed = false, takenBack = false;
  uint64_t unanswered = ZRDataClient::ThreadBreaks();
  if (!Model()->Apply(failed, &changed, &takenBack, &notPutBack)) {
    if (takenBack) {
      // The tree shows what the data server holds: nothing left to write.
      ZRShowTogetherFailure(failed, notPutBack, true, false, QString(), this);
      return false;
    }
    SetPageModified(true);
    if (!changed) {
      ZRShowTogetherFailure(failed, notPutBack, false, ZRDataClient::ThreadBreaks() != unanswered,
                            QStringLiteral("on the Page"), this);
      return false;
    }
    // Another program saved one of the files since the tool loaded it.
    if (!ZRAskLoadChangedFile(failed, this)) return false;
    OnReload();
    SetPageModified(false);
    return true;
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

void CZRPage0D::OnNewMailbox() { Model()->NewMailbox(); }
void CZRPage0D::OnNewSmtpAccount() { Model()->NewSmtpAccount(Selected()); }
void CZRPage0D::OnNewPop3User() { Model()->NewPop3User(Selected()); }
void CZRPage0D::OnNewRetriever() { Model()->NewRetriever(Selected()); }

void CZRPage0D::OnEditLabel() {
  QModelIndex node = Selected();
  if (!node.isValid()) return;
  // Only a rename that changes something marks the page (the model says
  // so): an edit given up leaves Apply as it was.
  Tree()->edit(node);
}

void CZRPage0D::OnDeleteNode() { Model()->DeleteNode(Selected()); }

void CZRPage0D::OnEditThroughDialog() {
  if (m_pPanel->EditThroughDialog()) SetPageModified(true);
}

void CZRPage0D::OnReload() { m_pPanel->ReloadTree(); }

void CZRPage0D::contextMenuEvent(QContextMenuEvent* event) {
  QPoint point = event->globalPos();
  if (!rect().contains(mapFromGlobal(point))) return;
  int command = m_pPanel->TrackActionsMenu(point, m_pMenu);
  if (command > 0) OnCommand(command);
}
