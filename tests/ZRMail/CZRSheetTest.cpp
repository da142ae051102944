// The configuration tool's sheet: the tabs by "New User Management", the
// apply-all question and the restart it asks for, the tray's Close, and
// accelerators that act on the current tab only.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "CZRListCtrl.h"
#include "CZRPage09.h"
#include "CZRSheet.h"
#include "CZRTablePage.h"
#include "ZRFriendKeywords.h"
#include "ZRGuiFakes.h"
#include "ZRMailTestSupport.h"
#include "ZRTableRegistry.h"

namespace {

using zr::test::MailApp;

const QStringList kFirst = {"General",        "Smtp Settings Page 1", "Smtp Settings Page 2", "Pop3 Settings",
                            "Other Settings 1", "Other Settings 2",   "Rules Settings"};
const QStringList kLast = {"Friends Settings",
                           "Spam Settings",
                           "Hostnames Allowed Settings",
                           "Hostnames Denied Settings",
                           "Domains Names",
                           "Spammers Addresses",
                           "Distribution Lists and E/Mail Aliases",
                           "Whois Internet Ranges",
                           "Base 64 Decoding Tool",
                           "Headers After",
                           "Headers Before",
                           "Dispatching Rules",
                           "Who Is Information",
                           "About ZRMail",
                           "Web Information"};

TEST(Sheet, TabsFollowNewUserManagement) {
  MailApp();
  const struct {
    int setting;
    QStringList users;
  } cases[] = {{1, {"Users Settings"}},
               {2, {"Smtp Users", "Pop3 Users", "Pop3 Retriever", "Users Settings"}},
               {0, {"Smtp Users", "Pop3 Users", "Pop3 Retriever"}}};
  for (const auto& c : cases) {
    CZRSheet sheet(c.setting, false);
    EXPECT_EQ(sheet.TabCaptions(), kFirst + c.users + kLast) << c.setting;
    EXPECT_EQ(sheet.Pages().size(), 26u) << "every page is made, shown or not";
    EXPECT_EQ(sheet.windowTitle(), "Quillmere");
  }
}

// A sheet with a page made modified (the encoding tool's flag).
struct PendingSheet {
  zr::test::ZRGuiFakeSeams seams;
  CZRSheet* sheet;
  explicit PendingSheet(bool modeless = false) {
    MailApp().m_iApplyRestartServices = 1;
    MailApp().m_iModeless = modeless;
    sheet = MailApp().CreateSheet();
    sheet->SetCurrentPage(CZRPage09::kTemplate);
    sheet->CurrentPage()->SetPageModified(true);
  }
  ~PendingSheet() { delete sheet; }
};

TEST(ApplyAllChanges, NothingPendingAnswersNoWithoutAQuestion) {
  PendingSheet f;
  f.sheet->SetPending(false);
  EXPECT_EQ(MailApp().ApplyAllChanges(), 7);
  EXPECT_TRUE(f.seams.responder.questions.empty());
}

TEST(ApplyAllChanges, YesYesRestartsTheServicesInOrder) {
  PendingSheet f;
  ASSERT_TRUE(MailApp().IsSheetModified());
  f.seams.services->recordSleeps = true;
  for (const char* service : {"ZRSmtp", "ZRPop3"}) f.seams.services->SetScript(service, {true, false, {}});
  f.seams.responder.answers = {6, 6};
  EXPECT_EQ(MailApp().ApplyAllChanges(), 6);
  ASSERT_EQ(f.seams.responder.questions.size(), 2u);
  EXPECT_EQ(f.seams.responder.questions[0].text, "Do You Want to Apply Changes ?");
  EXPECT_EQ(f.seams.responder.questions[0].buttons, 4);
  EXPECT_EQ(f.seams.responder.questions[0].defaultButton, 6);
  EXPECT_EQ(f.seams.responder.questions[1].text, "Do You Want to Restart Services ?");
  EXPECT_EQ(f.seams.services->Calls(),
            (std::vector<std::string>{"stop ZRPop3", "stop ZRSmtp", "sleep 1000", "start ZRPop3", "start ZRSmtp"}));
  EXPECT_FALSE(f.sheet->CurrentPage()->IsPageModified()) << "the pages applied";
  EXPECT_FALSE(MailApp().IsSheetModified());
}

TEST(ApplyAllChanges, WithoutRestartOnlyTheFirstQuestionAndNoClearsThePendingFlag) {
  PendingSheet f;
  MailApp().m_iApplyRestartServices = 0;
  f.seams.responder.answers = {6};
  EXPECT_EQ(MailApp().ApplyAllChanges(), 6);
  EXPECT_EQ(f.seams.responder.questions.size(), 1u);
  EXPECT_TRUE(f.seams.services->Calls().empty());

  f.sheet->CurrentPage()->SetPageModified(true);
  f.seams.responder.answers = {7};
  EXPECT_EQ(MailApp().ApplyAllChanges(), 7);
  EXPECT_FALSE(MailApp().IsSheetModified()) << "not asked again until a page changes";
  EXPECT_TRUE(f.sheet->CurrentPage()->IsPageModified()) << "nothing applied";
  EXPECT_EQ(MailApp().ApplyAllChanges(), 7);
  EXPECT_EQ(f.seams.responder.questions.size(), 2u);
}

TEST(Tray, CloseAsksAndADismissedQuestionKeepsTheProgramRunning) {
  PendingSheet f(true);
  ASSERT_TRUE(f.sheet->IsModeless());
  ASSERT_NE(f.sheet->TrayMenu(), nullptr);
  f.sheet->show();
  QSignalSpy finished(f.sheet, &QDialog::finished);
  QAction* close = nullptr;
  for (QAction* action : f.sheet->TrayMenu()->actions())
    if (action->data().toInt() == CZRSheet::kScClose) close = action;
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), "&Close");

  f.seams.responder.answers = {2};
  close->trigger();
  ASSERT_EQ(f.seams.responder.questions.size(), 1u);
  EXPECT_EQ(f.seams.responder.questions[0].text, "Do You Want to Apply Changes ?");
  EXPECT_EQ(finished.count(), 0);
  EXPECT_TRUE(f.sheet->isVisible());

  // The close box keeps it alive too (minimised here: no tray host).
  f.sheet->close();
  EXPECT_EQ(finished.count(), 0);

  f.sheet->CurrentPage()->SetPageModified(true);
  f.seams.responder.answers = {7};
  close->trigger();
  EXPECT_EQ(finished.count(), 1);
}

