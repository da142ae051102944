// The configuration tool's sheet: the tabs by "New User Management", the
// apply-all question and the restart it asks for, a dismissed question
// that keeps the changes, the tray's Close, accelerators that act on the
// current tab only, help that says when it cannot open (also when the
// opener program fails later), Apply offering the restart, and Enter and
// Escape in a table page's cell editor.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <deque>
#include <functional>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "CZREdit.h"
#include "CZRListCtrl.h"
#include "CZRMessageBox.h"
#include "CZRPage01.h"
#include "CZRPage04.h"
#include "CZRPage09.h"
#include "CZRPropertyPage.h"
#include "CZRSheet.h"
#include "CZRTablePage.h"
#include "ZRFriendKeywords.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRIni.h"
#include "ZRMailTestSupport.h"
#include "ZRServiceStatePanel.h"
#include "ZRSys.h"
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
  // A change the services read: the POP3 port.
  const std::string pop3 = ZRGlobalPop3::GetInstance()->IniPath();
  const std::string saved = zr::test::ReadFile(pop3);
  f.sheet->show();
  ASSERT_TRUE(f.sheet->SetCurrentPage(129));
  auto* port = ZRFindControl<QLineEdit>(f.sheet->CurrentPage(), 1011);
  port->selectAll();
  QTest::keyClicks(port, "2112");
  f.seams.services->recordSleeps = true;
  for (const char* service : {"ZRSmtp", "ZRPop3"}) f.seams.services->SetScript(service, {true, false, {}});
  f.seams.responder.answers = {6, 6};
  EXPECT_EQ(MailApp().ApplyAllChanges(), 6);
  ASSERT_EQ(f.seams.responder.questions.size(), 3u) << f.seams.responder.Texts();
  EXPECT_EQ(f.seams.responder.questions[0].text, "Do You Want to Apply Changes ?");
  EXPECT_EQ(f.seams.responder.questions[0].buttons, 4);
  EXPECT_EQ(f.seams.responder.questions[0].defaultButton, 6);
  EXPECT_EQ(f.seams.responder.questions[1].text, "Do You Want to Restart Services ?");
  // The manager refused both starts: said at once, not left to a refresh.
  EXPECT_EQ(f.seams.responder.questions[2].text,
            "ZRPop3 Did Not Start: the service manager refused to start it\n"
            "ZRSmtp Did Not Start: the service manager refused to start it");
  EXPECT_EQ(f.seams.services->Calls(),
            (std::vector<std::string>{"stop ZRPop3", "stop ZRSmtp", "sleep 1000", "start ZRPop3", "start ZRSmtp"}));
  EXPECT_FALSE(f.sheet->CurrentPage()->IsPageModified()) << "the pages applied";
  EXPECT_FALSE(MailApp().IsSheetModified());
  zr::test::WriteFile(pop3, saved);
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

  // Help: a missing page and a page no browser opens are said, not swallowed.
  std::string help = ZRHelpIndexPath();
  unlink(help.c_str());
  QTest::keyClick(&sheet, Qt::Key_F1, Qt::ControlModifier);
  EXPECT_TRUE(seams.urls.opened.empty());
  ASSERT_EQ(seams.responder.questions.size(), 1u);
  EXPECT_EQ(seams.responder.questions[0].text, QString::fromStdString("The Page \"" + help + "\" Cannot be Found"));
  EXPECT_EQ(seams.responder.questions[0].icon, ZRMessageIcon::Error);
  zr::sys::MakeDirs(help.substr(0, help.rfind('/')));
  zr::test::WriteFile(help, "<html></html>");
  QTest::keyClick(&sheet, Qt::Key_F1, Qt::ControlModifier);
  ASSERT_EQ(seams.urls.opened.size(), 1u);
  EXPECT_TRUE(seams.urls.opened[0].toLocalFile().endsWith("Help/ZRMail/index.html"));
  EXPECT_EQ(seams.responder.questions.size(), 1u);
  seams.urls.answer = false;
  QTest::keyClick(&sheet, Qt::Key_F1, Qt::ControlModifier);
  ASSERT_EQ(seams.responder.questions.size(), 2u);
  EXPECT_EQ(seams.responder.questions[1].text, QString::fromStdString("No Browser Could Open \"" + help + "\""));
  unlink(help.c_str());
}

