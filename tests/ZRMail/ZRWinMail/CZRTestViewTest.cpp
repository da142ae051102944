// The console's load-test views with stand-in threads: the SSL and TLS
// boxes and the port, the keys and their order, the values shared with the
// configuration tool's dialogs, repeated runs (one completion box, the last
// summary) while the frame keeps the view and the window open, and ports
// that are no port.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "CZRApplication.h"
#include "CZRMessageBox.h"
#include "CZRTestDialog.h"
#include "CZRTestView.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRIni.h"
#include "ZRProtocolFake.h"
#include "ZRWinMailTestSupport.h"

namespace {

std::atomic<bool> g_Hold{false};

// A thread that waits while held (or until told to stop), then reports its
// repetition as its success count and its last error.
class StandIn : public ZRTestThreadBase {
 public:
  StandIn(ZRThreadManager* manager, int repetition) : ZRTestThreadBase(manager, 110), m_iRepetition(repetition) {}

 protected:
  // Replaces the whole dialogue with a server: no connection is made, and the only results are the
  // ones set at the end.
  void RunDialogue() override {
    // Waits in steps of 5 so that a stop request is noticed soon. A stopped thread returns before
    // it sets an error or a count, so it adds neither.
    while (g_Hold)
      if (StopSleep(5)) return;
    SetLastError("Repetition " + std::to_string(m_iRepetition) + "\r\n");
    // The success count carries the repetition number, so a summary tells which repetition it came
    // from: two threads of repetition 3 add up to 6.
    SetResults(m_iRepetition, 0, 0, 0);
  }
  int JudgeLine(const char*, const std::string&) override { return 1; }

 private:
  int m_iRepetition;
};

// Waits with QTest::qWait, which keeps the event loop turning, so timers and queued signals still
// reach the view; a plain sleep would hold them back. Gives up after 20000 ms.
bool WaitUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 20000) QTest::qWait(5);
  // Asks once more after the loop, so a condition that came true during the last wait still
  // counts. False means the time ran out.
  return done();
}

// Gives null when the form has no such control, and the tests use that where forms differ. Box
// dereferences the result at once, so its id must exist on the form.
QLineEdit* Edit(QWidget* parent, int id) { return ZRFindControl<QLineEdit>(parent, id); }
QCheckBox* Check(QWidget* parent, int id) { return ZRFindControl<QCheckBox>(parent, id); }
QString Box(QWidget* parent, int id) { return ZRFindControl<QPlainTextEdit>(parent, id)->toPlainText(); }

class TestViews : public ::testing::Test {
 protected:
  void SetUp() override { zr::test::WinMailApp(); }
  // The factory and the pause are static and outlive a test. A factory left in place would hold
  // references to locals of a finished test body, and a hold left on would keep the next test's
  // threads waiting.
  void TearDown() override {
    ZRLoadTestPanel::SetFactory(nullptr);
    ZRLoadTestPanel::SetLoopPause(ZRLoadTestPanel::kLoopPauseMs);
    g_Hold = false;
  }
  // Answers the message boxes in place of a person: the answers are set before Start, in the order
  // the boxes will come, and the questions asked are collected for the checks. In these tests 6
  // lets a run start, 7 declines it and 1 closes the completion box.
  zr::test::ZRGuiFakeSeams m_Seams;
};

