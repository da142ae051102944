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
#include "ZRTestSupport.h"

namespace zr::test {

// The tool's application object, made and loaded once.
inline CZRMailApp& MailApp() {
  static CZRMailApp* app = [] {
    auto* made = new CZRMailApp;
    made->LoadInstanceAndResource();
    return made;
  }();
  return *app;
}

// While it lives, runs work on the first modal dialog that appears (from
// the event loop of that dialog), then closes any modal dialog still open,
// so a test that opens one never hangs.
class ModalWatch {
 public:
  explicit ModalWatch(std::function<void(QDialog*)> work) : m_Work(std::move(work)) {
    m_Timer.setInterval(10);
    QObject::connect(&m_Timer, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      m_Timer.stop();
      if (m_Work) m_Work(dialog);
      if (dialog->isVisible()) dialog->reject();
    });
    m_Timer.start();
  }

 private:
  std::function<void(QDialog*)> m_Work;
  QTimer m_Timer;
};

// The text of a whole file.
inline std::string FileText(const std::string& path) { return ReadFile(path); }

}  // namespace zr::test
