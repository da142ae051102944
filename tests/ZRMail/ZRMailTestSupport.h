// Support of the configuration tool's tests: one application object per
// test process, loaded from the process's private installation (the
// settings objects and tables live as long as the process), and a guard
// that answers modal dialogs a test opens.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <string>

#include "CZRMailApp.h"
#include "ZRGuiSettingsEachTest.h"
#include "ZRModalWatch.h"
#include "ZRTestSupport.h"

namespace zr::test {

// Whether MailApp has made the application object in this process.
inline bool& MailAppMade() {
  static bool made = false;
  return made;
}

// The tool's application object, made and loaded once.
inline CZRMailApp& MailApp() {
  static CZRMailApp* app = [] {
    MailAppMade() = true;
    auto* made = new CZRMailApp;
    made->LoadInstanceAndResource();
    GuiSettingsEachTest::Remember(made->m_szGuiIniFile);
    return made;
  }();
  return *app;
}

// The text of a whole file.
inline std::string FileText(const std::string& path) { return ReadFile(path); }

}  // namespace zr::test
