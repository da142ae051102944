// Drives one of the configuration tool's dialogs or its users page the way
// a person would, offscreen, against the installation of ZR_HOME, and
// prints what the dialog showed as one JSON object. Every question is
// answered Yes (the start and send questions), every notice OK.
//
//   zrmail_tool_probe loadtest <pop3|imap4|smtp> <host> <user or address> <password> <threads> <clients>
//   zrmail_tool_probe sendmail <server> <from> <text file> <full message 0|1> <addresses>
//   zrmail_tool_probe newlogins <count>
//   zrmail_tool_probe general <id>=<text>|<check box id>...
//   zrmail_tool_probe sheetscreen
//
// loadtest: {"summary", "errors", "boxes", "stored password"}; sendmail:
// {"boxes", "closed", "sent", "entries"} once the run has ended (closed: the
// dialog closed after it); newlogins: {"logins": [[user, password]...],
// "applied"}; general (the General page's fields typed or clicked, then its
// Apply, as the sheet's Apply runs it): {"applied", "boxes"}; sheetscreen
// (on a real display, QT_QPA_PLATFORM=xcb, with an EWMH window manager
// and xprop: the sheet shown as the program shows it, the screen grabbed
// once the window manager framed it):
// {"screen": [w, h], "frame": [x, y, w, h], "buttons": [{"id", "rect":
// [x, y, w, h], "shown": the share of the button's pixels the screen shows
// as the button draws them}]}.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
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
#include "CZRSheet.h"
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

QJsonArray Rect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// The share of a widget's own drawing that the screen shows where the
// widget is.
double ShownShare(QWidget* widget, const QImage& screen) {
  QImage own = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QPoint at = widget->mapToGlobal(QPoint(0, 0));
  int same = 0;
  for (int y = 0; y < own.height(); ++y)
    for (int x = 0; x < own.width(); ++x) {
      QPoint p = at + QPoint(x, y);
      if (screen.rect().contains(p) && screen.pixel(p) == own.pixel(x, y)) ++same;
    }
  return own.isNull() ? 0 : double(same) / (own.width() * own.height());
}

// The frame the window manager put around a window, as it tells it
// (_NET_FRAME_EXTENTS); a null rectangle before it did.
QRect ManagerFrame(QWidget* window) {
  QProcess xprop;
  xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                        QStringLiteral("_NET_FRAME_EXTENTS")});
  if (!xprop.waitForFinished(10000)) return {};
  // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
  QString text = QString::fromLatin1(xprop.readAllStandardOutput());
  QStringList extents = text.section(QLatin1Char('='), 1).split(QLatin1Char(','));
  if (!text.contains(QLatin1Char('=')) || extents.size() != 4) return {};
  int e[4];
  for (int i = 0; i < 4; ++i) e[i] = extents[i].trimmed().toInt();
  return window->geometry().adjusted(-e[0], -e[2], e[1], e[3]);
}

// The sheet as the program shows it, on whatever screen the display has:
// once the window manager has framed it and the screen shows its button
// row (or 20 s passed), the screen and the row as they are.
int SheetScreen() {
  zr::test::ZRGuiFakeSeams seams;
  CZRMailApp::Instance()->m_iModeless = 0;
  CZRSheet sheet(1, false);
  sheet.show();
  const int ids[] = {1, 2, CZRSheet::kHelpId, CZRSheet::kApplyId};
  QScreen* screen = sheet.screen();
  QImage shot;
  auto rowShown = [&] {
    if (!sheet.isVisible() || ManagerFrame(&sheet).isNull()) return false;  // not framed yet
    shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    for (int id : ids)
      if (ShownShare(ZRFindControl<QPushButton>(&sheet, id), shot) < 0.9) return false;
    return true;
  };
  WaitUntil(rowShown, 20);
  if (shot.isNull()) shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  if (const char* folder = getenv("ZR_SHOTS_DIR")) shot.save(QString::fromUtf8(folder) + "/zrmail-sheet-screen.png");
  QJsonArray buttons;
  for (int id : ids) {
    auto* button = ZRFindControl<QPushButton>(&sheet, id);
    QJsonObject row;
    row["id"] = id;
    row["rect"] = Rect(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
    row["shown"] = ShownShare(button, shot);
    buttons.append(row);
  }
  QJsonObject out;
  out["screen"] = QJsonArray{screen->geometry().width(), screen->geometry().height()};
  out["frame"] = Rect(ManagerFrame(&sheet));
  out["buttons"] = buttons;
  Print(out);
  return 0;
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
  if (command == "sheetscreen" && argc == 2) return SheetScreen();
  fprintf(stderr, "usage: zrmail_tool_probe loadtest|sendmail|newlogins|general|sheetscreen ...\n");
  return 2;
}
