// The load-test dialogs with stand-in threads (no network) and with real
// threads against a closed port and a scripted server on the service's own
// port: the kept fields, the question, the counts clamped, the inputs off
// while a run lasts, the summary and its box, host:port.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <atomic>

#include "CZRTestDialog.h"
#include "ZRGlobalPop3.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRIni.h"
#include "ZRMailTestSupport.h"
#include "ZRProtocolFake.h"
#include "ZRServicePort.h"
#include "ZRTestPop3Thread.h"

namespace {

std::atomic<bool> g_Release{false};

// A thread that runs until released, then reports its clients as done.
class Held : public ZRTestThreadBase {
 public:
  explicit Held(ZRThreadManager* manager) : ZRTestThreadBase(manager, 110) {}

 protected:
  void RunDialogue() override {
    while (!g_Release) StopSleep(5);
    SetResults(3, 0, 0, 0);
  }
  int JudgeLine(const char*, const std::string&) override { return 1; }
};

QString Text(QWidget* dialog, int id) { return ZRFindControl<QLineEdit>(dialog, id)->text(); }

bool WaitUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 20000) QTest::qWait(5);
  return done();
}

class TestDialogs : public ::testing::Test {
 protected:
  void SetUp() override { zr::test::MailApp(); }
  void TearDown() override { CZRTestDialog::SetFactory(nullptr); }
  zr::test::ZRGuiFakeSeams m_Seams;
};

TEST_F(TestDialogs, FieldsAreKeptThePasswordScrambledAndNoStartsNothing) {
  int made = 0;
  CZRTestDialog::SetFactory([&](ZRLoadTestKind, ZRThreadManager* m) {
    ++made;
    return std::make_unique<Held>(m);
  });
  {
    CZRTestPop3Dialog dialog;
    EXPECT_EQ(Text(&dialog, 1121), "localhost");
    EXPECT_EQ(Text(&dialog, 1122), "20");
    ZRFindControl<QLineEdit>(&dialog, 1119)->setText("alice");
    ZRFindControl<QLineEdit>(&dialog, 1120)->setText("s3cret \"pw\"");
    m_Seams.responder.answers = {7};
    dialog.OnStart();
    EXPECT_FALSE(dialog.IsRunning());
    ASSERT_EQ(m_Seams.responder.questions.size(), 1u);
    EXPECT_EQ(m_Seams.responder.questions[0].text, "Do You Want To Start the Pop3 Test ?");
    EXPECT_EQ(m_Seams.responder.questions[0].defaultButton, 7);
  }
  EXPECT_EQ(made, 0);
  char stored[256] = {};
  CZRApplication::Instance()->ReadGuiString("Test - Password", stored, sizeof stored);
  EXPECT_NE(std::string(stored), "");
  EXPECT_EQ(std::string(stored).find("s3cret"), std::string::npos);
  CZRTestImap4Dialog reopened;  // the keys are shared by the three dialogs
  EXPECT_EQ(Text(&reopened, 1119), "alice");
  EXPECT_EQ(Text(&reopened, 1120), "s3cret \"pw\"");
}

TEST_F(TestDialogs, ARunKeepsTheInputsOffUntilItsSummary) {
  int made = 0;
  CZRTestDialog::SetFactory([&](ZRLoadTestKind, ZRThreadManager* m) {
    ++made;
    return std::make_unique<Held>(m);
  });
  CZRTestSmtpDialog dialog;
  dialog.show();
  ZRFindControl<QLineEdit>(&dialog, 1122)->setText("1");
  ZRFindControl<QLineEdit>(&dialog, 1123)->setText("1");
  m_Seams.responder.answers = {6, 1};
  g_Release = false;
  dialog.OnStart();
  ASSERT_TRUE(dialog.IsRunning());
  EXPECT_EQ(made, 1);
  EXPECT_EQ(ZRFindControl<QProgressBar>(&dialog, 1090)->maximum(), 1 * 1 * 11);
  EXPECT_FALSE(ZRFindControl<QWidget>(&dialog, 1)->isEnabled());
  EXPECT_FALSE(ZRFindControl<QWidget>(&dialog, 2)->isEnabled());
  dialog.close();  // no closing while the threads run
  EXPECT_TRUE(dialog.isVisible());
  QApplication::processEvents();
  EXPECT_TRUE(dialog.IsRunning());
  g_Release = true;
  ASSERT_TRUE(WaitUntil([&] { return !dialog.IsRunning(); }));
  EXPECT_TRUE(ZRFindControl<QWidget>(&dialog, 1)->isEnabled());
  QString summary = ZRFindControl<QPlainTextEdit>(&dialog, 1124)->toPlainText();
  EXPECT_TRUE(summary.startsWith("Minimum: ") && summary.endsWith(" ms\nFailure: 0\nSuccess: 3\n")) << summary.toStdString();
  EXPECT_EQ(m_Seams.responder.questions.back().text, "All The Threads Completed");
}

