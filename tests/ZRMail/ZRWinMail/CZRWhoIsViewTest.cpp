// The console's whois view: the title at every update, the tooltips once,
// and Abort in a search without a server: the lookup is not told (it asks
// the configured servers to its end) and nothing of the answer is shown.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <atomic>
#include <thread>

#include "CZRWhoIsView.h"
#include "CZRWinMailDoc.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRWhoisWorker.h"
#include "ZRWinMailTestSupport.h"

namespace {

// The configured servers' search, held until released.
struct Servers : IZRWhoisLookup {
  bool Resolve(const std::string& host, std::string& dotted) override {
    dotted = host;
    // Every host resolves to itself, so the test needs no name service.
    return true;
  }
  std::string WhoIs(const std::string&, const std::string&, const std::string&, const std::string&, int,
                    const std::atomic<bool>*) override {
    return "";
  }
  std::string SearchIP(const std::string&, const std::atomic<bool>* abort) override {
    // Records whether the caller passed an abort flag at all. The flag itself is not read, so only
    // release ends the wait below.
    hook = abort != nullptr;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    searched = true;
    // The answer is deliberately not empty: an empty text box at the end then means the view
    // dropped it.
    return "NetRange: 192.0.2.0 - 192.0.2.255\r\nCountry: ZZ\r\n";
  }
  std::atomic<bool> release{false};
  std::atomic<bool> searched{false};
  // Starts true, so the check for false passes only if SearchIP ran and was given a null flag.
  bool hook = true;
};

TEST(WhoisView, AbortWithoutAServerLetsTheLookupEndAndShowsNothing) {
  zr::test::WinMailApp();
  zr::test::ZRGuiFakeSeams seams;
  // Shared with the worker, so the test can release the search and read its flags afterwards.
  auto lookup = std::make_shared<Servers>();
  ZRWhoisWorker::SetLookup(lookup);
  ZRWhoisWorker::SetStartDelay(0);
  CZRWinMailDoc document;
  document.OnNewDocument();
  CZRWhoIsView view;
  view.SetDocument(&document);
  view.show();
  view.OnUpdate();
  EXPECT_EQ(document.GetTitle(), "Quillmere - 4.9.07.020 - Who Is Information");
  int tools = view.ToolTip().GetToolCount();
  // A foreign title makes the second OnUpdate prove that it sets the title again.
  document.SetTitle(QStringLiteral("other"));
  view.OnUpdate();
  EXPECT_EQ(document.GetTitle(), "Quillmere - 4.9.07.020 - Who Is Information");
  EXPECT_EQ(view.ToolTip().GetToolCount(), tools) << "the tooltips are added once";

  ZRFindControl<QLineEdit>(&view, 1071)->setText("192.0.2.25");
  view.Panel().OnSearch();
  // release is still false here, so the search cannot have returned its answer before the abort.
  view.Panel().OnAbort();
  lookup->release = true;
  QElapsedTimer timer;
  // qWait runs the event loop while waiting for control 1073 to be enabled again; the 20 second
  // bound keeps a hung search from blocking the test, and the check after it tells the two endings
  // apart.
  timer.start();
  while (!ZRFindControl<QWidget>(&view, 1073)->isEnabled() && timer.elapsed() < 20000) QTest::qWait(5);
  EXPECT_TRUE(ZRFindControl<QWidget>(&view, 1073)->isEnabled());
  EXPECT_TRUE(lookup->searched) << "the configured servers were still asked";
  EXPECT_FALSE(lookup->hook) << "the console's lookup does not read the abort flag";
  EXPECT_TRUE(ZRFindControl<QPlainTextEdit>(&view, 1072)->toPlainText().isEmpty());
  // Lookup and delay are set on the worker class, not on this view, so they would otherwise reach
  // later tests.
  ZRWhoisWorker::SetLookup(nullptr);
  ZRWhoisWorker::SetStartDelay(1000);
}

}  // namespace
