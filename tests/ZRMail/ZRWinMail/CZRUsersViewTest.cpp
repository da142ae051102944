// The console's users view over a fixture of the three table files: the
// modified flag through the first build, Load and Write, Write never over
// a file another program changed, the console's duplicate messages and
// node images, the commands each node allows. (The tree's own rules are
// the model's tests.)
#include <gtest/gtest.h>

#include <QApplication>

#include "CZRMessageBox.h"
#include "CZRTreeCtrl.h"
#include "CZRUsersView.h"
#include "ZRGuiFakes.h"
#include "ZRLocalUsersPop3.h"
#include "ZRTableRegistry.h"
#include "ZRUserTablesOnFiles.h"
#include "ZRUsersTreeModel.h"
#include "ZRWinMailTestSupport.h"

namespace {

using Kind = ZRUsersTreeModel::Kind;

class UsersView : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::test::WinMailApp().m_iApplyRestartServices = 0;
    m_Tables.Use(m_Folder, {"pop.x.org", "110", "ext", "secret", "orders", "0", "1", "5"});
    m_View = std::make_unique<CZRUsersView>();
    m_View->show();
    m_View->OnUpdate();
  }

  void TearDown() override {
    m_View.reset();
    zr::test::WinMailApp().m_iApplyRestartServices = 0;
    m_Tables.Restore();
  }

  ZRUsersTreeModel* Model() { return m_View->Model(); }
  // The first node of a kind below parent, depth first.
  QModelIndex Find(Kind kind, const QModelIndex& parent = QModelIndex()) {
    for (int row = 0; row < Model()->rowCount(parent); ++row) {
      QModelIndex child = Model()->index(row, 0, parent);
      if (ZRUsersTreeModel::KindOf(child) == kind) return child;
      QModelIndex below = Find(kind, child);
      if (below.isValid()) return below;
    }
    return {};
  }
  QModelIndex Mailbox(const char* name) {
    for (int row = 0; row < Model()->rowCount(); ++row)
      if (Model()->index(row, 0).data().toString().compare(name, Qt::CaseInsensitive) == 0)
        return Model()->index(row, 0);
    return {};
  }
  bool Enabled(int command) { return m_View->GetCommandState(command) == CZRFormView::CommandState::Enabled; }

  zr::test::UserTablesOnFiles m_Tables;
  zr::test::ZRGuiFakeSeams m_Seams;
  std::string m_Folder = zr::test::MakeTempDir("usersview");
  std::unique_ptr<CZRUsersView> m_View;
};

TEST_F(UsersView, TheFirstBuildAndLoadLeaveTheViewUnmodified) {
  // "orders" has an address and a retriever but no login: the build adds one.
  QModelIndex orders = Mailbox("orders");
  ASSERT_TRUE(orders.isValid());
  EXPECT_TRUE(Find(Kind::kPop3User, orders).isValid());
  EXPECT_FALSE(m_View->IsModified());
  EXPECT_FALSE(Enabled(CZRUsersView::kCmdWrite));
  EXPECT_TRUE(Enabled(CZRUsersView::kCmdLoad));
  // Load reads the files again; the login made again is no change either.
  m_View->OnCommand(CZRUsersView::kCmdNewMailbox);
  EXPECT_TRUE(m_View->IsModified());
  m_View->OnCommand(CZRUsersView::kCmdLoad);
  EXPECT_FALSE(m_View->IsModified());
  EXPECT_TRUE(Find(Kind::kPop3User, Mailbox("orders")).isValid());
  // The retriever branch shows the console's SSL and limit images.
  QModelIndex ssl = Find(Kind::kRetrSsl);
  ASSERT_TRUE(ssl.isValid());
  EXPECT_EQ(Model()->ImageOf(Kind::kRetrSsl), 16);
  EXPECT_EQ(Model()->ImageOf(Kind::kRetrLimit), 22);
  EXPECT_TRUE(Find(Kind::kRetrLimit).isValid());
}