// A cell editor on a table page of the shown sheet: Escape drops the typed
// value, Enter keeps it; the sheet stays open either way, and the file
// changes only when Apply writes it.
TEST(Sheet, EnterAndEscapeInACellEditorActOnTheCellAndTheSheetStaysOpen) {
  zr::test::ZRGuiFakeSeams seams;
  MailApp().m_iModeless = 0;
  MailApp().m_iApplyRestartServices = 0;
  ZRFriendKeywords& friends = ZRTableRegistry::Get<ZRFriendKeywords>();
  ZRGenericHandlerContext context;
  friends.InitRows(&context, 0);
  friends.Add(&context, "alpha", true);
  ASSERT_TRUE(friends.Save(&context));
  const std::string file = friends.GetFilePath();
  const std::string before = zr::test::ReadFile(file);
  CZRSheet* sheet = MailApp().CreateSheet();
  QSignalSpy finished(sheet, &QDialog::finished);
  sheet->show();
  QApplication::setActiveWindow(sheet);
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
  ASSERT_TRUE(sheet->SetCurrentPage(137));
  auto* page = static_cast<CZRTablePage*>(sheet->CurrentPage());
  CZRListCtrl* list = page->List();
  ASSERT_EQ(list->GetItemText(0, 0), "alpha");

  const struct {
    Qt::Key key;
    const char* shown;
    bool modified;
  } cases[] = {{Qt::Key_Escape, "alpha", false}, {Qt::Key_Return, "beta", true}};
  for (const auto& c : cases) {
    list->selectRow(0);
    ASSERT_TRUE(list->EditSelectedSubItem(0, 0));
    ASSERT_EQ(QApplication::focusWidget(), list->GetEditWindow());
    QTest::keyClicks(QApplication::focusWidget(), "beta");
    QTest::keyClick(QApplication::focusWidget(), c.key);
    QApplication::processEvents();
    EXPECT_TRUE(sheet->isVisible()) << c.key;
    EXPECT_EQ(finished.count(), 0) << c.key;
    EXPECT_EQ(list->GetEditWindow(), nullptr) << c.key;
    EXPECT_EQ(list->GetItemText(0, 0), c.shown) << c.key;
    EXPECT_EQ(page->IsPageModified(), c.modified) << c.key;
    EXPECT_EQ(zr::test::ReadFile(file), before) << "nothing written before Apply: " << c.key;
  }
  ZRFindControl<QPushButton>(sheet, CZRSheet::kApplyId)->click();
  std::string after = zr::test::ReadFile(file);
  EXPECT_NE(after.find("beta"), std::string::npos) << after;
  EXPECT_EQ(after.find("alpha"), std::string::npos) << after;
  delete sheet;
}

// xdg-open stands in PATH as a script that ends with a code (and marks that
// it ran); the production opener waits for it without blocking.
struct StubOpener {
  std::string dir = zr::test::MakeTempDir("opener");
  std::string marker = dir + "/ran";
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  explicit StubOpener(int code) {
    std::string script = dir + "/xdg-open";
    zr::test::WriteFile(script, "#!/bin/sh\necho \"$1\" >>'" + marker + "'\nexit " + std::to_string(code) + "\n");
    chmod(script.c_str(), 0755);
    setenv("PATH", (dir + ":" + path).c_str(), 1);
    ZRGuiSeams::SetUrlOpener(nullptr);  // the production opener
  }
  ~StubOpener() { setenv("PATH", path.c_str(), 1); }
  int Runs() {
    std::string text = zr::test::ReadFile(marker);
    return int(std::count(text.begin(), text.end(), '\n'));
  }
};

// Waits until the responder was asked n questions (a generous bound).
bool AskedWithin(zr::test::FakeResponder& responder, size_t n) {
  for (int i = 0; i < 400 && responder.questions.size() < n; ++i) QTest::qWait(25);
  return responder.questions.size() >= n;
}

