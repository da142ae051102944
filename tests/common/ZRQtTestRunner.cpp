// The runner of the GUI test programs: the shared main has set the private
// folders; here the Qt application object is made (offscreen, with a
// private runtime folder, a pinned time zone and the C.UTF-8 locale, so
// that dates and texts do not depend on the machine), the numeric locale
// put back to "C" right after it as in the desktop programs, and Fusion
// forced so that pixels do not depend on the machine's theme. The main
// thread's data-server calls run beside it, as the desktop programs' do.
// Then the tests run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleFactory>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

#include "CZRApplication.h"
#include "ZRDataServerWait.h"
#include "ZRTestSupport.h"

namespace {

int RunGuiTests(int& argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  std::string runtime = zr::test::MakeTempDir("xdg-runtime");
  chmod(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::unique_ptr<QApplication> app = ZRCreateGuiApplication(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  ZRWaitOnDataServerBesideWindow();
  return RUN_ALL_TESTS();
}

const bool registered = zr::test::SetTestRunner(RunGuiTests);

}  // namespace