TEST_F(UsersView, CommandsFollowTheSelectedNode) {
  struct Case {
    Kind kind;
    bool remove, newAccounts;
  };
  for (Case c : {Case{Kind::kMailbox, true, true}, Case{Kind::kPop3User, true, false},
                 Case{Kind::kSmtpAddress, true, false}, Case{Kind::kRetrHost, true, false},
                 Case{Kind::kRetrPort, false, false}}) {
    QModelIndex node = Find(c.kind);
    ASSERT_TRUE(node.isValid()) << int(c.kind);
    m_View->Tree()->setCurrentIndex(node);
    EXPECT_EQ(Enabled(CZRUsersView::kCmdDelete), c.remove) << int(c.kind);
    for (int command : {CZRUsersView::kCmdNewSmtpAccount, CZRUsersView::kCmdNewPop3User,
                        CZRUsersView::kCmdNewRetriever})
      EXPECT_EQ(Enabled(command), c.newAccounts) << int(c.kind) << " " << command;
    EXPECT_TRUE(Enabled(CZRUsersView::kCmdEditEntry));
  }
  // Reached by its accelerator on a field, a new account does nothing.
  m_View->OnCommand(CZRUsersView::kCmdNewSmtpAccount);
  EXPECT_FALSE(m_View->IsModified());
  // Editing a label opens the editor without marking the view.
  m_View->Tree()->setCurrentIndex(Mailbox("sales"));
  m_View->OnCommand(CZRUsersView::kCmdEditLabel);
  EXPECT_FALSE(m_View->IsModified());
  QApplication::processEvents();
}

TEST_F(UsersView, ARenameToALoginInOtherCaseIsRefusedNamingTheName) {
  m_View->OnCommand(CZRUsersView::kCmdNewMailbox);
  QModelIndex login = Find(Kind::kPop3User, Mailbox("orders"));
  ASSERT_TRUE(login.isValid());
  QString before = login.data().toString();
  EXPECT_FALSE(Model()->setData(login, "BOB"));
  QApplication::processEvents();
  ASSERT_EQ(m_Seams.responder.questions.size(), 1u);
  EXPECT_EQ(m_Seams.responder.questions[0].text, "'BOB' already exists in Local Pop3 Users: the name was not changed");
  EXPECT_EQ(Find(Kind::kPop3User, Mailbox("orders")).data().toString(), before);
}

TEST_F(UsersView, WriteRebuildsFromTheFilesAsksTheRestartAndNeverOverwritesAChangedFile) {
  zr::test::WinMailApp().m_iApplyRestartServices = 1;
  m_View->Tree()->setCurrentIndex(Mailbox("sales"));
  m_View->OnCommand(CZRUsersView::kCmdNewSmtpAccount);
  ASSERT_TRUE(m_View->IsModified());
  m_Seams.responder.answers = {CZRMessageBox::kIdNo};
  EXPECT_TRUE(m_View->OnFileWrite());
  EXPECT_FALSE(m_View->IsModified());
  ASSERT_EQ(m_Seams.responder.questions.size(), 1u);
  EXPECT_EQ(m_Seams.responder.questions[0].text, "Do You Want to Restart Services ?");
  EXPECT_EQ(Model()->rowCount(Mailbox("sales")), 2) << "the login and the new address, read from the files";
  EXPECT_NE(zr::test::ReadFile(m_Folder + "/LocalPop3Users.txt").find("orders"), std::string::npos);

  // A service saves the POP3 users meanwhile (its own copy of the table).
  std::string theirs = m_Tables.AddLoginAsAnotherProgram();
  ZRGenericHandlerContext context;
  m_Seams.responder.questions.clear();
  m_View->Tree()->setCurrentIndex(Mailbox("sales"));
  m_View->OnCommand(CZRUsersView::kCmdNewPop3User);
  m_Seams.responder.answers = {CZRMessageBox::kIdNo};
  EXPECT_FALSE(m_View->OnFileWrite());
  EXPECT_TRUE(m_View->IsModified());
  EXPECT_EQ(zr::test::ReadFile(m_Folder + "/LocalPop3Users.txt"), theirs);
  ASSERT_EQ(m_Seams.responder.questions.size(), 1u);
  EXPECT_TRUE(m_Seams.responder.questions[0].text.contains("Load"));
  // Yes loads the file again: the other program's row is there, nothing to write.
  m_Seams.responder.answers = {CZRMessageBox::kIdYes};
  EXPECT_FALSE(m_View->OnFileWrite());
  EXPECT_FALSE(m_View->IsModified());
  EXPECT_GE(ZRTableRegistry::Get<ZRLocalUsersPop3>().FindI(&context, 0, "carol"), 0);

  // Leaving a modified view asks once; No keeps the files.
  m_Seams.responder.questions.clear();
  m_View->OnCommand(CZRUsersView::kCmdNewMailbox);
  m_Seams.responder.answers = {CZRMessageBox::kIdNo};
  m_View->SaveModificationsOnLeave();
  ASSERT_EQ(m_Seams.responder.questions.size(), 1u);
  EXPECT_EQ(m_Seams.responder.questions[0].text, CZRFormView::kSaveQuestion);
}

}  // namespace
