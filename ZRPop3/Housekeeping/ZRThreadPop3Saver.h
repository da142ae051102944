// ZRThreadPop3Saver: saves the mail-access program's changed configuration
// tables (ServicePop3::SaveFiles) once "ZRPop3 - Pop3 Serialize Mutex" was
// taken and let go (a save may wait on the data server: never under it),
// once per "Clean Log File After" (or as the scheduler's "SAVERPOP3" rows
// say), and whenever "ZRPop3 - Saver Event" is set (the desktop programs
// set it when they start). There is no pass at start.
//
// Started once by the service, which binds itself first (SetService; a
// saver without a service saves nothing); auto-deleting; ends when the
// program stops. Log lines "SAV: ...". A pass that cannot take the mutex
// is logged and counted; "Restart Program On Lock Error" such passes in a
// row restart the program.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZRString.h"
#include "ZRThread.h"
#include "ZRThreadPass.h"

class ServicePop3;

class ZRThreadPop3Saver : public ZRThread {
 public:
  ZRThreadPop3Saver(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRThreadPop3Saver() override;

  void SetService(ServicePop3* service) { m_pService = service; }
  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}
  void RequestStop() override;
  // One pass; always true (the program's stop ends the thread).
  virtual bool ExecutionLoop();

  int64_t GetLastRun() const { return m_LastRun; }
  int GetLockFailures() const { return m_Failures.Count(); }

 private:
  bool Sleep();

  std::atomic<ServicePop3*> m_pService{nullptr};
  zrpass::LockFailures m_Failures;
  int64_t m_LastRun = 0;
  ZRString m_Name;
  [[maybe_unused]] int m_iIdentifier = 0;
};
