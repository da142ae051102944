// CZRUsersView: the console's "User Settings" view (form 164): every
// mailbox with its POP3 logins, SMTP addresses and external accounts as
// one tree (control 1089) over the three user tables, the users tree panel
// the configuration tool's users page shares (ZRUsersTreePanel: standing
// accounts, random initial passwords, renames kept unique without
// case, deletes, password nodes behind "*****").
//
// Commands: 197 new mailbox, 199 new SMTP address, 200 new POP3 login, 198
// new retriever (the three on a mailbox node only), 201 and 220 edit the
// selected node's text in place, 137 delete a mailbox, login, address or
// retriever with its branch, 32828 the record dialog on the node's row,
// 165 Load (the three files read again, changes dropped), 168 Write (only
// while modified). The right button opens the "Actions" menu 172. A
// refused rename of a mailbox shows the console's duplicate message (105);
// of a login or an address, the table's key rule naming the key.
//
// Write saves the tables that changed and rebuilds the tree from the
// files, then asks whether to restart the services. When another program
// changed one of the files since it was loaded, nothing is written and the
// view asks for Load; a file that cannot be written is named once and the
// view stays modified. The first build (which may add standing accounts in
// memory) does not mark the view modified; leaving a modified view asks
// whether to save. GUI thread only.
#pragma once

#include <QModelIndex>

#include "CZRFormView.h"
#include "ZRUsersTreePanel.h"

class CZRUsersView : public CZRFormView {
  Q_OBJECT

 public:
  static constexpr int kForm = 164;
  static constexpr int kTreeId = 1089;
  static constexpr int kMenu = 172;
  enum ViewCommand {
    kCmdNewMailbox = 197,
    kCmdNewRetriever = 198,
    kCmdNewSmtpAccount = 199,
    kCmdNewPop3User = 200,
    kCmdEditEntry = 201,
    kCmdEditLabel = 220,
    kCmdDelete = 137,
    kCmdEditThroughDialog = 32828,
    kCmdSelectAll = 32831,
    kCmdUnselectAll = 32832,
  };

  explicit CZRUsersView(QWidget* parent = nullptr);
  ~CZRUsersView() override;

  CZRTreeCtrl* Tree() const { return m_pPanel->Tree(); }
  ZRUsersTreeModel* Model() const { return m_pPanel->Model(); }

  void OnUpdate() override;
  void SaveModificationsOnLeave() override;
  bool OnCommand(int command) override;
  CommandState GetCommandState(int command) const override;

  // Write (168): true when the tables were written.
  bool OnFileWrite();
  // Load (165).
  void OnLoad();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QModelIndex Selected() const { return m_pPanel->Selected(); }

  ZRUsersTreePanel* m_pPanel;
  bool m_bBuilding = false;
};
