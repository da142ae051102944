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

// Runs work on the first modal dialog that appears (from the event loop of
// that dialog), then closes any modal dialog still open, so a test that
// opens one never hangs.
inline void WhenModal(std::function<void(QDialog*)> work) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  auto shared = std::make_shared<std::function<void(QDialog*)>>(std::move(work));
  QObject::connect(timer, &QTimer::timeout, timer, [timer, shared] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    if (*shared) (*shared)(dialog);
    if (dialog->isVisible()) dialog->reject();
  });
  timer->start();
}

// The text of a whole file.
inline std::string FileText(const std::string& path) { return ReadFile(path); }

}  // namespace zr::test
