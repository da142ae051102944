// Support of the monitor console's tests: one application object per test
// process, loaded from the process's private installation, and a frame
// with its document for one test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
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

// The services' settings files as each test found them: a test that
// wrote a port or a key into one (the running services of a test write
// theirs) must not leave it to the tests after it, whatever their order.
// Every test's end puts back the bytes of a file that changed, and the
// console reads both files again once its application object is made.
class ServiceSettingsEachTest : public ::testing::EmptyTestEventListener {
 public:
  static bool& AppMade() {
    static bool made = false;
    return made;
  }

  void OnTestStart(const ::testing::TestInfo&) override {
    m_Files.clear();
    for (const char* name : {"ZRSmtpServer", "ZRPop3Server"}) {
      std::string path = ZRGlobalData::ConfigDirectory() + "/" + name + ".ini";
      m_Files.push_back(Kept{name, path, Bytes(path)});
    }
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const Kept& kept : m_Files) {
      if (Bytes(kept.path) == kept.bytes) continue;
      struct stat st;
      if (stat(kept.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) rmdir(kept.path.c_str());
      if (kept.bytes)
        WriteFile(kept.path, *kept.bytes);
      else
        std::remove(kept.path.c_str());
    }
    // A test may also have put a file back itself after the console read it.
    if (AppMade() && !m_Files.empty()) {
      ZRGlobalSmtp::GetInstance()->ReadParameters("ZRSmtpServer", true, false);
      ZRGlobalPop3::GetInstance()->ReadParameters("ZRPop3Server", true, false);
    }
  }

  static bool Install() {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ServiceSettingsEachTest);
    return true;
  }

 private:
  struct Kept {
    const char* name;
    std::string path;
    std::optional<std::string> bytes;
  };
  static std::optional<std::string> Bytes(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return ReadFile(path);
  }
  std::vector<Kept> m_Files;
};

inline const bool kServiceSettingsEachTest = ServiceSettingsEachTest::Install();

inline CZRWinMailApp& WinMailApp() {
  static CZRWinMailApp* app = [] {
    auto* made = new CZRWinMailApp;
    made->InitInstance();
    GuiSettingsEachTest::Remember(made->m_szGuiIniFile);
    ServiceSettingsEachTest::AppMade() = true;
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