// Each case sets a port that belongs to no protocol, 2525, then clicks boxes. If 2525 is still
// there at the end, the clicks did not touch the port.
TEST_F(TestViews, SslAndTlsClicksMoveThePort) {
  struct Case {
    ZRLoadTestKind kind;
    bool tlsFirst;
    std::vector<int> clicks;
    const char* port;
    bool ssl;
    bool tls;
  } cases[] = {
      {ZRLoadTestKind::Imap4, false, {1096}, "993", true, false},
      {ZRLoadTestKind::Imap4, false, {1096, 1098}, "143", false, true},
      {ZRLoadTestKind::Pop3, false, {1096}, "995", true, false},
      {ZRLoadTestKind::Pop3, false, {1096, 1096}, "110", false, false},
      {ZRLoadTestKind::Pop3, true, {1096}, "995", true, false},       // SSL unticks TLS
      {ZRLoadTestKind::Pop3, true, {1098}, "2525", false, false},     // TLS unticked: nothing else
      {ZRLoadTestKind::Smtp, false, {1096}, "465", true, false},
      {ZRLoadTestKind::Smtp, false, {1096, 1099}, "25", false, true},  // SMTP's TLS is 1099
      {ZRLoadTestKind::Smtp, false, {1098}, "2525", false, false},     // ... and 1098 "Simulate"
  };
  for (const Case& c : cases) {
    CZRTestView view(c.kind);
    view.OnUpdate();
    int tlsId = c.kind == ZRLoadTestKind::Smtp ? 1099 : 1098;
    Edit(&view, 1078)->setText("2525");
    // setChecked emits no clicked signal, so preparing the boxes leaves 2525 alone. The case that
    // starts with TLS ticked and clicks it off relies on this.
    Check(&view, 1096)->setChecked(false);
    Check(&view, tlsId)->setChecked(c.tlsFirst);
    // click() toggles the box and emits clicked, as a mouse would. For POP3 the clicks {1096,
    // 1096} tick SSL, giving 995, then untick it, giving 110.
    for (int id : c.clicks) Check(&view, id)->click();
    SCOPED_TRACE(testing::Message() << int(c.kind) << " case port " << c.port);
    EXPECT_EQ(Edit(&view, 1078)->text(), c.port);
    EXPECT_EQ(Check(&view, 1096)->isChecked(), c.ssl);
    EXPECT_EQ(Check(&view, tlsId)->isChecked(), c.tls);
  }
}

TEST_F(TestViews, StartWritesTheKeysInTheirOrderAndTheDialogsShowThem) {
  // Loaded before anything is stored and kept until the end, where its host field must still show
  // the old value.
  CZRTestSmtpView smtp;
  smtp.OnUpdate();
  CZRTestImap4View view;
  view.OnUpdate();
  EXPECT_EQ(Edit(&view, 1078)->text(), "143");
  EXPECT_EQ(Edit(&view, 1097)->text(), "1");
  EXPECT_EQ(Edit(&view, 1079)->text(), "20");
  EXPECT_EQ(Edit(&view, 1080)->text(), "10");
  // Keys that are not in the file yet are added in the order written.
  const std::string file = CZRApplication::Instance()->m_szGuiIniFile;
  const std::vector<std::string> order = {
      "Test - Hostname", "Test - IMAP4 Port Number", "Test - SSL", "Test - TLS", "Test - Username",
      "Test - Password", "Test - Number Of Thread", "Test - Number Of Client by Thread", "Test - Number Of Loops",
      "Test - Sleep Test Delay Operation", "Test - Sleep Test Retry Operation"};
  // A key already in the file would be rewritten where it stands and say nothing about the order
  // of writing, so the keys are removed first.
  for (const std::string& key : order) EXPECT_TRUE(zr::sys::IniDeleteKey("ZRMailGui", key.c_str(), file));
  Edit(&view, 1121)->setText("mail.example.org");
  // The selection makes the typed digits replace the old port instead of joining it. Key clicks
  // are used because setText emits no textEdited and so does not pass for typing.
  Edit(&view, 1078)->selectAll();
  QTest::keyClicks(Edit(&view, 1078), "1143");  // typed: the person's port
  Check(&view, 1098)->setChecked(true);
  Edit(&view, 1119)->setText("bob");
  Edit(&view, 1120)->setText("pw \"x\"");
  Edit(&view, 1122)->setText("3");
  Edit(&view, 1123)->setText("4");
  Edit(&view, 1097)->setText("2");
  Edit(&view, 1079)->setText("0");
  Edit(&view, 1080)->setText("5");
  m_Seams.responder.answers = {7};  // No: the values are stored all the same
  view.Panel().OnStart();
  EXPECT_TRUE(view.CanLeave());
  std::vector<std::string> written;
  std::ifstream in(file);
  // Matches at the start of the line and includes the "=", so a longer key with the same beginning
  // is not taken for this one.
  for (std::string line; std::getline(in, line);)
    for (const std::string& key : order)
      if (line.rfind(key + "=", 0) == 0) written.push_back(key);
  // Comparing the whole lists catches a missing key, a doubled key and a wrong order in one check.
  EXPECT_EQ(written, order);
  EXPECT_EQ(m_Seams.responder.questions.back().text, "Do You Want To Start the IMap4 Test ?");

  // The tool's dialog opens with what the view stored, and the reverse.
  {
    // The values were stored from an IMAP4 view and are read by a POP3 dialog, so this also shows
    // that host, user, password and counts are shared between protocols. The dialog needs no
    // OnUpdate to fill its fields.
    CZRTestPop3Dialog dialog;
    EXPECT_EQ(Edit(&dialog, 1121)->text(), "mail.example.org");
    EXPECT_EQ(Edit(&dialog, 1119)->text(), "bob");
    EXPECT_EQ(Edit(&dialog, 1120)->text(), "pw \"x\"");
    EXPECT_EQ(Edit(&dialog, 1122)->text(), "3");
    EXPECT_EQ(Edit(&dialog, 1123)->text(), "4");
    Edit(&dialog, 1121)->setText("other.example.org");
    Edit(&dialog, 1119)->setText("carol");
    Edit(&dialog, 1122)->setText("7");
    m_Seams.responder.answers = {7};
    // Declined like the view's start, so this only stores the changed values for the POP3 view
    // that follows.
    dialog.OnStart();
  }
  CZRTestPop3View pop3;
  pop3.OnUpdate();
  EXPECT_EQ(Edit(&pop3, 1121)->text(), "other.example.org");
  EXPECT_EQ(Edit(&pop3, 1119)->text(), "carol");
  EXPECT_EQ(Edit(&pop3, 1122)->text(), "7");
  EXPECT_EQ(Edit(&pop3, 1078)->text(), "110");  // each protocol keeps its own port
  EXPECT_TRUE(Check(&pop3, 1098)->isChecked());  // SSL, TLS, loops and pauses are shared
  EXPECT_EQ(Edit(&pop3, 1097)->text(), "2");
  EXPECT_EQ(Edit(&pop3, 1080)->text(), "5");
  EXPECT_EQ(Edit(&smtp, 1121)->text(), "localhost") << "a view loads once, at its first update";
}

