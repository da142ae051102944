// The window's wait on the data server (see ZRDataServerWait.h).
#include "ZRDataServerWait.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <memory>
#include <thread>

#include "CZRDialog.h"
#include "ZRDataClient.h"

namespace {

// How often the wait looks whether the call ended.
constexpr int kLookMs = 10;

QPointer<QDialog> g_box;

class WaitBox : public CZRDialog {
 public:
  explicit WaitBox(QWidget* parent) : CZRDialog(0, parent) {
    setObjectName(QStringLiteral("ZRDataServerWait"));
    setWindowTitle(QStringLiteral("Data Server"));
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint) & ~Qt::WindowCloseButtonHint &
                   ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::ApplicationModal);
    // The focus stays where the person left it (a cell's editor ends its
    // edit when it loses the focus).
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(ZRDataServerWaitText(), this));
  }
  // It ends with the call, never before.
  void reject() override {}

 protected:
  void keyPressEvent(QKeyEvent* event) override { event->ignore(); }
};

void Wait(const std::function<bool()>& done) {
  if (done()) return;
  if (!QCoreApplication::instance()) {
    // No events to serve (a program between its window's end and exit).
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(kLookMs));
    return;
  }
  QEventLoop loop;
  QTimer look;
  look.setInterval(kLookMs);
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  look.start();
  // Input goes nowhere but the box from the start: the tables the call is
  // about stay as they are until it ends.
  std::unique_ptr<WaitBox> box;
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    box = std::make_unique<WaitBox>(QApplication::activeWindow());
    g_box = box.get();
    box->show();
  }
  // A program told to end ends every event loop: what is left of the call
  // is waited for without serving events (the client waits for it too).
  loop.exec();
  g_box = nullptr;
}

}  // namespace

QString ZRDataServerWaitText() {
  return QStringLiteral("Waiting for the Data Server OvaData to Answer (at Most %1 s)")
      .arg(ZRDataClient::kServiceCallBoundMs / 1000);
}

void ZRWaitOnDataServerBesideWindow() { ZRDataClient::Instance().SetWindowWaiter(Wait); }

void ZRStopWaitingBesideWindow() { ZRDataClient::Instance().SetWindowWaiter(nullptr); }

QDialog* ZRDataServerWaitBox() { return g_box.data(); }
