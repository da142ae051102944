// The users page over a fixture of the three table files: the modified
// flag through the first build, Reload, Apply and renames given up, a save
// that fails, a refused rename's box, the data server's failure named, the
// window answering while the data server does not. (The tree's rules are
// the model's tests.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include "CZRPage0D.h"
#include "CZRTreeCtrl.h"
#include "ZRCOMClient.h"
#include "ZRDataServerOn.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMailTestSupport.h"
#include "ZRTableRegistry.h"
#include "ZRTableWrite.h"
#include "ZRUserTablesOnFiles.h"
#include "ZRUsersTreeModel.h"
#include "ZRWindowWatch.h"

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


// The three tables live in the data server: a save of the tree that
// changes all three is whole or nothing there too. With nothing in the
// way all three files take a new mailbox (its login, address and
// retriever). When a later table cannot be written (a folder planted at
// its temporary name), every file stays as it was, the server holds none
// of the changes (the SMTP file's, written first, included), and the box
// names the file and says nothing was changed and the server took the
// changes back.
TEST(UsersPageOnTheDataServer, ATreeSaveWritesEveryTableOrNoneAndSaysWhich) {
  zr::test::MailApp();
  zr::test::ZRGuiFakeSeams seams;
  zr::test::DataServerOn server;
  ASSERT_TRUE(server.Registered());
  ZRGenericHandlerContext context;
  // In the order the tree saves them, each with its mailbox column.
  const struct {
    ZRGenericHandler* table;
    int32_t mailboxColumn;
  } tables[] = {{&ZRTableRegistry::Get<ZRLocalUsersSmtp>(), 1},
                {&ZRTableRegistry::Get<ZRLocalUsersPop3>(), 2},
                {&ZRTableRegistry::Get<ZRLocalUsersRetr>(), 0}};
  std::string files[3];
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(tables[i].table->RunsRemotely());
    files[i] = tables[i].table->GetFilename(&context);
    ASSERT_FALSE(files[i].empty());
    // A server an earlier test killed mid-save may have left one.
    unlink((files[i] + ".new").c_str());
  }
  CZRPage0D page;
  page.show();
  page.EnsureInitialized();
  if (page.IsPageModified()) {
    ASSERT_TRUE(page.ApplyChangeOnPage());
  }

  // A new mailbox (its login), its address and its retriever.
  auto change = [&]() {
    QModelIndex box = page.Model()->NewMailbox();
    EXPECT_TRUE(page.Model()->NewSmtpAccount(box).isValid());
    EXPECT_TRUE(page.Model()->NewRetriever(box).isValid());
    EXPECT_TRUE(page.IsPageModified());
    return page.Model()->data(box).toString().toStdString();
  };
  std::string saved = change();
  EXPECT_TRUE(page.ApplyChangeOnPage());
  EXPECT_EQ(seams.responder.questions.size(), 0u) << seams.responder.Texts();
  std::string before[3];
  for (size_t i = 0; i < 3; ++i) {
    before[i] = zr::test::ReadFile(files[i]);
    EXPECT_NE(before[i].find(saved), std::string::npos) << files[i] << " holds the new mailbox";
  }
  int mailboxes = page.Model()->rowCount();

  for (size_t failing : {1u, 2u}) {
    SCOPED_TRACE(files[failing]);
    std::string mailbox = change();
    std::string planted = files[failing] + ".new";
    ASSERT_EQ(mkdir(planted.c_str(), 0700), 0);
    EXPECT_FALSE(page.ApplyChangeOnPage());
    ASSERT_EQ(rmdir(planted.c_str()), 0);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(zr::test::ReadFile(files[i]), before[i]) << files[i] << " as it was";
      EXPECT_NE(access((files[i] + ".new").c_str(), F_OK), 0) << "no temporary file stays";
      EXPECT_EQ(tables[i].table->CountI(&context, tables[i].mailboxColumn, mailbox.c_str(), false), 0)
          << files[i] << ": the server took the change back";
    }
    ASSERT_FALSE(seams.responder.questions.empty());
    QString box = seams.responder.questions.back().text;
    EXPECT_TRUE(box.contains(ZRQ(files[failing])) && box.contains("No File Was Changed") &&
                box.contains("Took Back the Changes Made Here"))
        << box.toStdString();
    EXPECT_FALSE(page.IsPageModified()) << "nothing is left on the page to write";
    EXPECT_EQ(page.Model()->rowCount(), mailboxes) << "the tree shows what the server holds";
  }

  // The installation as it was for the tests after this one.
  QModelIndex added;
  for (int row = 0; row < page.Model()->rowCount(); ++row)
    if (page.Model()->data(page.Model()->index(row, 0)).toString().toStdString() == saved)
      added = page.Model()->index(row, 0);
  ASSERT_TRUE(page.Model()->DeleteNode(added));
  EXPECT_TRUE(page.ApplyChangeOnPage());
  for (const std::string& file : files) EXPECT_EQ(zr::test::ReadFile(file).find(saved), std::string::npos) << file;
}