TEST_F(TestViews, LoopsRunOneAfterAnotherAndTheFrameKeepsTheViewMeanwhile) {
  zr::test::Frame frame;
  frame->SwitchView(32779);
  auto* view = qobject_cast<CZRTestView*>(frame->ActiveView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->FormId(), 214);
  EXPECT_EQ(frame.document->GetTitle(), "Quillmere - 4.9.07.020 - Test Imap4");
  EXPECT_EQ(ZRFindControl<QWidget>(view, 2), nullptr) << "no Cancel";
  int made = 0;
  const int threads = 2;
  // The number of threads made so far gives the repetition: with two threads, (made - 1) / 2 + 1
  // is 1 for the first two, 2 for the third and fourth, 3 for the last two.
  ZRLoadTestPanel::SetFactory([&](ZRLoadTestKind, ZRThreadManager* manager) {
    ++made;
    return std::make_unique<StandIn>(manager, (made - 1) / threads + 1);
  });
  // Shortens the pause between repetitions to keep the test quick; TearDown puts the usual one
  // back.
  ZRLoadTestPanel::SetLoopPause(20);
  Edit(view, 1122)->setText(QString::number(threads));
  Edit(view, 1123)->setText("1");
  Edit(view, 1097)->setText("3");
  m_Seams.responder.answers = {6, 1};
  // Must be set before Start, or the threads could finish before the checks on the busy view are
  // made.
  g_Hold = true;
  view->Panel().OnStart();
  ASSERT_FALSE(view->CanLeave()) << "Start returns while the run goes on";
  EXPECT_FALSE(ZRFindControl<QWidget>(view, 1)->isEnabled());
  frame->SwitchView(CMainFrame::kGeneralView);
  EXPECT_EQ(frame->ActiveView(), view) << "a busy view is not left";
  EXPECT_FALSE(frame->Action(CMainFrame::kGeneralView)->isEnabled());
  // Stays off from here on, so the held repetition ends and the two after it pass without waiting.
  g_Hold = false;
  ASSERT_TRUE(WaitUntil([&] { return view->CanLeave(); }));
  EXPECT_EQ(made, 3 * threads);
  // The 6 is the last repetition alone, two threads reporting 3 each. A total over the three
  // repetitions would be 2 + 4 + 6 = 12.
  EXPECT_TRUE(Box(view, 1124).endsWith("Failure: 0\nSuccess: 6\n")) << Box(view, 1124).toStdString();
  EXPECT_TRUE(Box(view, 1126).contains("Repetition 3"));
  EXPECT_FALSE(Box(view, 1126).contains("Repetition 2")) << "each repetition clears the error box";
  ASSERT_EQ(m_Seams.responder.questions.size(), 2u) << "one completion box, after the last repetition";
  EXPECT_EQ(m_Seams.responder.questions[1].text, "All The Threads Completed");
  EXPECT_TRUE(ZRFindControl<QWidget>(view, 1)->isEnabled());
  EXPECT_TRUE(frame->Action(CMainFrame::kGeneralView)->isEnabled());

  // No loops: nothing runs, and the box says so.
  made = 0;
  Edit(view, 1097)->setText("0");
  m_Seams.responder.answers = {6, 1};
  view->Panel().OnStart();
  EXPECT_TRUE(view->CanLeave());
  EXPECT_EQ(made, 0);
  // The list was not cleared, so it holds the two boxes of the first run and two more: the start
  // question at index 2 and this notice at index 3.
  ASSERT_EQ(m_Seams.responder.questions.size(), 4u);
  EXPECT_EQ(m_Seams.responder.questions[3].text, "No Test Ran: the Number of Loops Is 0");

  // No thread made: the run ran nothing, and says so.
  ZRLoadTestPanel::SetFactory([&](ZRLoadTestKind, ZRThreadManager*) { return std::unique_ptr<ZRTestThreadBase>(); });
  Edit(view, 1097)->setText("1");
  m_Seams.responder.answers = {6, 1};
  view->Panel().OnStart();
  // Unlike the run with 0 loops, this one is waited for before its closing box is checked.
  ASSERT_TRUE(WaitUntil([&] { return view->CanLeave(); }));
  ASSERT_EQ(m_Seams.responder.questions.size(), 6u);
  EXPECT_EQ(m_Seams.responder.questions[5].text, "No Test Ran: No Thread Was Started");
  frame->SwitchView(CMainFrame::kGeneralView);
  EXPECT_NE(frame->ActiveView(), view);
}