TEST(Accelerators, ActOnTheCurrentTabOnly) {
  zr::test::ZRGuiFakeSeams seams;
  MailApp().m_iModeless = 0;
  ZRFriendKeywords& friends = ZRTableRegistry::Get<ZRFriendKeywords>();
  ZRGenericHandlerContext context;
  friends.Add(&context, "accelerator-kept", true);
  ASSERT_TRUE(friends.Save(&context)) << "the page loads the file";
  CZRSheet sheet(1, false);
  sheet.show();
  QApplication::setActiveWindow(&sheet);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
  ASSERT_TRUE(sheet.SetCurrentPage(137));
  auto* page = static_cast<CZRTablePage*>(sheet.CurrentPage());
  int rows = page->List()->GetItemCount();
  ASSERT_GT(rows, 0);
  QTest::keyClick(&sheet, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(page->List()->GetSelectedCount(), rows) << "Ctrl+A reached the list page";

  ASSERT_TRUE(sheet.SetCurrentPage(129));
  QTest::keyClick(&sheet, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(page->List()->GetItemCount(), rows) << "the hidden list page deleted nothing";
  EXPECT_GE(friends.FindI(&context, 0, "accelerator-kept"), 0);

  ASSERT_TRUE(sheet.SetCurrentPage(137));
  QTest::keyClick(&sheet, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(page->List()->GetItemCount(), 0) << "Shift+Delete on the page itself deletes";
  EXPECT_TRUE(page->IsPageModified());

  QTest::keyClick(&sheet, Qt::Key_F1, Qt::ControlModifier);
  ASSERT_EQ(seams.urls.opened.size(), 1u);
  EXPECT_TRUE(seams.urls.opened[0].toLocalFile().endsWith("Help/ZRMail/index.html"));
}

}  // namespace
