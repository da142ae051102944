// The console's general view: the activity counters from the shared section
// (pairs of one counter, a zeroed section, the next tick), the services'
// states through a fake manager (unreachable, a start and a stop, a start
// left pending until the bound while the window goes on), the enable rules,
// Write's changed keys in order with a failure kept, the configuration
// tool's write (its own process) on the same file meanwhile, ports that
// are no ports, and Start Retriever with the SMTP service stopped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "CZRButton.h"
#include "CZRCheckBox.h"
#include "CZREdit.h"
#include "CZRGeneralView.h"
#include "CZRMessageBox.h"
#include "ZREvent.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRIni.h"
#include "ZRServiceStatePanel.h"
#include "ZRShare.h"
#include "ZRWinMailTestSupport.h"

namespace {

using State = ZRServiceState;
using Script = zr::test::FakeServiceManager::Script;

// Fixture of the tests below. The members' order matters: the seams are built before the view and
// destroyed after it, so the view has its fake services, clock and responder for as long as it
// lives.
struct Shown {
  zr::test::ZRGuiFakeSeams seams;
  std::unique_ptr<CZRGeneralView> view;
  explicit Shown(bool running = true) {
    zr::test::WinMailApp();
    // The scripts are set before the view is built, because the OnUpdate that ends this
    // constructor already shows the services' states. Only the SMTP service's state follows the
    // parameter; POP3 runs in either case.
    seams.services->SetScript("ZRSmtp", Script{true, true, {running ? State::Running : State::Stopped}});
    seams.services->SetScript("ZRPop3", Script{true, true, {State::Running}});
    view = std::make_unique<CZRGeneralView>();
    view->resize(900, 700);
    view->show();
    view->OnUpdate();
  }
  QString Text(int id) { return ZRFindControl<QLineEdit>(view.get(), id)->text(); }
  QProgressBar* Bar(int id) { return ZRFindControl<QProgressBar>(view.get(), id); }
  // Looks a control up as a plain widget, for checks such as isEnabled that are the same for
  // edits, buttons and boxes.
  QWidget* Control(int id) { return ZRFindControl<QWidget>(view.get(), id); }
  CZRCheckBox* Box(int id) { return ZRFindControl<CZRCheckBox>(view.get(), id); }
};

// The shared section is zeroed before the view opens, so its first look finds no sessions. OnTimer
// is then called directly, which makes each look at the counters a step of the test instead of a
// wait for the real timer.
TEST(GeneralView, EachCounterTextPairsItsOwnCurrentAndHighWater) {
  ZRShareZeroes();
  Shown shown;
  const int texts[] = {1013, 1015, 1027, 1028, 1029, 1030, 1031};
  const int bars[] = {1098, 1099, 1100, 1101, 1102, 1103, 1104};
  for (int id : texts) EXPECT_EQ(shown.Text(id), "000/000") << id;
  for (int id : bars) {
    EXPECT_EQ(shown.Bar(id)->minimum(), 0);
    // With no sessions the maximum is 1 and not 0: Qt shows a progress bar whose minimum and
    // maximum are both 0 as a moving busy indicator, not as an empty bar.
    EXPECT_EQ(shown.Bar(id)->maximum(), 1) << id;
  }
  // Two SMTP sessions, then three IMAP ones of which one ended.
  ZRShareIncrement(ZR_SHARE_SMTP);
  ZRShareIncrement(ZR_SHARE_SMTP);
  // Three up and one down leave 2 alive with a high water of 3, shown as "002/003". Unequal
  // numbers prove that the text does not show one value twice, which "002/002" for SMTP could not.
  for (int i = 0; i < 3; ++i) ZRShareIncrement(ZR_SHARE_IMAP);
  ZRShareDecrement(ZR_SHARE_IMAP);
  shown.view->OnTimer();
  EXPECT_EQ(shown.Text(1013), "002/002");
  EXPECT_EQ(shown.Text(1027), "002/003");
  EXPECT_EQ(shown.Text(1015), "000/000");
  // The bar's scale is the high water of its own counter, here 2.
  EXPECT_EQ(shown.Bar(1098)->maximum(), 2);
  EXPECT_EQ(shown.Bar(1098)->value(), 2);
  ZRShareDecrement(ZR_SHARE_SMTP);
  ZRShareDecrement(ZR_SHARE_SMTP);
  shown.view->OnTimer();
  EXPECT_EQ(shown.Text(1013), "000/002");
  // Text and bar differ on purpose: the text gives the count at this moment (0), the bar the most
  // that were alive since the previous tick (2). A session that begins and ends between two ticks
  // can thus still be seen; the bar drops to 0 one tick later.
  EXPECT_EQ(shown.Bar(1098)->value(), 2) << "both were alive since the last look";
  shown.view->OnTimer();
  EXPECT_EQ(shown.Bar(1098)->value(), 0) << "none since";
  // The timer runs at the key's period; 1000 or less counts as 60000.
  zr::test::WinMailApp().WriteGuiInt(CZRGeneralView::kRefreshKey, 1000);
  // The tick itself reads the key again and sets the interval, so a new period takes hold without
  // reopening the view. 1000 is the largest value that still falls back to 60000.
  shown.view->OnTimer();
  EXPECT_EQ(shown.view->Timer().interval(), 60000);
  zr::test::WinMailApp().WriteGuiInt(CZRGeneralView::kRefreshKey, 5000);
  shown.view->OnTimer();
  EXPECT_EQ(shown.view->Timer().interval(), 5000);
  EXPECT_TRUE(shown.view->Timer().isActive());
}

TEST(GeneralView, AnUnreachableManagerDisablesTheFourButtons) {
  zr::test::ZRGuiFakeSeams outer;
  outer.services->connectOk = false;
  // The view's own seams replace the outer ones: make them unreachable too.
  Shown shown;
  shown.seams.services->connectOk = false;
  // The constructor has already shown the states from a manager that answered; only a new refresh
  // meets the failed connection.
  shown.view->OnRefresh();
  EXPECT_EQ(shown.Text(1004), "OpenSCManager failed");
  EXPECT_EQ(shown.Text(1012), "OpenSCManager failed");
  // Without a known state neither Start nor Stop can be offered, so both services' buttons go off
  // together.
  for (int id : {1006, 1008, 1010, 1014}) EXPECT_FALSE(shown.Control(id)->isEnabled()) << id;
}

// A script's states are what the fake manager reports one after the other, with the last one
// repeated: {StopPending, Stopped} ends stopped, a lone StartPending never ends. Stop and Start
// return only when their wait is over, so the results are checked right after the calls.
TEST(GeneralView, StopAndStartAndAStartLeftPendingEndsFailedWhileTheWindowGoesOn) {
  Shown shown;
  EXPECT_EQ(shown.Text(1004), "Running.");
  EXPECT_FALSE(shown.Control(1006)->isEnabled());
  EXPECT_TRUE(shown.Control(1008)->isEnabled());
  std::vector<QString> texts;
  // The texts in between are gone by the time Stop or Start returns, so they are collected from
  // the signal as they appear.
  QObject::connect(ZRFindControl<QLineEdit>(shown.view.get(), 1004), &QLineEdit::textChanged,
                   [&](const QString& text) { texts.push_back(text); });
  shown.seams.services->SetScript("ZRSmtp", Script{true, true, {State::StopPending, State::Stopped}});
  shown.view->SmtpPanel()->Stop();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Stopped."), texts.end());
  EXPECT_EQ(shown.Text(1004), "Stopped.");
  EXPECT_TRUE(shown.Control(1006)->isEnabled());

  // Pending for ever: the wait ends at 120 s of the fake clock while the
  // GUI thread keeps serving its timers.
  texts.clear();
  // The waits run on the fake clock and would take almost no real time; a little real sleep in
  // each gives the 5 ms timer below the chance to fire.
  shown.seams.services->sleepRealMs = 1;
  shown.seams.services->SetScript("ZRSmtp", Script{true, true, {State::StartPending}});
  int ticks = 0;
  QTimer painter;
  QObject::connect(&painter, &QTimer::timeout, [&] { ++ticks; });
  painter.start(5);
  // Only the distance on the fake clock counts. The bound is checked as "at least" 120000 ms,
  // since the last wait may step past it.
  int64_t before = shown.seams.clock->now;
  shown.view->SmtpPanel()->Start();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Start Pending."), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Failed to Start."), texts.end());
  EXPECT_GE(shown.seams.clock->now - before, 120000);
  // The timer can fire during Start only if the wait serves the event loop, so a single tick is
  // proof enough.
  EXPECT_GT(ticks, 0) << "the window kept working";
}

