// Drives the monitor console's main window the way a person would,
// offscreen, against the installation of ZR_HOME, and prints what it showed
// as one JSON object. Every question is answered Yes, every notice OK.
//
//   zrwinmail_console_probe sendmails <server> <from> <text file> <address file> <port>:<ssl 0|1>...
//
// sendmails opens "Send Mails" from the Tools menu (32782), fills From, the
// server and the text, loads the address file with "Load", then sends once
// for each <port>:<ssl> in turn, in the same view. It prints {"title",
// "entries", "sends": [{"sent", "boxes"}...], "kept" (the view, its list
// and its text still there after the last send), "port key", "ssl key"}.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "CMainFrame.h"
#include "CZRSendMailsView.h"
#include "CZRWinMailApp.h"
#include "CZRWinMailDoc.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"

namespace {

void Print(const QJsonObject& object) {
  printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
  fflush(stdout);
}

bool WaitUntil(const std::function<bool()>& done, int seconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < seconds * 1000LL) QApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

int SendMails(CZRWinMailApp& app, int argc, char** argv) {
  CMainFrame* frame = app.CreateMainFrame();
  frame->show();
  frame->SwitchView(32782);
  auto* view = qobject_cast<CZRSendMailsView*>(frame->ActiveView());
  if (!view) {
    fprintf(stderr, "the send-mails view did not open\n");
    return 1;
  }
  ZRSendMailsPanel& panel = view->Panel();
  auto field = [&](int id, const char* text) { ZRFindControl<QLineEdit>(view, id)->setText(QString::fromUtf8(text)); };
  field(1075, argv[2]);
  field(1110, argv[3]);
  std::ifstream in(argv[4], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  panel.Text()->setPlainText(QString::fromUtf8(text.str().c_str()));
  QString typed = panel.Text()->toPlainText();
  field(1108, argv[5]);
  panel.OnLoadAddresses();
  QJsonArray entries;
  for (int row = 0; row < panel.List()->count(); ++row) entries.append(panel.List()->item(row)->text());

  zr::test::ZRGuiFakeSeams seams;
  seams.responder.fallback = 1;
  int sent = 0;
  QObject::connect(&panel.Worker(), &ZRSendMailWorker::entrySent, [&](int) { ++sent; });
  QJsonArray sends;
  bool ended = true;
  for (int i = 6; i < argc && ended; ++i) {
    std::string choice = argv[i];
    size_t colon = choice.find(':');
    field(1078, choice.substr(0, colon).c_str());
    ZRFindControl<QCheckBox>(view, 1096)->setChecked(colon != std::string::npos && choice.substr(colon + 1) == "1");
    sent = 0;
    size_t asked = seams.responder.questions.size();
    seams.responder.answers = {6};
    panel.OnSend();
    ended = WaitUntil([&] { return !panel.IsSending() && ZRFindControl<QWidget>(view, 1)->isEnabled(); }, 240);
    QJsonArray boxes;
    for (size_t q = asked; q < seams.responder.questions.size(); ++q) boxes.append(seams.responder.questions[q].text);
    sends.append(QJsonObject{{"sent", sent}, {"boxes", boxes}, {"ended", ended}});
  }
  QJsonObject out;
  out["title"] = app.Document() ? app.Document()->GetTitle() : QString();
  out["entries"] = entries;
  out["sends"] = sends;
  out["kept"] =
      frame->ActiveView() == view && panel.List()->count() == entries.size() && panel.Text()->toPlainText() == typed;
  out["port key"] = app.ReadGuiInt("SendMails - Smtp Server Port", -1);
  out["ssl key"] = app.ReadGuiInt("SendMails - Smtp Server SSL", -1);
  Print(out);
  return ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  std::unique_ptr<QApplication> qt = ZRCreateGuiApplication(argc, argv);
  CZRWinMailApp app;
  app.InitInstance();
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "sendmails" && argc >= 7) return SendMails(app, argc, argv);
  fprintf(stderr,
          "usage: zrwinmail_console_probe sendmails <server> <from> <text file> <address file> <port>:<ssl>...\n");
  return 2;
}