// An opener that runs but opens nothing (no browser starts, no program for
// a folder): Help, Home Page and a spool counter each say so.
TEST(Sheet, HelpHomePageAndASpoolCounterSayWhenNothingOpens) {
  zr::test::ZRGuiFakeSeams seams;
  MailApp().m_iModeless = 0;
  std::string help = ZRHelpIndexPath();
  zr::sys::MakeDirs(help.substr(0, help.rfind('/')));
  zr::test::WriteFile(help, "<html></html>");
  CZRSheet sheet(1, false);
  sheet.show();
  {
    StubOpener opener(4);
    const struct {
      const char* what;
      int page;
      int button;  // 0: the sheet's Help
    } clicks[] = {{"Help", 0, 0}, {"Home Page", 100, 1004}, {"spool counter", 129, 1142}};
    size_t asked = 0;
    for (const auto& click : clicks) {
      if (click.page) {
        ASSERT_TRUE(sheet.SetCurrentPage(click.page));
      }
      QWidget* scope = click.page ? static_cast<QWidget*>(sheet.Page(click.page)) : &sheet;
      auto* button = ZRFindControl<QPushButton>(scope, click.button ? click.button : CZRSheet::kHelpId);
      ASSERT_NE(button, nullptr) << click.what;
      button->click();
      ASSERT_TRUE(AskedWithin(seams.responder, ++asked)) << click.what;
      const ZRMessageQuestion& box = seams.responder.questions.back();
      EXPECT_TRUE(box.text.contains("the program that should open it failed")) << box.text.toStdString();
      EXPECT_EQ(box.icon, ZRMessageIcon::Error);
    }
    EXPECT_EQ(opener.Runs(), 3);
  }
  {
    StubOpener opener(0);
    ZRFindControl<QPushButton>(&sheet, CZRSheet::kHelpId)->click();
    for (int i = 0; i < 400 && opener.Runs() < 1; ++i) QTest::qWait(25);
    QTest::qWait(200);
    EXPECT_EQ(seams.responder.questions.size(), 3u) << "opened: nothing to say";
  }
  unlink(help.c_str());
}

// Apply writes a port and then offers the restart the new port needs, as
// the apply-all question's Yes does; with "Apply Restart Services" 0 it
// asks nothing.
TEST(Sheet, ApplyOffersTheRestartOfTheServices) {
  zr::test::ZRGuiFakeSeams seams;
  MailApp().m_iModeless = 0;
  for (const char* service : {"ZRSmtp", "ZRPop3"})
    seams.services->SetScript(service, {true, true, {ZRServiceState::Running}});
  const std::string pop3 = ZRGlobalPop3::GetInstance()->IniPath();
  const std::string saved = zr::test::ReadFile(pop3);
  CZRSheet sheet(1, false);
  sheet.show();
  auto* apply = ZRFindControl<QPushButton>(&sheet, CZRSheet::kApplyId);
  for (int restart : {1, 0}) {
    MailApp().m_iApplyRestartServices = restart;
    seams.responder.questions.clear();
    seams.responder.answers = {6};
    ASSERT_TRUE(sheet.SetCurrentPage(129));
    auto* port = ZRFindControl<QLineEdit>(sheet.CurrentPage(), 1011);
    port->selectAll();
    QTest::keyClicks(port, restart ? "2110" : "3110");
    ASSERT_TRUE(apply->isEnabled());
    apply->click();
    EXPECT_FALSE(apply->isEnabled()) << restart;
    if (restart) {
      ASSERT_EQ(seams.responder.questions.size(), 1u);
      EXPECT_EQ(seams.responder.questions[0].text, "Do You Want to Restart Services ?");
      EXPECT_EQ(seams.services->Calls(),
                (std::vector<std::string>{"stop ZRPop3", "stop ZRSmtp", "start ZRPop3", "start ZRSmtp"}));
    } else {
      EXPECT_TRUE(seams.responder.questions.empty());
    }
  }
  std::string value;
  zr::sys::IniGet("ZRPop3Server", "Pop3 port", value, pop3);
  EXPECT_EQ(value, "3110");
  zr::test::WriteFile(pop3, saved);
  MailApp().m_iApplyRestartServices = 1;
}