// Numbers the settings catalogue refuses (no whole number, out of range)
// are said at Start, naming the field: nothing is stored, nothing runs,
// no start question; in the console's view and the tool's dialog alike.
TEST_F(TestViews, NumbersTheCatalogueRefusesAreNeitherStoredNorRun) {
  const std::string file = CZRApplication::Instance()->m_szGuiIniFile;
  const struct {
    int field;
    const char* typed;
    const char* why;
  } cases[] = {
      {1097, "abc", "Number of Loops"}, {1079, "--", "Delay"},         {1080, "-5", "Retry"},
      {1122, "0", "Number of Threads"}, {1123, "x", "Number of Clients / Thread"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    CZRTestPop3View view;
    view.OnUpdate();
    // Taken after OnUpdate and before Start, so a difference found later can only come from the
    // refused start.
    const std::string before = zr::test::ReadFile(file);
    // Emptied for each case, so that a size of 1 means the refusal was the only box shown.
    m_Seams.responder.questions.clear();
    Edit(&view, c.field)->setText(c.typed);
    view.Panel().OnStart();
    ASSERT_EQ(m_Seams.responder.questions.size(), 1u) << m_Seams.responder.Texts();
    EXPECT_TRUE(m_Seams.responder.questions[0].text.startsWith(QString::fromUtf8(c.why) + ":"))
        << m_Seams.responder.Texts();
    EXPECT_EQ(m_Seams.responder.questions[0].icon, ZRMessageIcon::Error);
    EXPECT_EQ(zr::test::ReadFile(file), before) << "nothing stored";
    EXPECT_TRUE(view.CanLeave());
  }
  CZRTestPop3Dialog dialog;
  Edit(&dialog, 1122)->setText("many");
  m_Seams.responder.questions.clear();
  dialog.OnStart();
  ASSERT_EQ(m_Seams.responder.questions.size(), 1u);
  EXPECT_TRUE(m_Seams.responder.questions[0].text.startsWith("Number of Threads:")) << m_Seams.responder.Texts();
}

// The thread and client counts, as typed, in the console's view and the
// tool's dialog: stored whole when within 1 to 4096 (the engine's limit),
// else refused naming the field and the range before anything is stored
// or asked.
TEST_F(TestViews, CountsAreStoredAsTypedOrRefusedNamingTheirRange) {
  const std::string file = CZRApplication::Instance()->m_szGuiIniFile;
  const struct {
    int field;
    const char* key;
    const char* name;
  } fields[] = {{1122, "Test - Number Of Thread", "Number of Threads"},
                {1123, "Test - Number Of Client by Thread", "Number of Clients / Thread"}};
  // The first three overflow 32 or 64 bits; cut to 32 bits, 4294967296 would become 0. "12abc" and
  // "1,5" would pass as 12 and 1 if reading stopped at the first odd character. 0 and 4097 lie
  // just outside the range.
  const char* refused[] = {"2147483648", "4294967296", "99999999999999999999", "-1", "12abc", " 2 5", "1,5",
                           "0", "4097", "5000", "99999"};
  for (bool console : {true, false}) {
    for (const auto& f : fields) {
      for (const char* typed : refused) {
        SCOPED_TRACE(std::string(console ? "view " : "dialog ") + f.key + " '" + typed + "'");
        m_Seams.responder.questions.clear();
        CZRTestPop3View view;
        CZRTestPop3Dialog dialog;
        if (console) view.OnUpdate();
        // Both forms exist in each round, but only the chosen one is filled and started, so the
        // same checks serve both.
        QWidget* form = console ? static_cast<QWidget*>(&view) : static_cast<QWidget*>(&dialog);
        const std::string before = zr::test::ReadFile(file);
        Edit(form, f.field)->setText(QString::fromLatin1(typed));
        if (console) view.Panel().OnStart(); else dialog.OnStart();
        ASSERT_EQ(m_Seams.responder.questions.size(), 1u) << m_Seams.responder.Texts();
        QString box = m_Seams.responder.questions[0].text;
        EXPECT_TRUE(box.startsWith(QString::fromUtf8(f.name) + ":") && box.contains("1 to 4096")) << box.toStdString();
        EXPECT_EQ(zr::test::ReadFile(file), before) << "nothing stored";
      }
      for (const char* typed : {"1", "4096"}) {
        SCOPED_TRACE(std::string(console ? "view " : "dialog ") + f.key + " " + typed);
        m_Seams.responder.questions.clear();
        // No stores the count without starting the run, so accepting 4096 does not create 4096
        // threads.
        m_Seams.responder.answers = {CZRMessageBox::kIdNo};
        CZRTestPop3View view;
        CZRTestPop3Dialog dialog;
        if (console) view.OnUpdate();
        QWidget* form = console ? static_cast<QWidget*>(&view) : static_cast<QWidget*>(&dialog);
        Edit(form, f.field)->setText(QString::fromLatin1(typed));
        if (console) view.Panel().OnStart(); else dialog.OnStart();
        ASSERT_EQ(m_Seams.responder.questions.size(), 1u) << "only the start question: " << m_Seams.responder.Texts();
        std::string stored;
        zr::sys::IniGet("ZRMailGui", f.key, stored, file);
        // Compared as text, so the count must be stored with the very digits typed.
        EXPECT_EQ(stored, typed);
      }
    }
  }
}

TEST_F(TestViews, TheConsoleDoesNotCloseWhileARunLasts) {
  zr::test::Frame frame;
  frame->SwitchView(32780);
  auto* view = qobject_cast<CZRTestView*>(frame->ActiveView());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->FormId(), 216);
  ZRLoadTestPanel::SetFactory([](ZRLoadTestKind, ZRThreadManager* manager) { return std::make_unique<StandIn>(manager, 1); });
  Edit(view, 1122)->setText("3");
  // Set here because a view opens with whatever was stored last, which may come from another test.
  Edit(view, 1097)->setText("1");
  m_Seams.responder.answers = {6, 1};
  g_Hold = true;
  view->Panel().OnStart();
  ASSERT_FALSE(view->CanLeave());
  // QWidget::close returns false when the window refuses the close event, so the frame must stay
  // visible with the same view.
  EXPECT_FALSE(frame->close());
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(frame->ActiveView(), view);
  g_Hold = false;
  ASSERT_TRUE(WaitUntil([&] { return view->CanLeave(); }));
  EXPECT_TRUE(frame->close());
}

