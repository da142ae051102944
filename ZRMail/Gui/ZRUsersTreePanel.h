// ZRUsersTreePanel: the users tree of the desktop programs as one panel,
// which the configuration tool's "Users Settings" page and the console's
// users view host: every mailbox with its POP3 logins, SMTP addresses and
// external accounts as one tree over the three user tables
// (ZRUsersTreeModel, ZRUsersTreeDelegate), edited only through the host's
// commands; the record dialog on a node's row; Reload; the "Actions" menu
// 172. Each program gives the tree's control number and the menu's command
// numbers (Commands), which differ between the two. A refused rename shows,
// once the editor has closed, the program's duplicate message for a
// mailbox, and for a login or an address (a table's key) why, naming it.
//
// The panel re-emits the model's `modified`. A host calls Release first in
// its destructor: closing its window would otherwise commit an edit still
// open into the model, whose signals would reach the half-destroyed host.
// GUI thread only.
#pragma once

#include <QModelIndex>
#include <QPoint>
#include <QWidget>

#include "ZRUsersTreeModel.h"

class CZRMenuOwnerDraw;
class CZRTreeCtrl;

class ZRUsersTreePanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMenu = 172;
  // The "Actions" menu's commands in the host program's numbering.
  struct Commands {
    int newMailbox, newRetriever, newSmtpAccount, newPop3User, editEntry, remove;
  };

  ZRUsersTreePanel(int treeId, const Commands& commands, QWidget* parent);
  ~ZRUsersTreePanel() override;

  CZRTreeCtrl* Tree() const { return m_pTree; }
  ZRUsersTreeModel* Model() const { return m_pModel; }
  QModelIndex Selected() const;
  // The kinds of node a delete takes with its branch.
  static bool Deletable(ZRUsersTreeModel::Kind kind);

  // Gives up an edit still open; the panel says nothing afterwards.
  void Release();
  // The application's node images (none without an application).
  void UseApplicationImages();
  // The record dialog on the selected node's row; true when the row was
  // changed (nothing on a read-only table or without a selection).
  bool EditThroughDialog();
  // Builds the tree from the tables (reload: from the files first). When
  // the tables live in the data server and a call to it failed meanwhile,
  // a box names the server and its error (the tree alone would just be
  // empty).
  void BuildTree(bool reload);
  // Drops the tree with what was not saved and builds it from the files.
  void ReloadTree();
  // The "Actions" menu at a global point, on the node there (which becomes
  // the current one), kept in `menu` while shown (the host's, deleted and
  // made anew); the command chosen, or 0.
  int TrackActionsMenu(const QPoint& point, CZRMenuOwnerDraw*& menu);

 Q_SIGNALS:
  void modified();

 private:
  Commands m_Commands;
  CZRTreeCtrl* m_pTree;
  ZRUsersTreeModel* m_pModel;
};
