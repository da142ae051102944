// ZRThreadSaver: saves the SMTP program's changed configuration tables
// (ServiceSmtp::SaveFiles) once "ZRSmtp - Smtp Serialize Mutex" was taken
// and let go (a save may wait on the data server: never under it), once per
// "Clean Log File After" (or as the scheduler's "SAVERSMTP" rows say), and
// whenever "ZRSmtp - Saver Event" is set (the desktop programs set it when
// they start). There is no pass at start.
//
// Started once by the service, which binds itself first (SetService);
// auto-deleting; ends when the program stops. Log lines "SAV: ...". A pass
// that cannot take the mutex is logged and counted; "Restart Program On
// Lock Error" such passes in a row restart the program.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZRSmtpPass.h"
#include "ZRString.h"
#include "ZRThread.h"

class ServiceSmtp;

class ZRThreadSaver : public ZRThread {
 public:
  ZRThreadSaver(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadSaver() override;

  void SetService(ServiceSmtp* service) { m_pService = service; }
  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}
  void RequestStop() override;
  // One pass; always true (the program's stop ends the thread).
  virtual bool ExecutionLoop();

  int64_t GetLastRun() const { return m_LastRun; }

 private:
  bool Sleep();

  std::atomic<ServiceSmtp*> m_pService{nullptr};
  zrsmtp::LockFailures m_Failures;
  int64_t m_LastRun = 0;
  ZRString m_Name;
  int m_iIdentifier = 0;
};