TEST(GeneralView, EnableRulesFollowTheirOwnBoxes) {
  Shown shown;
  auto set = [&](int id, bool on) {
    // A click is used, as it runs the view's handlers the way a person would and marks the view
    // modified. Qt ignores a click on a disabled button, which is why 1047 must be switched on
    // before 1053, which it enables.
    if (shown.Box(id)->isChecked() != on) shown.Box(id)->click();
  };
  set(1047, true);
  set(1053, true);
  EXPECT_TRUE(shown.Control(1019)->isEnabled());
  EXPECT_TRUE(shown.Control(1053)->isEnabled());
  EXPECT_TRUE(shown.Control(1022)->isEnabled());
  set(1047, false);
  // 1047 governs 1019 and the box 1053, but not what 1053 governs in turn: 1053 is disabled yet
  // still checked, so its count 1022 stays enabled.
  EXPECT_FALSE(shown.Control(1019)->isEnabled());
  EXPECT_FALSE(shown.Control(1053)->isEnabled());
  EXPECT_TRUE(shown.Control(1022)->isEnabled()) << "the count follows its own box, disabled or not";
  // Pairs of a port field and the box that enables it. Each box is set off and then on, so both
  // directions are checked whatever state the settings files gave it.
  const std::pair<int, int> ports[] = {{1016, 1044}, {1017, 1045}, {1069, 1048}, {1018, 1046},
                                       {1071, 1051}, {1020, 1049}, {1070, 1052}, {1021, 1050}};
  for (auto [edit, box] : ports) {
    set(box, false);
    EXPECT_FALSE(shown.Control(edit)->isEnabled()) << edit;
    set(box, true);
    EXPECT_TRUE(shown.Control(edit)->isEnabled()) << edit;
  }
  EXPECT_TRUE(shown.view->IsModified());
}