// A port typed into the field that is no TCP port is refused at Start:
// nothing is stored and nothing runs.
TEST_F(TestViews, ATypedPortThatIsNoPortIsRefused) {
  // Two of these would look valid if cut to 16 bits: 70000 becomes 4464 and 350259 becomes 22579.
  // The range must be checked on the full number.
  for (const char* port : {"abc", "70000", "0", "-1", "350259"}) {
    SCOPED_TRACE(port);
    CZRTestPop3View view;
    view.OnUpdate();
    // With the key gone beforehand, finding it after Start would prove that the refused port had
    // been stored.
    EXPECT_TRUE(zr::sys::IniDeleteKey("ZRMailGui", "Test - POP3 Port Number", CZRApplication::Instance()->m_szGuiIniFile));
    m_Seams.responder.questions.clear();
    Edit(&view, 1078)->selectAll();
    QTest::keyClicks(Edit(&view, 1078), port);
    view.Panel().OnStart();
    ASSERT_EQ(m_Seams.responder.questions.size(), 1u) << "the refusal, no start question";
    EXPECT_TRUE(m_Seams.responder.questions[0].text.contains("is no port (1 to 65535)"));
    EXPECT_TRUE(view.CanLeave()) << "nothing runs";
    std::string kept;
    EXPECT_FALSE(CZRApplication::Instance()->PeekGuiString("Test - POP3 Port Number", kept)) << kept;
  }
}

