// A service's panel: state texts, buttons and lamp after a refresh, and
// what a start or stop shows for each way it can end.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QWidget>

#include "CZRButton.h"
#include "ZRGuiFakes.h"
#include "ZRGuiTestSupport.h"
#include "ZRServiceStatePanel.h"

namespace {

using State = ZRServiceState;
using Script = zr::test::FakeServiceManager::Script;

TEST(ServicePanel, RefreshShowsTheStateButtonsAndLamp) {
  zr::test::GuiApp app;
  zr::test::ZRGuiFakeSeams seams;
  QWidget owner;
  ZRServiceStatePanel panel("ZRSmtp", &owner, {1004, 1005, 1006, 1024});
  const struct {
    State state;
    const char* text;
    bool start, stop;
    int lamp;
  } cases[] = {{State::Stopped, "Stopped.", true, false, 135},      {State::Running, "Running.", false, true, 136},
               {State::StartPending, "Start Pending.", false, false, 137}, {State::Paused, "Paused.", false, false, 137}};
  for (const auto& c : cases) {
    seams.services->SetScript("ZRSmtp", Script{true, true, {c.state}});
    EXPECT_EQ(panel.Refresh(), c.state == State::Running);
    EXPECT_EQ(panel.StateEdit()->text(), c.text);
    EXPECT_EQ(panel.StartButton()->isEnabled(), c.start) << c.text;
    EXPECT_EQ(panel.StopButton()->isEnabled(), c.stop) << c.text;
    EXPECT_EQ(panel.LampPicture(), c.lamp) << c.text;
  }
  seams.services->SetScript("ZRSmtp", Script{false, true, {State::Running}});
  panel.Refresh();
  EXPECT_EQ(panel.StateEdit()->text(), "OpenService failed");
  seams.services->connectOk = false;
  panel.Refresh();
  EXPECT_EQ(panel.StateEdit()->text(), "OpenSCManager failed");
  EXPECT_EQ(panel.LampPicture(), 137);
}

TEST(ServicePanel, StartAndStopEndInTheirTexts) {
  zr::test::GuiApp app;
  zr::test::ZRGuiFakeSeams seams;
  QWidget owner;
  ZRServiceStatePanel panel("ZRPop3", &owner, {1008, 1007, 1009, 1025});
  std::vector<QString> texts;
  QObject::connect(panel.StateEdit(), &QLineEdit::textChanged, [&](const QString& text) { texts.push_back(text); });

  // Started after two pending polls, then refreshed.
  seams.services->SetScript("ZRPop3", Script{true, true, {State::StartPending, State::StartPending, State::Running}});
  panel.Start();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Start Pending."), texts.end());
  EXPECT_EQ(seams.services->queries, 3 + 1) << "three polls and the refresh";
  EXPECT_EQ(panel.StateEdit()->text(), "Running.");

  // Pending for ever: given up after 120 s of the fake clock.
  texts.clear();
  seams.services->SetScript("ZRPop3", Script{true, true, {State::StopPending}});
  panel.Stop();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Failed to stop."), texts.end());

  // A refused request writes nothing of its own.
  texts.clear();
  seams.services->SetScript("ZRPop3", Script{true, false, {State::Running}});
  panel.Start();
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "Failed to Start."), texts.end());
  EXPECT_EQ(panel.StateEdit()->text(), "Running.");
}

TEST(ServicePanel, AStartThatFailsSaysTheServicesReason) {
  zr::test::GuiApp app;
  zr::test::ZRGuiFakeSeams seams;
  QWidget owner;
  ZRServiceStatePanel panel("ZRSmtp", &owner, {1008, 1007, 1009, 1025});
  // The service ran and stopped at once, leaving its reason.
  seams.services->SetScript("ZRSmtp", Script{true, true, {State::StartPending, State::Stopped}});
  seams.services->reasons["ZRSmtp"] = "port 25 is taken";
  panel.Start();
  EXPECT_NE(seams.responder.Texts().find("ZRSmtp Did Not Start: port 25 is taken"), std::string::npos)
      << seams.responder.Texts();

  // A start that works shows no box.
  seams.responder.questions.clear();
  seams.services->SetScript("ZRSmtp", Script{true, true, {State::StartPending, State::Running}});
  panel.Start();
  EXPECT_EQ(seams.responder.Texts(), "");
}

}  // namespace
