// The console's main window: placement and what closing keeps, the caption,
// every view command, the view kept for its own command, the save question
// asked once, French and English menus with the view kept, commands that
// reach the current view only, the restart question.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

#include "CExplorer1.h"
#include "CZRGeneralView.h"
#include "CZRListView.h"
#include "CZRMessageBox.h"
#include "CZRWebInfoView.h"
#include "ZRGenericHandler.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRWinMailTestSupport.h"

namespace {

using zr::test::Frame;
using zr::test::WinMailApp;

QRect Screen() { return QGuiApplication::primaryScreen()->geometry(); }

// Writes the four placement settings that the next Frame starts from, so it has to run before that
// Frame is made.
void Place(int x, int y, int cx, int cy) {
  CZRWinMailApp& app = WinMailApp();
  app.WriteGuiInt("ZRWinMail - Position x", x);
  app.WriteGuiInt("ZRWinMail - Position y", y);
  app.WriteGuiInt("ZRWinMail - Size cx", cx);
  app.WriteGuiInt("ZRWinMail - Size cy", cy);
}

// The fallback -99 matches no value these tests expect, so a key that was never written fails the
// comparison.
int Key(const char* key) { return WinMailApp().ReadGuiInt(key, -99); }

// Each case builds a new frame from its own keys. On an 800x600 screen the fallback is 600x450 at
// (100, 75). It applies when the keys are all -1, when x alone is negative, and when y equals the
// screen height, which is one past the last row. The last case lies on the screen and is taken as
// it stands.
TEST(Frame, PlacementFromTheKeysElseTheMiddleThreeQuarters) {
  zr::test::ZRGuiFakeSeams seams;
  int w = Screen().width(), h = Screen().height();
  const struct {
    int x, y, cx, cy;
    QRect expected;
  } cases[] = {
      {-1, -1, -1, -1, QRect(w / 8, h / 8, w * 3 / 4, h * 3 / 4)},
      {-5, 20, 300, 200, QRect(w / 8, h / 8, w * 3 / 4, h * 3 / 4)},
      {10, h, 300, 200, QRect(w / 8, h / 8, w * 3 / 4, h * 3 / 4)},
      {10, 20, 500, 400, QRect(10, 20, 500, 400)},
  };
  for (const auto& c : cases) {
    Place(c.x, c.y, c.cx, c.cy);
    Frame frame;
    // Position and size come from different rectangles: frameGeometry() includes the window's
    // border and title bar, size() does not. They are the pair that move() and resize() set.
    EXPECT_EQ(QRect(frame->frameGeometry().topLeft(), frame->size()), c.expected) << c.x << "," << c.y;
  }
}

TEST(Frame, ClosingKeepsTheStateAndOnlyAPositionOnTheScreen) {
  zr::test::ZRGuiFakeSeams seams;
  // A known position on the screen, so that the 50 read back after the minimised close can be told
  // from a newly stored one.
  Place(50, 60, 500, 400);
  {
    Frame frame;
    frame->showMinimized();
    // Lets the change of window state be delivered before the close that stores it.
    QApplication::processEvents();
    frame->close();
  }
  EXPECT_EQ(Key("ZRWinMail - Iconic"), 1);
  EXPECT_EQ(Key("ZRWinMail - Zoomed"), 0);
  EXPECT_EQ(Key("ZRWinMail - Position x"), 50) << "a minimised window keeps no position";
  {
    Frame frame;
    // All four numbers differ from those Place wrote, so finding them in the keys proves that this
    // close stored them.
    frame->move(30, 40);
    frame->resize(520, 410);
    QApplication::processEvents();
    frame->close();
  }
  // The first close left 1 here, so 0 shows that a close also clears the state an earlier one
  // stored.
  EXPECT_EQ(Key("ZRWinMail - Iconic"), 0);
  EXPECT_EQ(Key("ZRWinMail - Position x"), 30);
  EXPECT_EQ(Key("ZRWinMail - Position y"), 40);
  EXPECT_EQ(Key("ZRWinMail - Size cx"), 520);
  EXPECT_EQ(Key("ZRWinMail - Size cy"), 410);
  EXPECT_TRUE(seams.responder.questions.empty());
}

TEST(Frame, EveryViewCommandOpensItsViewOrTable) {
  zr::test::ZRGuiFakeSeams seams;
  // With the value 1 the frame refuses 148, 149 and 150, which are in the list below.
  WinMailApp().m_iNewUserManagement = 0;
  Frame frame;
  EXPECT_EQ(frame->windowTitle(), "Quillmere - 4.9.07.020 - General - ZRWinMail");
  ASSERT_NE(qobject_cast<CZRGeneralView*>(frame->ActiveView()), nullptr);
  const int tables[] = {134,   135,   148,   149,   150,   152,   153,   155,   156,   157,   158,   161,   162,
                        163,   164,   172,   173,   32790, 32797, 32807, 32808, 32810, 32811, 32817, 32820, 32823,
                        32840, 32846, 32847, 32849, 32850, 32853, 32854, 32856, 32858, 32859, 32860, 32861};
  // Guards the list itself: a number lost in an edit fails here instead of quietly going untested.
  ASSERT_EQ(std::size(tables), 38u);
  for (int command : tables) {
    frame->OnCommand(command);
    // The cast gives null when a command opened another kind of view, and the assertion then stops
    // the test before the pointer is used. The commands share one view class, so the caption is
    // compared with the name of the table actually shown.
    auto* view = qobject_cast<CZRListView*>(frame->ActiveView());
    ASSERT_NE(view, nullptr) << command;
    ASSERT_NE(view->Table(), nullptr) << command;
    EXPECT_EQ(frame->CurrentViewCommand(), command);
    EXPECT_EQ(WinMailApp().GetCurrentView(), command);
    EXPECT_EQ(frame->windowTitle(),
              QStringLiteral("Quillmere - 4.9.07.020 - %1 - ZRWinMail").arg(ZRQ(view->Table()->GetName())));
  }
  frame->OnCommand(177);
  auto* web = qobject_cast<CZRWebInfoView*>(frame->ActiveView());
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->Browser().NavigationCount(), 1);
  EXPECT_EQ(frame->windowTitle(), "Quillmere - 4.9.07.020 - Web Information - ZRWinMail");
  // Leaves the web view so that the next 177 has to open it again. A count of 1 afterwards, not 2,
  // tells a new browser from the earlier one navigating a second time.
  frame->OnCommand(132);
  ASSERT_NE(qobject_cast<CZRGeneralView*>(frame->ActiveView()), nullptr);
  frame->OnCommand(177);
  EXPECT_EQ(qobject_cast<CZRWebInfoView*>(frame->ActiveView())->Browser().NavigationCount(), 1) << "a new view";
  EXPECT_TRUE(seams.responder.questions.empty()) << "no view was modified";
}

