// CZRPage0D: the "Users Settings" tab (template 165): every mailbox with its
// POP3 logins, SMTP addresses and external accounts as one tree (1092) over
// the three user tables (the users tree panel the console's users view
// shares, ZRUsersTreePanel), with Reload (1002), "New
// Mailbox" (1094), "New Smtp Account" (1095), "New Pop3 Account" (1096),
// "New Pop3 Retriever" (1097), "Edit" (1098) and "Delete" (1099), the
// "Actions" menu 172 on the right button and the sheet's accelerators
// (Shift+Insert, Ctrl+Shift+S/P/R, F2, Shift+F2, Shift+Delete, Ctrl+E).
//
// The page edits the tables in memory: a rename or a field is typed in
// place on the node (a password node edits the real password behind '*'),
// the record dialog edits a whole row (Ctrl+E), Reload drops what was not
// saved and reads the files again. Apply writes the tables that changed
// and rebuilds the tree from them; a file that cannot be written is named
// in one box and the page stays modified. A refused rename shows the
// program's duplicate message (154, 155 or 156).
//
// GUI thread only.
#pragma once

#include "CZRPropertyPage.h"
#include "ZRUsersTreePanel.h"

class CZRPage0D : public CZRPropertyPage {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 165;
  static constexpr int kTreeId = 1092;
  static constexpr int kMenu = 172;
  enum Command {
    kCmdEditEntry = 174,
    kCmdNewMailbox = 175,
    kCmdNewRetriever = 176,
    kCmdNewSmtpAccount = 177,
    kCmdNewPop3User = 178,
    kCmdDelete = 200,
    kCmdEditThroughDialog = 32776,
    kCmdEditLabel = 32787,
  };

  CZRPage0D();
  ~CZRPage0D() override;

  void LoadValuesOnPage() override;
  bool ApplyChangeOnPage() override;
  bool OnCommand(int command) override;

  CZRTreeCtrl* Tree() const { return m_pPanel->Tree(); }
  ZRUsersTreeModel* Model() const { return m_pPanel->Model(); }

  void OnNewMailbox();
  void OnNewSmtpAccount();
  void OnNewPop3User();
  void OnNewRetriever();
  void OnEditLabel();
  void OnDeleteNode();
  void OnEditThroughDialog();
  void OnReload();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QModelIndex Selected() const { return m_pPanel->Selected(); }

  ZRUsersTreePanel* m_pPanel;
};