// The services moved to other ports while the views stay open: a test
// that nobody typed a port for goes where its service listens now (20 of
// 20 connections), and "[::1]:port" after the host connects over IPv6.
TEST_F(TestViews, TheTestFollowsTheServicesPortAndConnectsOverIPv6) {
  const struct {
    const char* mode;
    ZRGlobalData* settings;
    const char* key;
    const char* guiKey;
    std::function<std::unique_ptr<CZRTestView>()> make;
    const char* line;  // what the fake on ::1 hears
  } kinds[] = {
      {"pop3", ZRGlobalPop3::GetInstance(), "Pop3 port", "Test - POP3 Port Number",
       [] { return std::make_unique<CZRTestPop3View>(); }, " USER bob@example.com"},
      {"imap", ZRGlobalPop3::GetInstance(), "Imap port", "Test - IMAP4 Port Number",
       [] { return std::make_unique<CZRTestImap4View>(); }, " LOGIN"},
      {"smtp", ZRGlobalSmtp::GetInstance(), "port", "Test - SMTP Port Number",
       [] { return std::make_unique<CZRTestSmtpView>(); }, " RCPT TO"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.mode);
    zr::test::ProtocolFake moved(kind.mode);
    zr::test::ProtocolFake six(kind.mode, {"--ipv6"});
    ASSERT_GT(moved.port, 0);
    const std::string ini = kind.settings->IniPath();
    // Kept so that the settings file can be put back at the end of the round, before the next
    // protocol begins.
    const std::string saved = zr::test::ReadFile(ini);
    std::unique_ptr<CZRTestView> view = kind.make();
    view->OnUpdate();
    // Changed after the view has loaded, so its port field still shows the old value. The run
    // reaches the fake only if Start looks up the service's port again.
    ASSERT_TRUE(zr::sys::IniPutString(kind.settings->SectionName().c_str(), kind.key,
                                      std::to_string(moved.port).c_str(), ini));
    const struct {
      std::string host;
      const char* threads;
      const char* clients;
      int successes;
    } runs[] = {{"127.0.0.1", "4", "5", 20}, {"[::1]:" + std::to_string(six.port), "2", "2", 4}};
    for (const auto& run : runs) {
      SCOPED_TRACE(run.host);
      Edit(view.get(), 1121)->setText(ZRQ(run.host));
      Edit(view.get(), 1119)->setText("bob@example.com");
      // Not each form has a password field, so a missing one is skipped.
      if (QLineEdit* password = Edit(view.get(), 1120)) password->setText("pw");
      Edit(view.get(), 1122)->setText(run.threads);
      Edit(view.get(), 1123)->setText(run.clients);
      Edit(view.get(), 1097)->setText("1");
      Edit(view.get(), 1079)->setText("0");
      // Neither SSL nor TLS (nor, for SMTP, a simulated run: 1098).
      for (int id : {1096, 1098, 1099})
        if (QCheckBox* box = Check(view.get(), id)) box->setChecked(false);
      m_Seams.responder.answers = {6, 1};
      view->Panel().OnStart();
      ASSERT_TRUE(WaitUntil([&] { return view->CanLeave(); }));
      EXPECT_TRUE(Box(view.get(), 1124).endsWith("Failure: 0\nSuccess: " + QString::number(run.successes) + "\n"))
          << Box(view.get(), 1124).toStdString();
    }
    // Still the service's port although the last run went to the port written after the host: that
    // one does not replace the field.
    EXPECT_EQ(Edit(view.get(), 1078)->text(), QString::number(moved.port)) << "the field shows where it went";
    // The default of -1 tells a stored 0 from a key that is missing.
    EXPECT_EQ(CZRApplication::Instance()->ReadGuiInt(kind.guiKey, -1), 0) << "nothing typed, 0 kept";
    // Read from the fake on ::1, so it proves that the second run reached that listener and got as
    // far as this command.
    EXPECT_NE(six.Lines().find(kind.line), std::string::npos) << six.Lines();
    zr::test::WriteFile(ini, saved);
  }
}

}  // namespace