TEST_F(TestDialogs, AClosedPortShowsConnectFailsAndNoTiming) {
  int port = 0;
  {
    zr::test::ProtocolFake fake("pop3");
    port = fake.port;
  }
  CZRTestPop3Dialog dialog;
  dialog.show();
  ZRFindControl<QLineEdit>(&dialog, 1121)->setText(ZRQ("127.0.0.1:" + std::to_string(port)));
  ZRFindControl<QLineEdit>(&dialog, 1122)->setText("2");
  ZRFindControl<QLineEdit>(&dialog, 1123)->setText("1");
  m_Seams.responder.answers = {6, 1};
  dialog.OnStart();
  ASSERT_TRUE(WaitUntil([&] { return !dialog.IsRunning(); }));
  QString summary = ZRFindControl<QPlainTextEdit>(&dialog, 1124)->toPlainText();
  EXPECT_TRUE(summary.startsWith("Minimum: -1 ms\nMaximum: 0 ms\nAverage: 0 ms\nFailure: 2\nSuccess: 0")) << summary.toStdString();
  EXPECT_TRUE(ZRFindControl<QPlainTextEdit>(&dialog, 1126)->toPlainText().contains("Connect Fails"));
}

// The dialog has no port field: it connects to the port the POP3 service
// listens on ("Pop3 port" as its settings file holds it now, also when
// applied after the start; the loaded one where the file has none), and a
// port typed after the host wins.
TEST_F(TestDialogs, TheServicesOwnPortAndAPortTypedAfterTheHost) {
  zr::test::ProtocolFake fake("pop3");
  ASSERT_GT(fake.port, 0);
  int closed = 0;
  {
    zr::test::ProtocolFake gone("pop3");
    closed = gone.port;
  }
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  const int kept = pop3->m_Pop3Port;
  const std::string ini = pop3->IniPath();
  const std::string saved = zr::test::ReadFile(ini);
  const struct {
    int loaded;
    std::string inFile;  // empty: the key is not in the file
    std::string host;
  } cases[] = {{closed, std::to_string(fake.port), "127.0.0.1"},
               {fake.port, "", "127.0.0.1"},
               {fake.port, "x", "127.0.0.1"},
               {closed, std::to_string(closed), "127.0.0.1:" + std::to_string(fake.port)}};
  for (const auto& c : cases) {
    pop3->m_Pop3Port = c.loaded;
    if (c.inFile.empty()) EXPECT_TRUE(zr::sys::IniDeleteKey("ZRPop3Server", "Pop3 port", ini));
    else EXPECT_TRUE(zr::sys::IniPutString("ZRPop3Server", "Pop3 port", c.inFile.c_str(), ini));
    CZRTestPop3Dialog dialog;
    dialog.show();
    ZRFindControl<QLineEdit>(&dialog, 1121)->setText(ZRQ(c.host));
    ZRFindControl<QLineEdit>(&dialog, 1119)->setText("alice");
    ZRFindControl<QLineEdit>(&dialog, 1120)->setText("pw");
    ZRFindControl<QLineEdit>(&dialog, 1122)->setText("2");
    ZRFindControl<QLineEdit>(&dialog, 1123)->setText("2");
    m_Seams.responder.answers = {6, 1};
    dialog.OnStart();
    ASSERT_TRUE(WaitUntil([&] { return !dialog.IsRunning(); }));
    QString summary = ZRFindControl<QPlainTextEdit>(&dialog, 1124)->toPlainText();
    EXPECT_TRUE(summary.contains("Failure: 0\nSuccess: 4"))
        << c.host << " (file \"" << c.inFile << "\"): " << summary.toStdString();
  }
  pop3->m_Pop3Port = kept;
  zr::test::WriteFile(ini, saved);
}

TEST(ServicePort, HostAndPortAreReadFromTheTypedServer) {
  const struct {
    const char* typed;
    bool split;
    const char* host;
    int port;  // after a start of 25
  } cases[] = {
      {"mail.test", false, "mail.test", 25},       {"127.0.0.1:2525", true, "127.0.0.1", 2525},
      {"[::1]:587", true, "::1", 587},             {"::1", false, "::1", 25},
      {"host:0", true, "host", 0},                 {"host:65536", true, "host", 0},
      {"host:x25", true, "host", 0},               {"host:", true, "host", 0},
      {"[::1]", false, "[::1]", 25},
  };
  for (const auto& c : cases) {
    std::string host;
    int port = 25;
    EXPECT_EQ(ZRSplitHostPort(c.typed, host, port), c.split) << c.typed;
    EXPECT_EQ(host, c.host) << c.typed;
    EXPECT_EQ(port, c.port) << c.typed;
  }
}

}  // namespace
