// The whois page with a lookup that waits for the test: Search is off while
// a search runs, the progress window shows, the address field takes the
// resolved address, the lines appear; after Abort nothing is shown; a
// search that finds no server or no answer says so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <atomic>
#include <memory>

#include "CZRWhoIsSearch.h"
#include "ZRGuiFakes.h"
#include "ZRGuiText.h"
#include "ZRMailTestSupport.h"
#include "ZRWhoisWorker.h"

namespace {

// Answers three lines once released; records the abort flag it was given.
struct Waiting : IZRWhoisLookup {
  bool Resolve(const std::string& host, std::string& dotted) override {
    if (host != "mail.example.test") return false;
    dotted = "192.0.2.25";
    return true;
  }
  std::string WhoIs(const std::string& address, const std::string&, const std::string&, const std::string&, int port,
                    const std::atomic<bool>* abort) override {
    asked = address + ":" + std::to_string(port);
    hook = abort != nullptr;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return "NetRange: 192.0.2.0 - 192.0.2.255\r\nOrgName: Example\r\nCountry: ZZ\r\n";
  }
  std::string SearchIP(const std::string&, const std::atomic<bool>*) override { return ""; }
  std::atomic<bool> release{false};
  std::string asked;
  bool hook = false;
};

bool WaitUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 20000) QTest::qWait(5);
  return done();
}

TEST(WhoisPage, SearchShowsTheAnswerAndAbortShowsNothing) {
  zr::test::MailApp();
  zr::test::ZRGuiFakeSeams seams;
  auto lookup = std::make_shared<Waiting>();
  ZRWhoisWorker::SetLookup(lookup);
  ZRWhoisWorker::SetStartDelay(0);
  CZRWhoIsSearch page;
  page.show();
  page.EnsureInitialized();
  ZRFindControl<QLineEdit>(&page, 1071)->setText("mail.example.test");
  ZRFindControl<QLineEdit>(&page, 1074)->setText("whois.example.test");
  ZRFindControl<QLineEdit>(&page, 1078)->setText("abc");
  auto* answer = ZRFindControl<QPlainTextEdit>(&page, 1072);
  answer->setPlainText("old");
  page.OnSearch();
  EXPECT_TRUE(answer->toPlainText().isEmpty());
  EXPECT_FALSE(ZRFindControl<QWidget>(&page, 1073)->isEnabled());
  ASSERT_NE(page.ProgressWindow(), nullptr);
  EXPECT_TRUE(page.ProgressWindow()->isVisible());
  lookup->release = true;
  ASSERT_TRUE(WaitUntil([&] { return ZRFindControl<QWidget>(&page, 1073)->isEnabled(); }));
  EXPECT_EQ(lookup->asked, "192.0.2.25:43");
  EXPECT_TRUE(lookup->hook);
  EXPECT_EQ(ZRFindControl<QLineEdit>(&page, 1071)->text(), "192.0.2.25");
  EXPECT_EQ(answer->toPlainText(), "NetRange: 192.0.2.0 - 192.0.2.255\nOrgName: Example\nCountry: ZZ");
  EXPECT_TRUE(page.ProgressWindow() == nullptr || !page.ProgressWindow()->isVisible());

  lookup->release = false;
  page.OnSearch();
  page.OnAbort();
  lookup->release = true;
  ASSERT_TRUE(WaitUntil([&] { return ZRFindControl<QWidget>(&page, 1073)->isEnabled(); }));
  EXPECT_TRUE(answer->toPlainText().isEmpty());
  ZRWhoisWorker::SetLookup(nullptr);
  ZRWhoisWorker::SetStartDelay(1000);
}

// A lookup that finds nothing, wherever it asks.
struct Silent : IZRWhoisLookup {
  bool Resolve(const std::string&, std::string&) override { return false; }
  std::string WhoIs(const std::string&, const std::string&, const std::string&, const std::string&, int,
                    const std::atomic<bool>*) override {
    return "";
  }
  std::string SearchIP(const std::string&, const std::atomic<bool>*) override { return ""; }
};

TEST(WhoisPage, NoServerAndNoAnswerAreSaidInTheAnswerArea) {
  zr::test::MailApp();
  zr::test::ZRGuiFakeSeams seams;
  ZRWhoisWorker::SetLookup(std::make_shared<Silent>());
  ZRWhoisWorker::SetStartDelay(0);
  CZRWhoIsSearch page;
  page.show();
  page.EnsureInitialized();
  ZRFindControl<QLineEdit>(&page, 1071)->setText("192.0.2.9");
  auto* answer = ZRFindControl<QPlainTextEdit>(&page, 1072);
  const struct {
    const char* server;
    const char* said;
  } cases[] = {{"", "No Whois Server Found or Answering for \"192.0.2.9\" (the whois servers table was asked)"},
               {"whois.example.test", "No Answer From whois.example.test Port 43 for \"192.0.2.9\""}};
  for (const auto& c : cases) {
    ZRFindControl<QLineEdit>(&page, 1074)->setText(c.server);
    page.OnSearch();
    ASSERT_TRUE(WaitUntil([&] { return ZRFindControl<QWidget>(&page, 1073)->isEnabled(); }));
    EXPECT_EQ(answer->toPlainText(), c.said);
  }
  ZRWhoisWorker::SetLookup(nullptr);
  ZRWhoisWorker::SetStartDelay(1000);
}

}  // namespace
