// ZRThreadZRMailStopper: closes a desktop program when the installer (or
// another part of the suite) sets the program's close-request event
// ("ZROva - ZRMail Program Stopper" for the configuration tool, "ZROva -
// ZRWinMail Program Stopper" for the console; the profile names it, the
// mail-access settings object holds it).
//
// The thread resets the event first (a request left from an earlier
// uninstall or stop must not close the program at once), waits for it
// without time-out, asks the main window to close (queued to the GUI
// thread, the only one that touches widgets), gives it 2000 ms and ends the
// process with exit code 0 (logs flushed, then _exit: the GUI thread may
// still be inside a modal question). Started once; never stopped from
// outside. A program whose settings object has no handle for the event
// (it could not be opened or created) gets a log line and no stopper.
#pragma once

#include <QPointer>

#include "ZRThread.h"

class QWidget;
class ZREvent;

class ZRThreadZRMailStopper : public ZRThread {
 public:
  ZRThreadZRMailStopper(ZRThreadManager* manager = nullptr, bool autoDelete = true);
  ~ZRThreadZRMailStopper() override;

  // The window to close (set before the thread starts).
  void SetMainWindow(QWidget* window) { m_pMainWindow = window; }
  // The wait before the process ends (2000 ms).
  void SetGraceMs(int milliseconds) { m_iGraceMs = milliseconds; }

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override;

 private:
  ZREvent* StopperEvent() const;

  QPointer<QWidget> m_pMainWindow;
  int m_iGraceMs = 2000;
};
