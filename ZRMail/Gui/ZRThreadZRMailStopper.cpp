// The desktop programs' stopper thread (see ZRThreadZRMailStopper.h).
#include "ZRThreadZRMailStopper.h"

#include <QCoreApplication>
#include <QWidget>
#include <chrono>
#include <thread>

#include "CZRApplication.h"
#include "ZRGlobalPop3.h"
#include "ZRLibOutput.h"
#include "ZRLibTrace.h"

// Waits for the program's stop event, then asks the main window to close and ends the process
// after a grace period. StopperEvent picks the event, OverridableExecution waits on it, and the
// close runs on the GUI thread while this one sleeps. When the event has no handle or the wait
// fails, the thread returns and the program runs on.
ZRThreadZRMailStopper::ZRThreadZRMailStopper(ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete) {
  WriteTraceDll(__FILE__, __LINE__, "ZRThreadZRMailStopper::ZRThreadZRMailStopper", "%s", "");
}

ZRThreadZRMailStopper::~ZRThreadZRMailStopper() {
  WriteTraceDll(__FILE__, __LINE__, "ZRThreadZRMailStopper::~ZRThreadZRMailStopper", "%s", "");
  WriteLogDll(__FILE__, __LINE__, "ZRThreadZRMailStopper::~ZRThreadZRMailStopper", "STP: Terminating GUI Thread...");
}

ZREvent* ZRThreadZRMailStopper::StopperEvent() const {
  CZRApplication* app = CZRApplication::Instance();
  // Without an application object the profile comes from ZRProfileForIdentity, so an event is
  // still chosen.
  const ZRProgramProfile& profile = app ? app->Profile() : ZRProfileForIdentity();
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  return profile.kind == ZRProgramKind::WinMail ? &pop3->m_EventZRWinMailStopper : &pop3->m_EventZRMailStopper;
}

uint32_t ZRThreadZRMailStopper::OverridableExecution() {
  WriteTraceDll(__FILE__, __LINE__, "ZRThreadZRMailStopper::OverridableExecution", "%s", "");
  WriteLogDll(__FILE__, __LINE__, "ZRThreadZRMailStopper::OverridableExecution", "STP: Stopper Thread Sleeping...");
  ZREvent* event = StopperEvent();
  if (!event->GetHandle()) {
    WriteLogDll(__FILE__, __LINE__, "ZRThreadZRMailStopper::OverridableExecution",
                "STP: Stopper Event Cannot Be Waited For");
    return 0;
  }
  // Drops a signal left from before, which would otherwise end the program at once.
  event->Reset("ZRThreadZRMailStopper::OverridableExecution", __LINE__);
  if (!event->Lock("ZRThreadZRMailStopper::OverridableExecution", __LINE__, -1, true)) {
    WriteLogDll(__FILE__, __LINE__, "ZRThreadZRMailStopper::OverridableExecution",
                "STP: Stopper Event Cannot Be Waited For");
    return 0;
  }
  WriteLogDll(__FILE__, __LINE__, "ZRThreadZRMailStopper::OverridableExecution",
              "STP: Stopper Thread Waking for Exit...");
  QPointer<QWidget> window = m_pMainWindow;
  if (QCoreApplication* core = QCoreApplication::instance()) {
    // Widgets may be used only on the GUI thread, so the call is queued there; the QPointer reads
    // null if the window is gone by then.
    QMetaObject::invokeMethod(
        core,
        [window] {
          if (window) window->close();
        },
        Qt::QueuedConnection);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(m_iGraceMs));
  // Ends the process even if the window refused to close or the GUI thread is stuck.
  ZRLibFatalExit(0);
}

void ZRThreadZRMailStopper::OverridableTimeOut() {
  WriteTraceDll(__FILE__, __LINE__, "ZRThreadZRMailStopper::OverridableTimeOut", "%s", "");
}