// The data server stops answering the tree's Apply, stopped or killed
// while it holds the call: meanwhile the window serves its events, shows
// that it waits on the data server and paints the new mailbox as it showed
// it; then one box names the data server. Stopped, the change is kept for
// the next Apply; killed, the server that answers next has only the files,
// so the box says the changes were taken back and the tree shows what is
// stored. A delete the stopped server does not answer is told the same
// way, and the node stays.
TEST(UsersPageOnTheDataServer, WhileTheDataServerDoesNotAnswerTheTreeTheWindowAnswers) {
  zr::test::MailApp();
  for (zr::test::ServerEnd end : {zr::test::ServerEnd::Stopped, zr::test::ServerEnd::Killed}) {
    SCOPED_TRACE(zr::test::NameOf(end));
    zr::test::ZRGuiFakeSeams seams;
    zr::test::DataServerOn server;
    ASSERT_TRUE(server.Registered());
    ZRGenericHandler& smtp = ZRTableRegistry::Get<ZRLocalUsersSmtp>();
    ZRGenericHandlerContext context;
    std::string file = smtp.GetFilename(&context);
    ASSERT_FALSE(file.empty());
    CZRPage0D page;
    page.show();
    page.EnsureInitialized();
    if (page.IsPageModified()) {
      ASSERT_TRUE(page.ApplyChangeOnPage());
    }
    int mailboxes = page.Model()->rowCount();
    std::string stored = zr::test::ReadFile(file);
    QModelIndex box = page.Model()->NewMailbox();
    ASSERT_TRUE(page.Model()->NewSmtpAccount(box).isValid());
    QString name = page.Model()->data(box, Qt::DisplayRole).toString();
    ASSERT_FALSE(name.isEmpty());
    pid_t pid = zr::test::DataServerOn::Pid();
    ASSERT_NE(pid, 0);
    auto waitAnswered = [&] {
      EXPECT_TRUE(zr::test::Eventually([&] { return !smtp.GetFilename(&context).empty(); }, 20000))
          << "the data server did not answer again";
    };
    zr::test::UnansweredCall call = zr::test::CallUnanswered(
        end, pid, [&] { return page.ApplyChangeOnPage(); },
        [&] { return page.Model()->data(box, Qt::DisplayRole).toString(); });
    EXPECT_FALSE(call.answer);
    zr::test::ExpectTheWindowAnswered(call, name);
    ASSERT_EQ(seams.responder.questions.size(), 1u) << seams.responder.Texts();
    QString said = seams.responder.questions[0].text;
    if (end == zr::test::ServerEnd::Stopped) {
      EXPECT_TRUE(said.startsWith("The Data Server OvaData Did Not Answer the Save of \"")) << said.toStdString();
      EXPECT_TRUE(page.IsPageModified()) << "the change is kept for the next Apply";
      waitAnswered();

      // The delete of the new mailbox, unanswered.
      zr::test::UnansweredCall deleted = zr::test::CallUnanswered(
          end, zr::test::DataServerOn::Pid(), [&] { return page.Model()->DeleteNode(box); });
      EXPECT_FALSE(deleted.answer);
      zr::test::ExpectTheWindowAnswered(deleted);
      EXPECT_TRUE(box.isValid() && page.Model()->data(box, Qt::DisplayRole).toString() == name) << "the node stays";
      QApplication::processEvents();  // the box comes after the command
      ASSERT_EQ(seams.responder.questions.size(), 2u) << seams.responder.Texts();
      EXPECT_EQ(seams.responder.questions[1].text.toStdString(), ZRDeleteUnansweredText(name).toStdString());
    } else {
      EXPECT_TRUE(said.contains("Data Server Took Back the Changes Made Here")) << said.toStdString();
      EXPECT_FALSE(page.IsPageModified());
      EXPECT_EQ(page.Model()->rowCount(), mailboxes) << "the tree shows what is stored";
      EXPECT_EQ(zr::test::ReadFile(file), stored);
    }
    waitAnswered();
  }
}

}  // namespace