// The services' settings files get their bytes back: later tests read
// the ports from them.
struct KeptFiles {
  // Path and bytes of each file. No value means that the file did not exist, which is not the same
  // as an empty file: the first is removed again at the end, the second written back empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> files;
  KeptFiles() {
    zr::test::WinMailApp();  // the files' places
    for (const std::string& path : {ZRGlobalSmtp::GetInstance()->IniPath(), ZRGlobalPop3::GetInstance()->IniPath()})
      files.emplace_back(path, access(path.c_str(), F_OK) == 0 ? std::optional(zr::test::ReadFile(path)) : std::nullopt);
  }
  // Runs also when an ASSERT leaves the test early. The tests declare this object before the view,
  // so the files are put back after the view is gone.
  ~KeptFiles() {
    for (const auto& [path, bytes] : files) {
      if (bytes) {
        zr::test::WriteFile(path, *bytes);
      } else {
        unlink(path.c_str());
      }
    }
  }
};

// Reads the file at each call and not the settings object, whose members can be older: after a
// Write the file holds port 2525 while m_Port still has its former value.
std::string Key(const ZRGlobalData& settings, const char* key) {
  std::string value;
  zr::sys::IniGet(settings.SectionName(), key, value, settings.IniPath());
  return value;
}
std::string SmtpKey(const char* key) { return Key(*ZRGlobalSmtp::GetInstance(), key); }
std::string Pop3Key(const char* key) { return Key(*ZRGlobalPop3::GetInstance(), key); }

// The configuration tool's General page, in its own process on the same
// installation: the fields typed ("<id>=<text>") or clicked, then Apply.
void ToolApplies(const std::vector<std::string>& fields) {
  // Run waits for the tool to end, so its writes are in the file when this returns. A failed
  // ASSERT here leaves only this helper and not the calling test, which goes on.
  std::vector<std::string> argv = {zr::test::HelperPath("zrmail_tool_probe"), "general"};
  argv.insert(argv.end(), fields.begin(), fields.end());
  ASSERT_EQ(zr::test::Run(argv, {}, 60000), 0);
}

