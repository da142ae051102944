// Support of the monitor console's tests: one application object per test
// process, loaded from the process's private installation, and a frame
// with its document for one test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CMainFrame.h"
#include "CZRWinMailApp.h"
#include "CZRWinMailDoc.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiSettingsEachTest.h"
#include "ZRTestSupport.h"

namespace zr::test {

// The services' settings files as the application object loaded them:
// a test that wrote a port or a key into one (and the values the console
// read from it) must not leave it to the tests after it, whatever their
// order. Every test's end puts back the bytes, and the values read from
// them, of a file that changed.
class ServiceSettingsEachTest : public ::testing::EmptyTestEventListener {
 public:
  static void Remember() {
    static const bool installed = [] {
      ::testing::UnitTest::GetInstance()->listeners().Append(new ServiceSettingsEachTest);
      return true;
    }();
    (void)installed;
  }

  ServiceSettingsEachTest() {
    ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
    ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
    m_Files.push_back(Kept{smtp, [smtp] { smtp->ReadParameters("ZRSmtpServer", true, false); }, {}});
    m_Files.push_back(Kept{pop3, [pop3] { pop3->ReadParameters("ZRPop3Server", true, false); }, {}});
    for (Kept& kept : m_Files) kept.bytes = Bytes(kept.settings->IniPath());
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const Kept& kept : m_Files) {
      const std::string& path = kept.settings->IniPath();
      if (Bytes(path) != kept.bytes) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) rmdir(path.c_str());
        if (kept.bytes)
          WriteFile(path, *kept.bytes);
        else
          std::remove(path.c_str());
      }
      // A test may have put the file back itself after the console read it.
      kept.reload();
    }
  }

 private:
  struct Kept {
    ZRGlobalData* settings;
    std::function<void()> reload;
    std::optional<std::string> bytes;
  };
  static std::optional<std::string> Bytes(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return ReadFile(path);
  }
  std::vector<Kept> m_Files;
};

inline CZRWinMailApp& WinMailApp() {
  static CZRWinMailApp* app = [] {
    auto* made = new CZRWinMailApp;
    made->InitInstance();
    GuiSettingsEachTest::Remember(made->m_szGuiIniFile);
    ServiceSettingsEachTest::Remember();
    return made;
  }();
  return *app;
}

// A main window on its own document, shown, with the general view.
struct Frame {
  std::unique_ptr<CZRWinMailDoc> document;
  std::unique_ptr<CMainFrame> frame;
  Frame() {
    WinMailApp().SetCurrentView(CMainFrame::kGeneralView);
    document = std::make_unique<CZRWinMailDoc>();
    document->OnNewDocument();
    frame = std::make_unique<CMainFrame>(document.get());
    frame->show();
  }
  CMainFrame* operator->() { return frame.get(); }
};

}  // namespace zr::test
