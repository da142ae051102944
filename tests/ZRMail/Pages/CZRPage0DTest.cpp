// The users page over a fixture of the three table files: the modified
// flag through the first build, Reload and Apply, a save that fails, a
// refused rename's box. (The tree's rules are the model's tests.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include "CZRPage0D.h"
#include "CZRTreeCtrl.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMailTestSupport.h"
#include "ZRPlainTables.h"
#include "ZRTableRegistry.h"
#include "ZRUsersTreeModel.h"

namespace {

class UsersPage : public ::testing::Test {
 protected:
  void SetUp() override {
    zr::test::MailApp();
    // No standing accounts: the tree is the fixture's.
    ZRGlobalSmtp::GetInstance()->m_AntiSpamEmail = "";
    ZRGlobalSmtp::GetInstance()->m_NotifyEmail = "";
    ZRGlobalSmtp::GetInstance()->m_PostmasterName = "";
    ZRGlobalPop3::GetInstance()->m_AdministratorName = "";
    ZRGenericHandlerContext context;
    for (auto [table, name, row] :
         {std::tuple<ZRGenericHandler*, const char*, std::vector<const char*>>{
              &ZRTableRegistry::Get<ZRLocalUsersPop3>(), "LocalPop3Users.txt", {"bob", "pw", "Sales", "0"}},
          {&ZRTableRegistry::Get<ZRLocalUsersSmtp>(), "LocalUsers.txt", {"orders@x.org", "orders", "", "", "0"}},
          {&ZRTableRegistry::Get<ZRLocalUsersRetr>(), "Pop3Config.txt", {}}}) {
      m_Kept.emplace_back(table, table->GetFilePath());
      table->InitRows(&context, 0);
      table->SetFilePath(m_Folder + "/" + name);
      if (!row.empty()) table->Add(&context, row.data(), row.size(), true);
      table->SetModified(true);
      ASSERT_TRUE(table->SaveIfModified(&context, true, __FILE__, __LINE__));
    }
  }

  void TearDown() override {
    ZRGenericHandlerContext context;
    for (auto& [table, path] : m_Kept) {
      table->SetFilePath(path);
      table->Load(&context);
    }
  }

  std::vector<std::pair<ZRGenericHandler*, std::string>> m_Kept;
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

  // Edit marks the page even when the edit is then given up.
  page.Tree()->setCurrentIndex(page.Model()->index(0, 0));
  page.OnCommand(CZRPage0D::kCmdEditLabel);
  EXPECT_TRUE(page.IsPageModified());
  QApplication::processEvents();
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

  // A rename to another mailbox's name: the box after the editor closed.
  EXPECT_FALSE(page.Model()->setData(page.Model()->index(0, 0), "ORDERS"));
  QApplication::processEvents();
  ASSERT_EQ(m_Seams.responder.questions.size(), 2u);
  EXPECT_EQ(m_Seams.responder.questions[1].text.toStdString(), "MailBox Already Exists");
}

}  // namespace