// The fields are changed in the order mailer count, IMAP box, SMTP port, while the port is
// expected first and the count last: the order belongs to the Write, not to the person's typing.
TEST(GeneralView, WriteWritesOnlyTheChangedKeysInOrderThenAsksTheRestart) {
  KeptFiles kept;
  Shown shown;
  zr::test::WinMailApp().m_iApplyRestartServices = 1;
  EXPECT_EQ(shown.view->GetCommandState(168), CZRFormView::CommandState::Disabled);
  std::vector<std::string> written;
  CZRGeneralView::SetWriteObserver([&](const std::string& section, const std::string& key, const std::string&) {
    written.push_back(section + ":" + key);
  });
  ZRFindControl<CZREdit>(shown.view.get(), 1023)->setText("12");
  shown.Box(1048)->click();
  ZRFindControl<CZREdit>(shown.view.get(), 1016)->setText("2525");
  EXPECT_EQ(shown.view->GetCommandState(168), CZRFormView::CommandState::Enabled);
  // The answer is queued before the command, because the question is asked and answered inside
  // OnCommand.
  shown.seams.responder.answers = {CZRMessageBox::kIdNo};
  EXPECT_TRUE(shown.view->OnCommand(168));
  // The observer is static and holds a reference to the local vector, so it must be taken off
  // before the test ends.
  CZRGeneralView::SetWriteObserver(nullptr);
  const std::vector<std::string> expected = {"ZRSmtpServer:port", "ZRPop3Server:Imap Enable",
                                             "ZRSmtpServer:Thread Mailer Count"};
  EXPECT_EQ(written, expected) << "the write order, and nothing the person left as it was";
  EXPECT_EQ(SmtpKey("port"), "2525");
  ASSERT_EQ(shown.seams.responder.questions.size(), 1u);
  EXPECT_EQ(shown.seams.responder.questions[0].text, "Do You Want to Restart Services ?");
  EXPECT_FALSE(shown.view->IsModified());
  EXPECT_NE(ZRGlobalSmtp::GetInstance()->m_Port, 2525) << "the service takes it at its restart";
  // The application is shared by the tests, so the restart question is switched off again for
  // those that follow.
  zr::test::WinMailApp().m_iApplyRestartServices = 0;
}

// The configuration tool moves the ports while the console shows the old
// ones: the console's Write puts its one change and leaves the tool's
// ports; where both changed one key, the console asks (No keeps the
// tool's value, Yes writes its own).
TEST(GeneralView, WriteKeepsWhatTheToolWroteSinceAndAsksWhereBothChangedAKey) {
  KeptFiles kept;
  // IMAP switched on, so that the tool's IMAP port field takes a port.
  ASSERT_TRUE(zr::sys::IniPutString("ZRPop3Server", "Imap Enable", "1", ZRGlobalPop3::GetInstance()->IniPath()));
  // The view must open after the key above is written: its IMAP box then starts checked, and the
  // click further down turns it off, which is the "0" expected in the file.
  Shown shown;
  zr::test::WinMailApp().m_iApplyRestartServices = 0;
  QString old = shown.Text(1016);
  ToolApplies({"1010=2631", "1011=2632", "1069=2633"});
  ASSERT_EQ(SmtpKey("port"), "2631");
  EXPECT_EQ(shown.Text(1016), old) << "the console still shows what it read";
  shown.Box(1048)->click();
  EXPECT_TRUE(shown.view->OnFileWrite());
  // Both programs wrote, but to different keys, so there is no conflict and nothing to ask.
  EXPECT_TRUE(shown.seams.responder.questions.empty());
  EXPECT_EQ(SmtpKey("port"), "2631");
  EXPECT_EQ(Pop3Key("Pop3 port"), "2632");
  EXPECT_EQ(Pop3Key("Imap port"), "2633");
  EXPECT_EQ(Pop3Key("Imap Enable"), "0") << "the console's own change";
  EXPECT_EQ(shown.Text(1016), "2631") << "the view shows the file again";
  EXPECT_EQ(shown.Text(1069), "2633");

  // Both rounds type 2600. With No the tool's 2701 stays in the file and returns to the field;
  // with Yes the tool's 2702 is replaced by 2600.
  const struct {
    int answer;
    const char* tool;
    const char* kept;
  } cases[] = {{CZRMessageBox::kIdNo, "2701", "2701"}, {CZRMessageBox::kIdYes, "2702", "2600"}};
  for (const auto& c : cases) {
    shown.seams.responder.questions.clear();
    // The field is changed before the tool runs, so the tool's value arrives after the view's last
    // read and the key has changed on both sides.
    ZRFindControl<CZREdit>(shown.view.get(), 1016)->setText("2600");
    ToolApplies({std::string("1010=") + c.tool});
    shown.seams.responder.answers = {c.answer};
    EXPECT_TRUE(shown.view->OnFileWrite());
    ASSERT_EQ(shown.seams.responder.questions.size(), 1u) << shown.seams.responder.Texts();
    const ZRMessageQuestion& asked = shown.seams.responder.questions[0];
    EXPECT_TRUE(asked.text.contains("Changed by Another Program") && asked.text.contains(c.tool) &&
                asked.text.contains("2600"))
        << asked.text.toStdString();
    // No is the default, so answering without a choice does not overwrite the other program's
    // value.
    EXPECT_EQ(asked.defaultButton, CZRMessageBox::kIdNo);
    EXPECT_EQ(SmtpKey("port"), c.kept);
    EXPECT_EQ(shown.Text(1016), c.kept);
  }
}

