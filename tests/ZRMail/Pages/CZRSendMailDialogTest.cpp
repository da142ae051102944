// The send-mail dialog's recipient list and text: splitting, the prefix
// rule, a distribution list, files of addresses and text, the kept fields,
// and the end of a run: a failure keeps the dialog with its list and text;
// the port sent to. (Sending is tested end to end against ZRSmtp and a
// recording server.)
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include "CZRSendMailDialog.h"
#include "ZRDistList.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRIni.h"
#include "ZRMailTestSupport.h"
#include "ZRProtocolFake.h"
#include "ZRTableRegistry.h"

namespace {

QStringList Entries(const QListWidget& list) {
  QStringList entries;
  for (int row = 0; row < list.count(); ++row) entries << list.item(row)->text();
  return entries;
}

void Add(CZRSendMailDialog& dialog, const char* text) {
  ZRFindControl<QLineEdit>(&dialog, 1108)->setText(QString::fromUtf8(text));
  dialog.OnAdd();
}

TEST(SendMailDialog, AddressesAreSplitAndAPrefixOfAnEntryIsNotAddedAgain) {
  zr::test::MailApp();
  zr::test::ZRGuiFakeSeams seams;
  CZRSendMailDialog dialog;
  Add(dialog, " a@x.org;b@x.org,\tc@x.org ;;");
  EXPECT_EQ(Entries(*dialog.List()), (QStringList{"a@x.org", "b@x.org", "c@x.org"}));
  dialog.OnClear();
  Add(dialog, "ab@x");
  for (const char* text : {"ab@x", "AB", "ab@"}) Add(dialog, text);  // each begins "ab@x"
  Add(dialog, "ab@xy");
  EXPECT_EQ(Entries(*dialog.List()), (QStringList{"ab@x", "ab@xy"}));
  dialog.List()->setCurrentRow(0);
  dialog.OnDelete();
  EXPECT_EQ(Entries(*dialog.List()), QStringList{"ab@xy"});

  // A file of addresses, and a distribution list by its name (any case).
  dialog.OnClear();
  std::string file = zr::test::MakeTempDir("send") + "/list.txt";
  zr::test::WriteFile(file, "one@x.org\r\n\r\ntwo@x.org;three@x.org\n");
  ZRFindControl<QLineEdit>(&dialog, 1108)->setText(QString::fromStdString(file));
  dialog.OnLoadAddresses();
  ZRDistList& lists = ZRTableRegistry::Get<ZRDistList>();
  ZRGenericHandlerContext context;
  lists.InitRows(&context, 0);
  lists.Add(&context, {"Team", "four@x.org, five@x.org", "0"}, true);
  lists.Add(&context, {"Other", "six@x.org", "0"}, true);
  lists.Add(&context, {"team", "one@x.org;seven@x.org", "0"}, true);
  ZRFindControl<QLineEdit>(&dialog, 1108)->setText("TEAM");
  dialog.OnDistributionList();
  EXPECT_EQ(Entries(*dialog.List()),
            (QStringList{"one@x.org", "two@x.org", "three@x.org", "four@x.org", "five@x.org", "seven@x.org"}));
  char kept[300] = {};
  CZRApplication::Instance()->ReadGuiString("SendMails - Mail Address File", kept, sizeof kept);
  EXPECT_EQ(std::string(kept), "TEAM");
}

TEST(SendMailDialog, TextFilesAreAppendedAndNoKeepsTheDialogOpen) {
  zr::test::MailApp();
  zr::test::ZRGuiFakeSeams seams;
  CZRSendMailDialog dialog;
  dialog.show();
  std::string file = zr::test::MakeTempDir("send") + "/text.txt";
  zr::test::WriteFile(file, "line 1\r\n.\r\n");
  seams.files.answer = QString::fromStdString(file);
  dialog.Text()->setPlainText("typed\n");
  dialog.OnBrowseText();
  EXPECT_EQ(dialog.Text()->toPlainText(), "typed\nline 1\n.\n");
  ASSERT_FALSE(seams.files.filters.empty());
  EXPECT_TRUE(seams.files.filters.back().contains("Message File (")) << seams.files.filters.back().toStdString();

  ZRFindControl<QLineEdit>(&dialog, 1117)->setText("A subject");
  seams.responder.answers = {7};
  dialog.OnSend();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(seams.responder.questions.back().text, "Do You Want To Send Messages ?");
  EXPECT_EQ(seams.responder.questions.back().defaultButton, 6);
  char kept[300] = {};
  CZRApplication::Instance()->ReadGuiString("SendMails - Subject", kept, sizeof kept);
  EXPECT_EQ(std::string(kept), "A subject");
}

// The run's end as the worker reports it: a failure is shown and the dialog
// stays with its recipients and text; a run that sent everything closes it.
TEST(SendMailDialog, AFailedSendKeepsTheDialogWithItsRecipientsAndText) {
  zr::test::MailApp();
  zr::test::ZRGuiFakeSeams seams;
  CZRSendMailDialog dialog;
  QSignalSpy finished(&dialog, &QDialog::finished);
  dialog.show();
  Add(dialog, "a@x.org;b@x.org");
  dialog.Text()->setPlainText("body\n");
  Q_EMIT dialog.Worker().finished(1, QStringLiteral("Unable To Connect to Server"));
  ASSERT_EQ(seams.responder.questions.size(), 1u);
  EXPECT_EQ(seams.responder.questions[0].text, "Unable To Connect to Server");
  EXPECT_EQ(seams.responder.questions[0].icon, ZRMessageIcon::Error);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(finished.count(), 0);
  EXPECT_EQ(Entries(*dialog.List()), (QStringList{"a@x.org", "b@x.org"}));
  EXPECT_EQ(dialog.Text()->toPlainText(), "body\n");

  Q_EMIT dialog.Worker().finished(2, QString());
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The dialog has no port field: it sends to the port the SMTP service
// listens on (its setting "port"), and a port typed after the server wins.
TEST(SendMailDialog, SendsToTheServicesOwnPortOrOneTypedAfterTheServer) {
  zr::test::MailApp();
  zr::test::ZRGuiFakeSeams seams;
  zr::test::ProtocolFake fake("smtp");
  ASSERT_GT(fake.port, 0);
  int closed = 0;
  {
    zr::test::ProtocolFake gone("smtp");
    closed = gone.port;
  }
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  const int kept = smtp->m_Port;
  const std::string ini = smtp->IniPath();
  const std::string saved = zr::test::ReadFile(ini);
  // The port as the file holds it now (applied after the start), else the
  // one loaded at start; a port typed after the server before either.
  const struct {
    int loaded;
    int inFile;  // 0: the key is not in the file
    std::string server;
  } cases[] = {{closed, fake.port, "127.0.0.1"},
               {fake.port, 0, "127.0.0.1"},
               {closed, closed, "127.0.0.1:" + std::to_string(fake.port)}};
  int connection = 0;
  for (const auto& c : cases) {
    smtp->m_Port = c.loaded;
    if (c.inFile) EXPECT_TRUE(zr::sys::IniPutInt("ZRSmtpServer", "port", c.inFile, ini));
    else EXPECT_TRUE(zr::sys::IniDeleteKey("ZRSmtpServer", "port", ini));
    CZRSendMailDialog dialog;
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    ZRFindControl<QLineEdit>(&dialog, 1109)->setText(ZRQ(c.server));
    ZRFindControl<QLineEdit>(&dialog, 1110)->setText("me@example.org");
    Add(dialog, "bob@example.net");
    dialog.Text()->setPlainText("hello\n");
    seams.responder.answers = {6};
    dialog.OnSend();
    for (int i = 0; i < 2400 && finished.count() == 0; ++i) QTest::qWait(25);
    EXPECT_EQ(finished.count(), 1) << c.server;
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.server;
    ++connection;
    EXPECT_NE(fake.Lines().find(std::to_string(connection) + " RCPT TO: <bob@example.net>"), std::string::npos)
        << c.server << "\n" << fake.Lines();
  }
  smtp->m_Port = kept;
  zr::test::WriteFile(ini, saved);
}

}  // namespace