TEST(Frame, TheShownViewsCommandKeepsItAndAModifiedViewAsksOnce) {
  zr::test::ZRGuiFakeSeams seams;
  Frame frame;
  CZRFormView* general = frame->ActiveView();
  general->SetModified(true);
  // 132 is the general view's own command, so the same object stays, still modified, and the
  // question is left for the next command.
  frame->OnCommand(132);
  EXPECT_EQ(frame->ActiveView(), general);
  EXPECT_TRUE(seams.responder.questions.empty());
  // The answer is queued first because the question is asked and answered inside OnCommand.
  // Answering No still lets the view change.
  seams.responder.answers = {CZRMessageBox::kIdNo};
  frame->OnCommand(177);
  ASSERT_EQ(seams.responder.questions.size(), 1u);
  EXPECT_EQ(seams.responder.questions[0].text, "Do You Want To Save Modifications ?");
  EXPECT_EQ(seams.responder.questions[0].defaultButton, CZRMessageBox::kIdYes);
  EXPECT_NE(qobject_cast<CZRWebInfoView*>(frame->ActiveView()), nullptr);
}

TEST(Frame, FrenchAndEnglishMenusKeepTheView) {
  zr::test::ZRGuiFakeSeams seams;
  Frame frame;
  // Moves off the general view the frame opens with, so a language change that fell back to it
  // would be noticed.
  frame->OnCommand(177);
  CZRFormView* view = frame->ActiveView();
  // Reads the menu bar afresh at each call, as the titles change with the language.
  auto titles = [&] {
    QStringList out;
    for (QAction* action : frame->menuBar()->actions()) out << action->text();
    return out;
  };
  EXPECT_EQ(titles(), (QStringList{"&File", "&Edit", "&View", "Tools", "&Record", "Languages", "&Help"}));
  EXPECT_TRUE(frame->Action(32862)->isChecked());
  frame->OnCommand(32863);
  EXPECT_EQ(titles(), (QStringList{"&Fichier", "&Edition", "&Affichage", "&Outils", "&Enregistrements", "&Langues", "&?"}));
  EXPECT_EQ(frame->ActiveView(), view);
  EXPECT_EQ(frame->Action(168)->text(), "&Enregister\tCtrl+S") << "the key that writes";
  EXPECT_EQ(frame->Action(32828)->text(), QString::fromUtf8("Editer un enregistrement via un boîte de dialogue\tCtrl+E"));
  EXPECT_EQ(frame->Action(177)->text(), "Web Site") << "the View menu is the same in both";
  EXPECT_TRUE(frame->Action(32863)->isChecked());
  EXPECT_FALSE(frame->Action(32862)->isChecked());
  frame->OnCommand(32862);
  EXPECT_EQ(titles().front(), "&File");
  EXPECT_EQ(frame->Action(168)->text(), "&Write\tCtrl+S");
  EXPECT_EQ(frame->ActiveView(), view);
}