// A port outside 1..65535 in any port field refuses the whole Write.
TEST(GeneralView, APortThatIsNoPortIsRefusedAndNothingIsWritten) {
  KeptFiles kept;
  Shown shown;
  std::string smtp = zr::test::ReadFile(ZRGlobalSmtp::GetInstance()->IniPath());
  std::string pop3 = zr::test::ReadFile(ZRGlobalPop3::GetInstance()->IniPath());
  for (int id : {1016, 1017, 1069, 1018, 1071, 1020, 1070, 1021}) {
    // The values outside the range would look valid if cut to 16 bits: 70000 would become 4464,
    // 350259 would become 22579 and -1 would become 65535.
    for (const char* typed : {"70000", "0", "-1", "350259"}) {
      shown.seams.responder.questions.clear();
      shown.Box(1048)->click();  // a change that would be written
      CZREdit* edit = ZRFindControl<CZREdit>(shown.view.get(), id);
      QString before = edit->text();
      edit->setText(QString::fromLatin1(typed));
      EXPECT_FALSE(shown.view->OnFileWrite()) << id << " " << typed;
      ASSERT_EQ(shown.seams.responder.questions.size(), 1u) << id << " " << typed;
      EXPECT_TRUE(shown.seams.responder.questions[0].text.contains("is no port (1 to 65535)"));
      EXPECT_TRUE(shown.view->IsModified());
      // Field and box go back to what they were, so each round has one bad port and one valid
      // change, and a refusal can be blamed on this field alone.
      edit->setText(before);
      shown.Box(1048)->click();
    }
  }
  // One comparison at the end covers all rounds: a single IMAP change let through by any of them
  // would show in the POP3 file.
  EXPECT_EQ(zr::test::ReadFile(ZRGlobalSmtp::GetInstance()->IniPath()), smtp);
  EXPECT_EQ(zr::test::ReadFile(ZRGlobalPop3::GetInstance()->IniPath()), pop3);
}

// The thread counts are judged by the settings catalogue, as in the tool:
// no whole number, or past 32 bits, refuses the whole Write naming the key.
TEST(GeneralView, ACountTheCatalogueRefusesIsRefusedAndNothingIsWritten) {
  KeptFiles kept;
  Shown shown;
  std::string smtp = zr::test::ReadFile(ZRGlobalSmtp::GetInstance()->IniPath());
  const std::pair<int, const char*> counts[] = {{1022, "Thread Retriever Count"}, {1023, "Thread Mailer Count"}};
  for (const auto& [id, key] : counts) {
    // 4294967301 is 2^32 + 5 and would pass as a count of 5 if it were cut to 32 bits.
    for (const char* typed : {"abc", " -5x", "4294967301"}) {
      shown.seams.responder.questions.clear();
      CZREdit* edit = ZRFindControl<CZREdit>(shown.view.get(), id);
      QString before = edit->text();
      edit->setText(QString::fromLatin1(typed));
      EXPECT_FALSE(shown.view->OnFileWrite()) << id << " " << typed;
      ASSERT_EQ(shown.seams.responder.questions.size(), 1u) << id << " " << typed;
      QString box = shown.seams.responder.questions[0].text;
      EXPECT_TRUE(box.contains(QStringLiteral("Setting '%1': '%2'").arg(key, typed))) << box.toStdString();
      EXPECT_TRUE(shown.view->IsModified());
      edit->setText(before);
    }
  }
  // Both counts are keys of the SMTP settings, so this is the file to compare.
  EXPECT_EQ(zr::test::ReadFile(ZRGlobalSmtp::GetInstance()->IniPath()), smtp);
}

