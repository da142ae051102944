// The console's send-mails view: its fields at the first update only, the
// address file split at ";" only beside "Add" at ";" and ",", implicit TLS
// with the chosen port against a scripted server, a send confirmed and the
// view kept (list and text) for a second send, a port that is no number, and a
// frame that cannot leave the view (nor close) while it sends.
// (Two mailboxes of the running services are sent to in tests/it.)
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CZRApplication.h"
#include "CZRSendMailsView.h"
#include "CZRWinMailDoc.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRIni.h"
#include "ZRProtocolFake.h"
#include "ZRTestCertificates.h"
#include "ZRWinMailTestSupport.h"

namespace {

QStringList Entries(const QListWidget& list) {
  QStringList entries;
  for (int row = 0; row < list.count(); ++row) entries << list.item(row)->text();
  return entries;
}

void SetField(QWidget* view, int id, const QString& text) { ZRFindControl<QLineEdit>(view, id)->setText(text); }

std::string Key(const char* key) {
  char value[300] = {};
  CZRApplication::Instance()->ReadGuiString(key, value, sizeof value);
  return value;
}

// Runs the GUI until the panel's run has ended and its end has been
// handled (the inputs are back), within a generous bound.
bool SendEnds(ZRSendMailsPanel& panel) {
  auto ended = [&] { return !panel.IsSending() && ZRFindControl<QWidget>(&panel, 1)->isEnabled(); };
  QElapsedTimer timer;
  timer.start();
  while (!ended() && timer.elapsed() < 60000) QTest::qWait(10);
  return ended();
}

TEST(SendMailsView, FieldsLoadOnceAndTheAddressFileSplitsAtSemicolonsOnly) {
  zr::test::WinMailApp();
  zr::test::ZRGuiFakeSeams seams;
  CZRWinMailDoc document;
  document.OnNewDocument();
  CZRSendMailsView view;
  view.SetDocument(&document);
  view.show();
  view.OnUpdate();
  EXPECT_EQ(document.GetTitle(), "Quillmere - 4.9.07.020 - Send Mails");
  EXPECT_EQ(ZRFindControl<QLineEdit>(&view, 1075)->text(), "localhost");
  EXPECT_EQ(ZRFindControl<QLineEdit>(&view, 1078)->text(), "25");
  EXPECT_FALSE(ZRFindControl<QCheckBox>(&view, 1096)->isChecked());
  EXPECT_EQ(ZRFindControl<QLineEdit>(&view, 1118)->text(), "text/plain");
  EXPECT_EQ(Key("SendMails - Smtp Server Port"), "0") << "written straight back: no typed port";
  EXPECT_EQ(Key("SendMails - Smtp Server SSL"), "0");
  EXPECT_EQ(ZRFindControl<QWidget>(&view, 2), nullptr) << "no Cancel";
  EXPECT_EQ(ZRFindControl<QWidget>(&view, 1109), nullptr) << "the console's server edit is 1075";

  // A later update keeps what was typed.
  SetField(&view, 1075, "mail.example.org");
  view.OnUpdate();
  EXPECT_EQ(ZRFindControl<QLineEdit>(&view, 1075)->text(), "mail.example.org");

  std::string file = zr::test::MakeTempDir("send") + "/list.txt";
  zr::test::WriteFile(file, "a@x,b@y\r\nc@z; d@w\r\n");
  SetField(&view, 1108, QString::fromStdString(file));
  view.Panel().OnLoadAddresses();
  EXPECT_EQ(Entries(*view.Panel().List()), (QStringList{"a@x,b@y", "c@z", "d@w"}));
  view.Panel().OnClear();
  SetField(&view, 1108, "a@x,b@y");
  view.Panel().OnAdd();
  EXPECT_EQ(Entries(*view.Panel().List()), (QStringList{"a@x", "b@y"}));
}

// With "SSL" ticked the conversation is TLS from the greeting on, at the
// port typed; the view keeps its list and text, and Send sends again.
TEST(SendMailsView, SslSendsAtThePortAndTheViewStaysForASecondSend) {
  zr::test::WinMailApp();
  zr::test::ZRGuiFakeSeams seams;
  zr::test::TestCertificate certificate("127.0.0.1");
  zr::test::ProtocolFake fake("smtp", {"--cert", certificate.cert, "--key", certificate.key, "--implicit"});
  ASSERT_GT(fake.port, 0);
  CZRSendMailsView view;
  view.show();
  view.OnUpdate();
  SetField(&view, 1110, "sales@example.org");
  SetField(&view, 1075, "127.0.0.1");
  SetField(&view, 1078, QString::number(fake.port));
  ZRFindControl<QCheckBox>(&view, 1096)->setChecked(true);
  SetField(&view, 1108, "bob@example.net");
  view.Panel().OnAdd();
  view.Panel().Text()->setPlainText("hello\n.x\n");
  int ended = 0;
  QObject::connect(&view.Panel(), &ZRSendMailsPanel::sendFinished, [&](int count, const QString& error) {
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ++ended;
  });
  for (int send = 1; send <= 2; ++send) {
    seams.responder.answers = {6};
    view.Panel().OnSend();
    ASSERT_TRUE(SendEnds(view.Panel()));
    EXPECT_EQ(ended, send);
    EXPECT_EQ(Entries(*view.Panel().List()), QStringList{"bob@example.net"});
    EXPECT_EQ(view.Panel().Text()->toPlainText(), "hello\n.x\n");
    EXPECT_TRUE(ZRFindControl<QWidget>(&view, 1)->isEnabled());
  }
  ASSERT_EQ(seams.responder.questions.size(), 4u) << "each send asked, then confirmed; no error box";
  for (size_t confirm : {1u, 3u}) {
    EXPECT_EQ(seams.responder.questions[confirm].text, "1 Message(s) Sent");
    EXPECT_EQ(seams.responder.questions[confirm].icon, ZRMessageIcon::Information);
  }
  EXPECT_EQ(Key("SendMails - Smtp Server Port"), std::to_string(fake.port));
  EXPECT_EQ(Key("SendMails - Smtp Server SSL"), "1");
  std::string lines = fake.Lines();
  EXPECT_NE(lines.find("1 RCPT TO: <bob@example.net>"), std::string::npos) << lines;
  EXPECT_NE(lines.find("2 RCPT TO: <bob@example.net>"), std::string::npos) << lines;
  EXPECT_NE(fake.Message(2).find("\r\n\r\nhello\r\n.x\r\n"), std::string::npos) << fake.Message(2);

  // A port field that holds no port refuses the send: nothing is asked,
  // sent or stored.
  for (const char* typed : {"smtp", "70000", "0", "-1", "350259"}) {
    SetField(&view, 1078, typed);
    seams.responder.questions.clear();
    view.Panel().OnSend();
    ASSERT_EQ(seams.responder.questions.size(), 1u) << typed;
    EXPECT_TRUE(seams.responder.questions[0].text.contains("is no port (1 to 65535)")) << typed;
    EXPECT_EQ(seams.responder.questions[0].icon, ZRMessageIcon::Error);
    EXPECT_EQ(Key("SendMails - Smtp Server Port"), std::to_string(fake.port)) << typed;
  }
}

// Nobody typed a port: the send goes where the SMTP service listens at that
// moment, also after it moved while the view stayed open, and the field
// and its key follow the service.
TEST(SendMailsView, ASendWithoutATypedPortFollowsTheService) {
  zr::test::WinMailApp();
  zr::test::ZRGuiFakeSeams seams;
  zr::test::ProtocolFake fake("smtp");
  const std::string smtp = ZRGlobalSmtp::GetInstance()->IniPath();
  const std::string saved = zr::test::ReadFile(smtp);
  EXPECT_TRUE(zr::sys::IniDeleteKey("ZRMailGui", "SendMails - Smtp Server Port", CZRApplication::Instance()->m_szGuiIniFile));
  CZRSendMailsView view;
  view.OnUpdate();
  ASSERT_TRUE(zr::sys::IniPutString("ZRSmtpServer", "port", std::to_string(fake.port).c_str(), smtp));
  SetField(&view, 1075, "127.0.0.1");
  SetField(&view, 1110, "alice@example.org");
  SetField(&view, 1108, "bob@example.net");
  view.Panel().OnAdd();
  view.Panel().Text()->setPlainText("hello");
  seams.responder.answers = {6};
  seams.responder.fallback = 1;
  view.Panel().OnSend();
  ASSERT_TRUE(SendEnds(view.Panel()));
  EXPECT_NE(fake.Lines().find("1 RCPT TO: <bob@example.net>"), std::string::npos) << fake.Lines();
  EXPECT_EQ(ZRFindControl<QLineEdit>(&view, 1078)->text(), QString::number(fake.port));
  EXPECT_EQ(Key("SendMails - Smtp Server Port"), "0");
  zr::test::WriteFile(smtp, saved);
}

// A server that takes the connection but never greets holds the send; the
// frame keeps the view and stays open until the send has ended.
TEST(SendMailsView, TheFrameKeepsTheViewWhileItSends) {
  zr::test::WinMailApp();
  zr::test::ZRGuiFakeSeams seams;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

  zr::test::Frame frame;
  frame->SwitchView(32782);
  auto* view = qobject_cast<CZRSendMailsView*>(frame->ActiveView());
  ASSERT_NE(view, nullptr);
  SetField(view, 1075, "127.0.0.1");
  SetField(view, 1078, QString::number(ntohs(address.sin_port)));
  SetField(view, 1108, "a@x.org");
  view->Panel().OnAdd();
  seams.responder.answers = {6};
  seams.responder.fallback = 1;
  view->Panel().OnSend();
  ASSERT_TRUE(view->Panel().IsSending());
  EXPECT_FALSE(ZRFindControl<QWidget>(view, 1)->isEnabled()) << "the inputs are off while it sends";
  frame->SwitchView(CMainFrame::kGeneralView);
  EXPECT_EQ(frame->ActiveView(), view);
  EXPECT_EQ(frame->CurrentViewCommand(), 32782);
  frame->close();
  EXPECT_TRUE(frame->isVisible());

  // The server hangs up: the send ends with its read error, and the view can go.
  int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  close(accepted);
  close(listener);
  ASSERT_TRUE(SendEnds(view->Panel()));
  EXPECT_EQ(seams.responder.questions.back().text.left(12), "Read Error: ");
  frame->SwitchView(CMainFrame::kGeneralView);
  EXPECT_EQ(frame->CurrentViewCommand(), CMainFrame::kGeneralView);
}

}  // namespace