TEST(Frame, CommandsReachTheShownViewOnlyAndCtrlSWrites) {
  zr::test::ZRGuiFakeSeams seams;
  // At 0 the restart question is not asked, so writing cannot bring it up here.
  WinMailApp().m_iApplyRestartServices = 0;
  std::vector<std::string> written;
  // The observer holds a reference to the local list, so it is removed below while the list still
  // exists.
  CZRGeneralView::SetWriteObserver([&](const std::string&, const std::string& key, const std::string&) { written.push_back(key); });
  Frame frame;
  // Key shortcuts reach only an active window, and the activation needs the event loop to run.
  frame->activateWindow();
  QApplication::processEvents();
  EXPECT_FALSE(frame->Action(168)->isEnabled()) << "nothing to write yet";
  QTest::keyClick(frame.frame.get(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(written.empty());
  // click() acts as a user's press does, emitting clicked as well as toggling the box.
  ZRFindControl<QCheckBox>(frame->ActiveView(), 1048)->click();  // a change to write
  EXPECT_TRUE(frame->Action(168)->isEnabled());
  QTest::keyClick(frame.frame.get(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_FALSE(written.empty());
  EXPECT_FALSE(frame->ActiveView()->IsModified());
  CZRGeneralView::SetWriteObserver(nullptr);

  // "New User Management" 1: the users view manages these tables.
  WinMailApp().m_iNewUserManagement = 1;
  // The setting was changed directly in the application object, so the actions are refreshed by
  // hand.
  frame->UpdateCommandStates();
  for (int command : {148, 149, 150}) EXPECT_FALSE(frame->Action(command)->isEnabled()) << command;
  // Calls the frame directly, past the disabled action, to show that the command itself is refused
  // and the general view stays.
  frame->OnCommand(149);
  EXPECT_EQ(frame->CurrentViewCommand(), CMainFrame::kGeneralView);
  WinMailApp().m_iNewUserManagement = 2;
  frame->UpdateCommandStates();
  EXPECT_TRUE(frame->Action(149)->isEnabled());
  // Record commands have no receiver in the general view.
  EXPECT_FALSE(frame->Action(197)->isEnabled());
  EXPECT_FALSE(frame->Action(165)->isEnabled());
}

TEST(Frame, TheRestartQuestionRestartsInOrder) {
  zr::test::ZRGuiFakeSeams seams;
  CZRWinMailApp& app = WinMailApp();
  app.m_iApplyRestartServices = 0;
  EXPECT_EQ(app.AskRestartServices(), CZRMessageBox::kIdNo);
  EXPECT_TRUE(seams.responder.questions.empty());
  app.m_iApplyRestartServices = 1;
  seams.responder.answers = {CZRMessageBox::kIdNo};
  EXPECT_EQ(app.AskRestartServices(), CZRMessageBox::kIdNo);
  // Checked before the Yes below, so the calls collected later belong to that answer alone.
  EXPECT_TRUE(seams.services->Calls().empty());
  ASSERT_EQ(seams.responder.questions.size(), 1u);
  EXPECT_EQ(seams.responder.questions[0].text, "Do You Want to Restart Services ?");
  seams.responder.answers = {CZRMessageBox::kIdYes};
  EXPECT_EQ(app.AskRestartServices(), CZRMessageBox::kIdYes);
  std::vector<std::string> controls;
  // The fake records waits among its calls; they are dropped so that only the order counts: both
  // services stop before either starts.
  for (const std::string& call : seams.services->Calls())
    if (call.rfind("sleep", 0) != 0) controls.push_back(call);
  EXPECT_EQ(controls, (std::vector<std::string>{"stop ZRPop3", "stop ZRSmtp", "start ZRPop3", "start ZRSmtp"}));
  // Switches the question off again for tests that run later in this process.
  app.m_iApplyRestartServices = 0;
}

}  // namespace