// The restart is offered only when a file the services read changed: not
// after a value typed and taken back, rules the person chose not to save,
// a table whose other program's file was loaded again instead of written,
// or a page that writes nothing the services read (the encoding tool).
TEST(Sheet, ARestartIsOfferedOnlyAfterAFileTheServicesReadChanged) {
  zr::test::ZRGuiFakeSeams seams;
  MailApp().m_iModeless = 0;
  MailApp().m_iApplyRestartServices = 1;
  const std::string rules = CZRPage04::RulesFile();
  const std::string savedRules = zr::test::ReadFile(rules);
  ZRFriendKeywords& friends = ZRTableRegistry::Get<ZRFriendKeywords>();
  ZRGenericHandlerContext context;
  friends.InitRows(&context, 0);
  friends.Add(&context, "kept-friend", true);
  ASSERT_TRUE(friends.Save(&context));
  CZRSheet sheet(1, false);
  sheet.show();
  auto* apply = ZRFindControl<QPushButton>(&sheet, CZRSheet::kApplyId);
  auto asked = [&] {
    for (const ZRMessageQuestion& q : seams.responder.questions)
      if (q.text.contains("Restart Services")) return true;
    return false;
  };
  const struct {
    const char* what;
    std::function<void()> change;
    std::deque<int> answers;  // the questions Apply raises before any restart
  } cases[] = {
      {"a port typed and taken back",
       [&] {
         ASSERT_TRUE(sheet.SetCurrentPage(129));
         auto* port = ZRFindControl<QLineEdit>(sheet.CurrentPage(), 1011);
         QString was = port->text();
         port->selectAll();
         QTest::keyClicks(port, "4444");
         port->selectAll();
         QTest::keyClicks(port, was);
       },
       {}},
      {"rules not saved",
       [&] {
         ASSERT_TRUE(sheet.SetCurrentPage(CZRPage04::kTemplate));
         static_cast<CZRPage04*>(sheet.CurrentPage())->RuleText()->setPlainText("bool R(){return false;}");
       },
       {CZRMessageBox::kIdNo}},
      {"a table loaded again instead of written",
       [&] {
         ASSERT_TRUE(sheet.SetCurrentPage(137));
         auto* page = static_cast<CZRTablePage*>(sheet.CurrentPage());
         page->Field(1043)->setText("typed-friend");
         page->OnAdd();
         ZRFriendKeywords other;
         other.SetFilePath(friends.GetFilePath());
         ZRGenericHandlerContext theirs;
         ASSERT_TRUE(other.Load(&theirs));
         other.Add(&theirs, "their-friend", true);
         ASSERT_TRUE(other.Save(&theirs));
       },
       {CZRMessageBox::kIdYes}},
      {"the encoding tool", [&] {
         ASSERT_TRUE(sheet.SetCurrentPage(CZRPage09::kTemplate));
         sheet.CurrentPage()->SetPageModified(true);
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    ASSERT_TRUE(apply->isEnabled());
    seams.responder.questions.clear();
    seams.responder.answers = c.answers;
    seams.responder.answers.push_back(CZRMessageBox::kIdNo);
    apply->click();
    EXPECT_FALSE(asked()) << seams.responder.Texts();
    EXPECT_TRUE(seams.services->Calls().empty());
  }
  EXPECT_EQ(zr::test::ReadFile(rules), savedRules);
  zr::test::WriteFile(rules, savedRules);
}

// With a settings file that cannot be parsed, the restart question says
// so first (No the default); a service that then stops at its start is
// named with its own reason, and the General page shows it stopped at once.
TEST(Sheet, AFailedRestartIsWarnedOfAndNamedWithTheServicesReason) {
  zr::test::ZRGuiFakeSeams seams;
  MailApp().m_iModeless = 0;
  MailApp().m_iApplyRestartServices = 1;
  seams.services->SetScript("ZRPop3", {true, true, {ZRServiceState::Running}});
  seams.services->SetScript("ZRSmtp", {true, true, {ZRServiceState::StartPending, ZRServiceState::Stopped}});
  const std::string smtp = ZRGlobalSmtp::GetInstance()->IniPath();
  const std::string pop3 = ZRGlobalPop3::GetInstance()->IniPath();
  const std::string savedSmtp = zr::test::ReadFile(smtp), savedPop3 = zr::test::ReadFile(pop3);
  zr::test::WriteFile(smtp, std::string("[ZRSmtpServer]\n\0port=25\n", 24));
  const std::string reason = "ZRSmtp: cannot start: settings file '" + smtp + "': line 2 holds a NUL byte";
  seams.services->reasons["ZRSmtp"] = reason;
  {
    CZRSheet sheet(1, false);
    sheet.show();
    // The sheet's own notice of the file it cannot read comes first.
    ASSERT_TRUE(AskedWithin(seams.responder, 1));
    EXPECT_TRUE(seams.responder.questions[0].text.contains("Cannot Be Read")) << seams.responder.Texts();
    seams.responder.questions.clear();
    ASSERT_TRUE(sheet.SetCurrentPage(129));
    auto* page = static_cast<CZRPage01*>(sheet.CurrentPage());
    auto* port = ZRFindControl<QLineEdit>(page, 1011);
    port->selectAll();
    QTest::keyClicks(port, "2111");
    seams.responder.answers = {6};
    seams.responder.fallback = 1;
    ZRFindControl<QPushButton>(&sheet, CZRSheet::kApplyId)->click();
    ASSERT_EQ(seams.responder.questions.size(), 2u) << seams.responder.Texts();
    const ZRMessageQuestion& question = seams.responder.questions[0];
    EXPECT_TRUE(question.text.contains(ZRQ(smtp)) && question.text.contains("Neither Service Will Start Again") &&
                question.text.endsWith("Do You Want to Restart Services ?"))
        << question.text.toStdString();
    EXPECT_EQ(question.defaultButton, CZRMessageBox::kIdNo);
    EXPECT_EQ(seams.responder.questions[1].text, ZRQ("ZRSmtp Did Not Start: " + reason));
    EXPECT_EQ(seams.responder.questions[1].icon, ZRMessageIcon::Error);
    EXPECT_EQ(page->SmtpPanel()->StateEdit()->text(), "Stopped.");
    EXPECT_EQ(page->SmtpPanel()->LampPicture(), ZRServiceStatePanel::kLampStopped);
    EXPECT_EQ(page->Pop3Panel()->StateEdit()->text(), "Running.");
  }
  zr::test::WriteFile(smtp, savedSmtp);
  zr::test::WriteFile(pop3, savedPop3);
}

// Dismissing "Do You Want to Apply Changes ?" decides nothing: the page
// stays modified, Apply stays enabled, and every later close asks again.
TEST(Sheet, ADismissedCloseQuestionKeepsTheChangesAndTheNextCloseAsksAgain) {
  PendingSheet f;
  QSignalSpy finished(f.sheet, &QDialog::finished);
  f.sheet->show();
  auto* apply = ZRFindControl<QPushButton>(f.sheet, CZRSheet::kApplyId);
  ASSERT_TRUE(apply->isEnabled());
  const struct {
    const char* how;
    std::function<void()> close;
  } closes[] = {{"close box", [&] { f.sheet->close(); }},
                {"Escape", [&] { QTest::keyClick(f.sheet, Qt::Key_Escape); }},
                {"Cancel", [&] { ZRFindControl<QPushButton>(f.sheet, 2)->click(); }}};
  size_t asked = 0;
  for (const auto& close : closes) {
    f.seams.responder.answers = {2};
    close.close();
    ASSERT_EQ(f.seams.responder.questions.size(), ++asked) << close.how;
    EXPECT_EQ(f.seams.responder.questions.back().text, "Do You Want to Apply Changes ?");
    EXPECT_TRUE(f.sheet->isVisible()) << close.how;
    EXPECT_EQ(finished.count(), 0) << close.how;
    EXPECT_TRUE(MailApp().IsSheetModified()) << close.how;
    EXPECT_TRUE(f.sheet->CurrentPage()->IsPageModified()) << close.how;
    EXPECT_TRUE(apply->isEnabled()) << close.how;
  }
  f.seams.responder.answers = {7};
  f.sheet->close();
  EXPECT_EQ(f.seams.responder.questions.size(), asked + 1);
  EXPECT_EQ(finished.count(), 1) << "No closes without applying";
}

// OK with a field an Apply refuses (a port that is no port): the sheet
// stays open with every edit the person made, nothing written, still
// pending for the next OK or Apply.
TEST(Sheet, OkWithARefusedFieldKeepsTheSheetOpenWithEveryEdit) {
  PendingSheet f;
  MailApp().m_iApplyRestartServices = 0;
  QSignalSpy finished(f.sheet, &QDialog::finished);
  f.sheet->show();
  f.sheet->SetCurrentPage(CZRPage01::kTemplate);
  auto* general = static_cast<CZRPage01*>(f.sheet->CurrentPage());
  const std::string smtp = zr::test::ReadFile(ZRGlobalSmtp::GetInstance()->IniPath());
  general->Edit(1017)->setText(QStringLiteral("5"));
  general->Edit(1010)->setText(QStringLiteral("70000"));
  general->SetPageModified(true);
  f.seams.responder.answers = {6};  // apply the changes
  ZRFindControl<QPushButton>(f.sheet, 1)->click();
  EXPECT_TRUE(f.sheet->isVisible());
  EXPECT_EQ(finished.count(), 0);
  EXPECT_TRUE(f.seams.responder.Texts().find("is no port (1 to 65535)") != std::string::npos)
      << f.seams.responder.Texts();
  EXPECT_EQ(general->Edit(1010)->text(), "70000");
  EXPECT_EQ(general->Edit(1017)->text(), "5");
  EXPECT_TRUE(general->IsPageModified());
  EXPECT_TRUE(MailApp().IsSheetModified());
  EXPECT_EQ(zr::test::ReadFile(ZRGlobalSmtp::GetInstance()->IniPath()), smtp);
  general->SetPageModified(false);
  f.sheet->SetPending(false);
}

}  // namespace
