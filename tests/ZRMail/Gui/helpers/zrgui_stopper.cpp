// A desktop program in miniature for the stopper tests: the application
// objects, the mail-access settings (which hold the close-request events),
// a main window and the stopper thread. Arguments: "mail" or "winmail" (the
// program it plays), then "modal" to hold a question box open.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <cstring>

#include "CZRApplication.h"
#include "CZRMessageBox.h"
#include "ZRGlobalPop3.h"
#include "ZRThreadZRMailStopper.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  bool console = argc > 1 && strcmp(argv[1], "winmail") == 0;
  bool modal = argc > 2 && strcmp(argv[2], "modal") == 0;
  std::unique_ptr<QApplication> qt = ZRCreateGuiApplication(argc, argv);
  CZRApplication app(console ? kZRProfileWinMail : kZRProfileMail);
  ZRGlobalPop3::GetInstance()->ReadParameters("ZRPop3Server", true, false);
  QWidget window;
  window.show();
  auto* stopper = new ZRThreadZRMailStopper(nullptr, true);  // ends the process itself
  stopper->SetMainWindow(&window);
  stopper->CreateRunning();
  if (modal) {
    QTimer::singleShot(0, [] {
      CZRMessageBox box(QStringLiteral("Do You Want to Apply Changes ?"), 4, 6);
      box.DoModal();
    });
  }
  return qt->exec();
}
