// Support of the monitor console's tests: one application object per test
// process, loaded from the process's private installation, and a frame
// with its document for one test.
#pragma once

#include <memory>

#include "CMainFrame.h"
#include "CZRWinMailApp.h"
#include "CZRWinMailDoc.h"
#include "ZRGuiSettingsEachTest.h"
#include "ZRTestSupport.h"

namespace zr::test {

inline CZRWinMailApp& WinMailApp() {
  static CZRWinMailApp* app = [] {
    auto* made = new CZRWinMailApp;
    made->InitInstance();
    GuiSettingsEachTest::Remember(made->m_szGuiIniFile);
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