// Every number field of the page, as typed: stored whole, or refused
// naming the field and its range with nothing written (no blank, comma or
// letter dropped, no number wrapped or cut).
TEST(GeneralView, EveryNumberFieldIsStoredAsTypedOrRefusedNamingItsRange) {
  KeptFiles kept;
  Shown shown;
  // One number field: its control, the file and key that store it, the name and range its refusal
  // must show, and the two ends of the range that must be accepted.
  struct Field {
    int id;
    bool smtp;
    const char* key;
    const char* name;  // as the refusal names it
    const char* range;
    const char* low;
    const char* high;
  };
  const Field fields[] = {
      {1016, true, "port", "SMTP Port", "1 to 65535", "1", "65535"},
      {1017, false, "Pop3 port", "POP3 Port", "1 to 65535", "1", "65535"},
      {1021, false, "Alt Http port", "Alt Http port", "1 to 65535", "1", "65535"},
      {1022, true, "Thread Retriever Count", "Setting 'Thread Retriever Count'", "1 to 96", "1", "96"},
      {1023, true, "Thread Mailer Count", "Setting 'Thread Mailer Count'", "1 to 96", "1", "96"},
  };
  // Each text would turn into some number under a lenient reading: "12abc" into 12, " 2 5" and "25
  // " into 25, "1,5" into 15, and 4294967296 into 0 at 32 bits. The first one is 2^31, just past a
  // signed 32-bit number.
  const char* refused[] = {"2147483648", "4294967296", "99999999999999999999", "-1", "12abc", " 2 5", "1,5", "0",
                           " 25", "25 "};
  for (const Field& field : fields) {
    CZREdit* edit = ZRFindControl<CZREdit>(shown.view.get(), field.id);
    for (const char* typed : refused) {
      shown.seams.responder.questions.clear();
      // Read anew in each round, because the accepted values of the fields before this one have
      // changed the files.
      std::string smtp = zr::test::ReadFile(ZRGlobalSmtp::GetInstance()->IniPath());
      std::string pop3 = zr::test::ReadFile(ZRGlobalPop3::GetInstance()->IniPath());
      QString before = edit->text();
      edit->setText(QString::fromLatin1(typed));
      EXPECT_FALSE(shown.view->OnFileWrite()) << field.key << " '" << typed << "'";
      ASSERT_EQ(shown.seams.responder.questions.size(), 1u) << field.key << " '" << typed << "'";
      QString box = shown.seams.responder.questions[0].text;
      EXPECT_TRUE(box.contains(QString::fromLatin1(field.name)) && box.contains(QString::fromLatin1(field.range)))
          << field.key << " '" << typed << "': " << box.toStdString();
      EXPECT_EQ(zr::test::ReadFile(ZRGlobalSmtp::GetInstance()->IniPath()), smtp) << field.key << " '" << typed << "'";
      EXPECT_EQ(zr::test::ReadFile(ZRGlobalPop3::GetInstance()->IniPath()), pop3) << field.key << " '" << typed << "'";
      edit->setText(before);
    }
    // Both ends belong to the range. The stored text is compared as typed, so "65535" must come
    // back as these five characters.
    for (const char* typed : {field.low, field.high}) {
      shown.seams.responder.questions.clear();
      edit->setText(QString::fromLatin1(typed));
      EXPECT_TRUE(shown.view->OnFileWrite()) << field.key << " " << typed << " " << shown.seams.responder.Texts();
      EXPECT_EQ(field.smtp ? SmtpKey(field.key) : Pop3Key(field.key), typed);
    }
  }
}

