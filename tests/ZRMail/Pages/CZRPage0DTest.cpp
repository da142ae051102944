// The users page over a fixture of the three table files: the modified
// flag through the first build, Reload, Apply and renames given up, a save
// that fails, a refused rename's box, the data server's failure named. (The tree's rules are the model's tests.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "CZRPage0D.h"
#include "CZRTreeCtrl.h"
#include "ZRCOMClient.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMailTestSupport.h"
#include "ZRTableRegistry.h"
#include "ZRUserTablesOnFiles.h"
#include "ZRUsersTreeModel.h"

namespace {

class UsersPage : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::test::MailApp();
    m_Tables.Use(m_Folder, {});
  }
  void TearDown() override { m_Tables.Restore(); }

  zr::test::UserTablesOnFiles m_Tables;
  zr::test::ZRGuiFakeSeams m_Seams;
  std::string m_Folder = zr::test::MakeTempDir("userspage");
};

TEST_F(UsersPage, TheModifiedFlagFollowsBuildReloadAndApply) {
  CZRPage0D page;
  page.show();
  page.EnsureInitialized();
  // The login "orders" made by the first build does not count as a change.
  EXPECT_FALSE(page.IsPageModified());
  EXPECT_EQ(page.Model()->rowCount(), 2);
  page.OnReload();  // the made login was not saved: the rebuild makes it again
  EXPECT_TRUE(page.IsPageModified());
  EXPECT_TRUE(page.ApplyChangeOnPage());
  EXPECT_FALSE(page.IsPageModified());
  EXPECT_NE(zr::test::ReadFile(m_Folder + "/LocalPop3Users.txt").find("orders"), std::string::npos);

  // A rename given up (Escape) or confirmed unchanged leaves the page as it
  // was; a new name of a mailbox is the tool's (its folders move with it):
  // refused, naming the tool, the page as it was.
  QModelIndex mailbox = page.Model()->index(0, 0);
  page.Tree()->setCurrentIndex(mailbox);
  const struct {
    QString typed;  // null: the text the editor opened with
    Qt::Key key;
    bool modified;
  } edits[] = {{QString(), Qt::Key_Escape, false}, {QString(), Qt::Key_Return, false}, {"renamed", Qt::Key_Return, false}};
  for (const auto& edit : edits) {
    page.OnCommand(CZRPage0D::kCmdEditLabel);
    auto* editor = qobject_cast<QLineEdit*>(page.Tree()->indexWidget(mailbox));
    ASSERT_NE(editor, nullptr);
    if (!edit.typed.isNull()) editor->setText(edit.typed);
    QTest::keyClick(editor, edit.key);
    QApplication::processEvents();
    EXPECT_EQ(page.IsPageModified(), edit.modified) << edit.typed.toStdString() << " " << edit.key;
  }
  EXPECT_EQ(page.Model()->data(mailbox).toString(), "Sales");
  ASSERT_FALSE(m_Seams.responder.questions.empty());
  EXPECT_NE(m_Seams.responder.questions.back().text.toStdString().find("ZRSmtp -usersettings rename mailbox"),
            std::string::npos)
      << m_Seams.responder.questions.back().text.toStdString();
}

// The tables live in the data server ("Use Active Template" 1) and none
// can be reached: the page names the server and its error, where the tree
// alone would just be empty.
TEST_F(UsersPage, ADataServerThatCannotBeReachedIsNamed) {
  ZRCOMClient::SetEnabled(true);
  {
    CZRPage0D page;
    page.show();
    page.EnsureInitialized();
    QApplication::processEvents();
    EXPECT_EQ(page.Model()->rowCount(), 0);
  }
  ZRCOMClient::SetEnabled(false);
  ASSERT_EQ(m_Seams.responder.questions.size(), 1u);
  const QString& text = m_Seams.responder.questions[0].text;
  EXPECT_TRUE(text.contains("OvaData") && text.contains("Class not registered") && text.contains("80040154"))
      << text.toStdString();
  EXPECT_EQ(m_Seams.responder.questions[0].icon, ZRMessageIcon::Error);
  // With the tables in the program, nothing to say.
  CZRPage0D page;
  page.show();
  page.EnsureInitialized();
  QApplication::processEvents();
  EXPECT_EQ(m_Seams.responder.questions.size(), 1u);
}

TEST_F(UsersPage, ASaveThatFailsIsNamedAndKeepsThePageModified) {
  CZRPage0D page;
  page.show();
  page.EnsureInitialized();
  zr::test::WriteFile(m_Folder + "/afile", "");
  ZRTableRegistry::Get<ZRLocalUsersSmtp>().SetFilePath(m_Folder + "/afile/LocalUsers.txt");
  page.Tree()->setCurrentIndex(page.Model()->index(0, 0));
  page.OnCommand(CZRPage0D::kCmdNewSmtpAccount);
  ASSERT_TRUE(page.IsPageModified());
  EXPECT_FALSE(page.ApplyChangeOnPage());
  EXPECT_TRUE(page.IsPageModified());
  ASSERT_EQ(m_Seams.responder.questions.size(), 1u);
  EXPECT_NE(m_Seams.responder.questions[0].text.toStdString().find(m_Folder + "/afile/LocalUsers.txt"),
            std::string::npos);
  EXPECT_EQ(page.Model()->rowCount(page.Model()->index(0, 0)), 2);  // the new address still shown

  // A rename to another mailbox's name: the box after the editor closed
  // (a mailbox changes its name only through the tool).
  EXPECT_FALSE(page.Model()->setData(page.Model()->index(0, 0), "ORDERS"));
  QApplication::processEvents();
  ASSERT_EQ(m_Seams.responder.questions.size(), 2u);
  EXPECT_NE(m_Seams.responder.questions[1].text.toStdString().find(
                "by \"ZRSmtp -usersettings rename mailbox Sales newmailbox ORDERS\""),
            std::string::npos)
      << m_Seams.responder.questions[1].text.toStdString();
}

TEST_F(UsersPage, ApplyNeverOverwritesAFileAnotherProgramChangedAndOffersLoad) {
  CZRPage0D page;
  page.show();
  page.EnsureInitialized();
  ASSERT_TRUE(page.ApplyChangeOnPage());  // the login the build made
  // A service saves the POP3 users meanwhile (its own copy of the table).
  std::string theirs = m_Tables.AddLoginAsAnotherProgram();
  ZRGenericHandlerContext context;

  page.Tree()->setCurrentIndex(page.Model()->index(0, 0));
  page.OnCommand(CZRPage0D::kCmdNewPop3User);
  ASSERT_TRUE(page.IsPageModified());
  m_Seams.responder.answers = {7};
  EXPECT_FALSE(page.ApplyChangeOnPage());
  EXPECT_TRUE(page.IsPageModified());
  EXPECT_EQ(zr::test::ReadFile(m_Folder + "/LocalPop3Users.txt"), theirs);
  ASSERT_EQ(m_Seams.responder.questions.size(), 1u);
  EXPECT_TRUE(m_Seams.responder.questions[0].text.contains("Load")) << m_Seams.responder.questions[0].text.toStdString();

  m_Seams.responder.answers = {6};
  EXPECT_TRUE(page.ApplyChangeOnPage());
  EXPECT_FALSE(page.IsPageModified());
  EXPECT_EQ(zr::test::ReadFile(m_Folder + "/LocalPop3Users.txt"), theirs);
  EXPECT_GE(ZRTableRegistry::Get<ZRLocalUsersPop3>().FindI(&context, 0, "carol"), 0) << "the file was loaded";
}

}  // namespace
