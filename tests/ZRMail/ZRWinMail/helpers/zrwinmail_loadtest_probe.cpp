// The console's load-test views driven offscreen for the tests against the
// running services: the view is opened through the frame's menu command,
// its fields filled, Start answered Yes, and the run waited for.
//
//   zrwinmail_loadtest_probe <pop3|imap4|smtp> <host> <port> <ssl 0|1>
//       <tls 0|1> <user or address> <password> <threads> <clients> <loops>
//       <simulate 0|1> <pause between repetitions, ms>
//
// Prints one JSON line: {"ended", "title", "summary", "errors", "boxes",
// "progress", "maximum"}; exits 0 when the run ended within 240 s.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CMainFrame.h"
#include "CZRTestView.h"
#include "CZRWinMailApp.h"
#include "CZRWinMailDoc.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRLibOutput.h"

namespace {

int Probe(char** argv) {
  std::string protocol = argv[1];
  int command = protocol == "pop3" ? 32778 : protocol == "imap4" ? 32779 : 32780;
  CZRWinMailApp::Instance()->SetCurrentView(CMainFrame::kGeneralView);
  CMainFrame* frame = CZRWinMailApp::Instance()->CreateMainFrame();
  frame->show();
  frame->SwitchView(command);
  auto* view = qobject_cast<CZRTestView*>(frame->ActiveView());
  if (!view) {
    fprintf(stderr, "command %d opened no load-test view\n", command);
    return 1;
  }
  auto field = [&](int id, const char* text) { ZRFindControl<QLineEdit>(view, id)->setText(QString::fromUtf8(text)); };
  auto check = [&](int id, const char* on) { ZRFindControl<QCheckBox>(view, id)->setChecked(std::string(on) == "1"); };
  field(1121, argv[2]);
  field(1078, argv[3]);
  check(1096, argv[4]);
  check(protocol == "smtp" ? 1099 : 1098, argv[5]);
  field(1119, argv[6]);
  if (protocol != "smtp") field(1120, argv[7]);
  field(1122, argv[8]);
  field(1123, argv[9]);
  field(1097, argv[10]);
  if (protocol == "smtp") check(1098, argv[11]);
  ZRLoadTestPanel::SetLoopPause(atoi(argv[12]));
  zr::test::ZRGuiFakeSeams seams;
  seams.responder.answers = {6};
  seams.responder.fallback = 1;
  view->Panel().OnStart();
  QElapsedTimer timer;
  timer.start();
  while (view->IsBusy() && timer.elapsed() < 240000) QApplication::processEvents(QEventLoop::AllEvents, 50);
  QJsonArray boxes;
  for (const ZRMessageQuestion& q : seams.responder.questions) boxes.append(q.text);
  auto* bar = ZRFindControl<QProgressBar>(view, 1087);
  QJsonObject out;
  out["ended"] = !view->IsBusy();
  out["title"] = CZRWinMailApp::Instance()->Document()->GetTitle();
  out["summary"] = ZRFindControl<QPlainTextEdit>(view, 1124)->toPlainText();
  out["errors"] = ZRFindControl<QPlainTextEdit>(view, 1126)->toPlainText();
  out["boxes"] = boxes;
  out["progress"] = bar->value();
  out["maximum"] = bar->maximum();
  printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
  fflush(stdout);
  return view->IsBusy() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (argc != 13) {
    fprintf(stderr, "usage: zrwinmail_loadtest_probe <pop3|imap4|smtp> <host> <port> <ssl> <tls> <user> <password> "
                    "<threads> <clients> <loops> <simulate> <pause ms>\n");
    return 2;
  }
  std::unique_ptr<QApplication> qt = ZRCreateGuiApplication(argc, argv);
  CZRWinMailApp app;
  app.InitInstance();
  int code = Probe(argv);
  // As the console itself: threads of the class library may still run.
  ZRLibFatalExit(code);
}