// A Write that wrote nothing (every field as the files hold it) asks no
// restart: nothing would change.
TEST(GeneralView, AWriteOfNothingAsksNoRestart) {
  KeptFiles kept;
  Shown shown;
  // With the question switched on, its absence below can only come from the Write having changed
  // nothing.
  zr::test::WinMailApp().m_iApplyRestartServices = 1;
  // Sets the flag alone: the view counts as modified while each field still equals the file.
  shown.view->SetModified(true);
  EXPECT_TRUE(shown.view->OnFileWrite());
  EXPECT_TRUE(shown.seams.responder.questions.empty()) << shown.seams.responder.Texts();
  zr::test::WinMailApp().m_iApplyRestartServices = 0;
}

TEST(GeneralView, AFileThatCannotBeWrittenKeepsTheViewModifiedAndIsNamedOnce) {
  Shown shown;
  std::string ini = ZRGlobalPop3::GetInstance()->IniPath();
  // The view has read the file by now, so only the Write meets the obstacle. Moving the file aside
  // keeps its content without a copy.
  ASSERT_EQ(rename(ini.c_str(), (ini + ".kept").c_str()), 0);
  // A folder cannot be opened for writing by any user, root included, whereas a file with its
  // write permission taken away would still be writable for root.
  ASSERT_EQ(mkdir(ini.c_str(), 0700), 0) << "a folder where the file was";
  ZRFindControl<CZREdit>(shown.view.get(), 1017)->setText("1110");
  EXPECT_FALSE(shown.view->OnFileWrite());
  // The file is put back before the checks, since the ASSERT among them could leave the test with
  // the folder still in place.
  rmdir(ini.c_str());
  rename((ini + ".kept").c_str(), ini.c_str());
  EXPECT_TRUE(shown.view->IsModified());
  ASSERT_EQ(shown.seams.responder.questions.size(), 1u) << "one notice, no restart question";
  EXPECT_TRUE(shown.seams.responder.questions[0].text.contains(ZRQ(ini)));
}

// The order of the names matters: the first four belong to Refresh, the last to Start Retriever,
// and the loops below rely on these positions.
TEST(GeneralView, RefreshWakesFourThreadsAndStartRetrieverOne) {
  Shown shown;
  const char* names[] = {"ZRSmtp - Saver Event", "ZRPop3 - Saver Event", "ZRSmtp - Statistic Event",
                         "ZRPop3 - Statistic Event", "ZRSmtp - Retriever Event"};
  ZREvent events[5];
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(events[i].OpenCreate(names[i], false, false)) << names[i];
    // An event of this name may already exist and be set, so each is cleared before the button is
    // pressed.
    events[i].Reset("test", __LINE__);
  }
  ZRFindControl<QPushButton>(shown.view.get(), 1026)->click();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(events[i].IsSet()) << names[i];
  // Refresh must leave the retriever alone; only its own command wakes it.
  EXPECT_FALSE(events[4].IsSet());
  shown.view->OnStartRetriever();
  EXPECT_TRUE(events[4].IsSet());
  EXPECT_TRUE(shown.seams.responder.questions.empty());
}

// The button stays enabled with the service stopped, since a click on a disabled one would do
// nothing and no message would come. The command checks the state itself, tells the person and
// leaves the event unset.
TEST(GeneralView, StartRetrieverWithTheSmtpServiceStoppedSaysSoAndWakesNothing) {
  Shown shown(false);
  ZREvent retriever;
  ASSERT_TRUE(retriever.OpenCreate("ZRSmtp - Retriever Event", false, false));
  retriever.Reset("test", __LINE__);
  ZRFindControl<QPushButton>(shown.view.get(), CZRGeneralView::kStartRetriever)->click();
  EXPECT_FALSE(retriever.IsSet());
  ASSERT_EQ(shown.seams.responder.questions.size(), 1u);
  EXPECT_EQ(shown.seams.responder.questions[0].text,
            "The Service ZRSmtp Is Not Running: Nothing Can Retrieve the Mail Until It Runs");
}

}  // namespace
