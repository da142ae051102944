// A guard for the desktop programs' tests that answers the modal dialogs a
// test opens.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

namespace zr::test {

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

}  // namespace zr::test
