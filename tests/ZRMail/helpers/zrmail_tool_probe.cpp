// Drives one of the configuration tool's dialogs or its users page the way
// a person would, offscreen, against the installation of ZR_HOME, and
// prints what the dialog showed as one JSON object. Every question is
// answered Yes (the start and send questions), every notice OK.
//
//   zrmail_tool_probe loadtest <pop3|imap4|smtp> <host> <user or address> <password> <threads> <clients>
//   zrmail_tool_probe sendmail <server> <from> <text file> <full message 0|1> <addresses>
//   zrmail_tool_probe newlogins <count>
//   zrmail_tool_probe general <id>=<text>|<check box id>...
//
// loadtest: {"summary", "errors", "boxes", "stored password"}; sendmail:
// {"boxes", "closed", "sent", "entries"} once the run has ended (closed: the
// dialog closed after it); newlogins: {"logins": [[user, password]...],
// "applied"}; general (the General page's fields typed or clicked, then its
// Apply, as the sheet's Apply runs it): {"applied", "boxes"}.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CZRMailApp.h"
#include "CZREdit.h"
#include "CZRPage01.h"
#include "CZRPage0D.h"
#include "CZRSendMailDialog.h"
#include "CZRTestDialog.h"
#include "ZRBrowse.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRUsersTreeModel.h"

namespace {

void Print(const QJsonObject& object) {
  printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
  fflush(stdout);
}

QJsonArray Boxes(const zr::test::FakeResponder& responder) {
  QJsonArray boxes;
  for (const ZRMessageQuestion& q : responder.questions) boxes.append(q.text);
  return boxes;
}

bool WaitUntil(const std::function<bool()>& done, int seconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < seconds * 1000LL) QApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

int LoadTest(char** argv) {
  std::string protocol = argv[2];
  CZRTestDialog* dialog = protocol == "pop3"    ? static_cast<CZRTestDialog*>(new CZRTestPop3Dialog)
                          : protocol == "imap4" ? static_cast<CZRTestDialog*>(new CZRTestImap4Dialog)
                                                : static_cast<CZRTestDialog*>(new CZRTestSmtpDialog);
  auto field = [&](int id, const char* text) { ZRFindControl<QLineEdit>(dialog, id)->setText(QString::fromUtf8(text)); };
  field(1121, argv[3]);
  field(1119, argv[4]);
  if (protocol != "smtp") field(1120, argv[5]);
  field(1122, argv[6]);
  field(1123, argv[7]);
  zr::test::ZRGuiFakeSeams seams;
  seams.responder.answers = {6};
  seams.responder.fallback = 1;
  dialog->show();
  dialog->OnStart();
  bool ended = WaitUntil([&] { return !dialog->IsRunning(); }, 240);
  char stored[512] = {};
  CZRApplication::Instance()->ReadGuiString("Test - Password", stored, sizeof stored);
  QJsonObject out;
  out["ended"] = ended;
  out["summary"] = ZRFindControl<QPlainTextEdit>(dialog, 1124)->toPlainText();
  out["errors"] = ZRFindControl<QPlainTextEdit>(dialog, 1126)->toPlainText();
  out["boxes"] = Boxes(seams.responder);
  out["stored password"] = QString::fromUtf8(stored);
  Print(out);
  delete dialog;
  return ended ? 0 : 1;
}

int SendMail(char** argv) {
  CZRSendMailDialog dialog;
  ZRFindControl<QLineEdit>(&dialog, 1109)->setText(QString::fromUtf8(argv[2]));
  ZRFindControl<QLineEdit>(&dialog, 1110)->setText(QString::fromUtf8(argv[3]));
  std::ifstream in(argv[4], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  dialog.Text()->setPlainText(QString::fromUtf8(text.str().c_str()));
  ZRFindControl<QCheckBox>(&dialog, 1070)->setChecked(std::string(argv[5]) == "1");
  ZRFindControl<QLineEdit>(&dialog, 1108)->setText(QString::fromUtf8(argv[6]));
  dialog.OnAdd();
  zr::test::ZRGuiFakeSeams seams;
  seams.responder.answers = {6};
  seams.responder.fallback = 1;
  int sent = 0;
  bool finished = false;
  QObject::connect(&dialog.Worker(), &ZRSendMailWorker::entrySent, [&](int) { ++sent; });
  QObject::connect(&dialog.Panel(), &ZRSendMailsPanel::sendFinished, [&](int, const QString&) { finished = true; });
  dialog.show();
  dialog.OnSend();
  bool ended = WaitUntil([&] { return finished; }, 240);
  QApplication::processEvents();
  QJsonObject out;
  out["entries"] = dialog.List()->count();
  out["closed"] = !dialog.isVisible();
  out["sent"] = sent;
  out["boxes"] = Boxes(seams.responder);
  Print(out);
  return ended ? 0 : 1;
}

int NewLogins(char** argv) {
  CZRPage0D page;
  page.EnsureInitialized();
  ZRUsersTreeModel* model = page.Model();
  QJsonArray logins;
  for (int n = atoi(argv[2]); n > 0; --n) {
    QModelIndex mailbox = model->NewMailbox();
    QModelIndex login = model->index(0, 0, mailbox);
    QModelIndex password = model->index(0, 0, login);
    logins.append(QJsonArray{model->data(login, Qt::EditRole).toString(), model->data(password, Qt::EditRole).toString()});
  }
  zr::test::ZRGuiFakeSeams seams;
  bool applied = page.ApplyChangeOnPage();
  QJsonObject out;
  out["logins"] = logins;
  out["applied"] = applied;
  out["boxes"] = Boxes(seams.responder);
  Print(out);
  return applied ? 0 : 1;
}

// The General page: each "<id>=<text>" typed into that field (a check box
// id alone is clicked), then the page's Apply.
int General(int argc, char** argv) {
  zr::test::ZRGuiFakeSeams seams;
  seams.responder.fallback = 6;
  CZRPage01 page;
  page.EnsureInitialized();
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    size_t equals = arg.find('=');
    int id = atoi(arg.c_str());
    if (equals == std::string::npos) {
      if (QCheckBox* check = page.Check(id)) check->click();
      continue;
    }
    CZREdit* edit = page.Edit(id);
    if (!edit) return 2;
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QString::fromStdString(arg.substr(equals + 1)));
  }
  bool applied = page.ApplyChangeOnPage();
  QJsonObject out;
  out["applied"] = applied;
  out["boxes"] = Boxes(seams.responder);
  Print(out);
  return applied ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::unique_ptr<QApplication> qt = ZRCreateGuiApplication(argc, argv);
  CZRMailApp app;
  app.LoadInstanceAndResource();
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "loadtest" && argc == 8) return LoadTest(argv);
  if (command == "sendmail" && argc == 7) return SendMail(argv);
  if (command == "newlogins" && argc == 3) return NewLogins(argv);
  if (command == "general") return General(argc, argv);
  fprintf(stderr, "usage: zrmail_tool_probe loadtest|sendmail|newlogins|general ...\n");
  return 2;
}
