// ServiceSmtp: the service object of the SMTP program ZRSmtp, on the
// service shell ZRService.
//
// Start (OverridableRun, on the service thread): both settings objects read
// afresh, the unique-number counter bound, the START record written to the
// W3C journals ("Ova_", and "SMTP" and "RETR" unless "Smtp Optimized"),
// the three "Starting - ZRSmtp" lines, every configuration table loaded,
// then, under the machine-wide mutex "ZROva - Service Synchronization"
// (held 10 s at most, else the program ends with 255), the extra processes
// of OtherServices.txt and the thread set (ZRSmtpThreadSet.h).
//
// Stop (StopRun, on the control thread): the STOP record, the three
// "Stopping - ZRSmtp" lines, the stop-threads event and every wake-up
// event set (the threads see the stop and end), the changed tables and the
// reply texts saved, the extra processes marked "Kill" ended with their
// process groups, then the service's stop event; the shell then calls
// RunEnd ("End Of Service SMTP") and returns, and the program leaves with
// _exit (threads still winding down never meet destroyed objects).
//
// The stop runs once; a later stop control only ends the wait. One object
// per process (GetInstance), never freed. While the service
// runs, TimeOutLoopBack collects the extra processes that ended.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZRService.h"
#include "ZRSmtpExtraProcesses.h"
#include "ZRSmtpThreadSet.h"

class ServiceSmtp : public ZRService {
 public:
  static constexpr const char* kSoftware = "Quillmere - ZRSmtp";
  static constexpr const char* kVersion = "4.9.07.020";
  static constexpr int kSyncLockMs = 10000;

  static ServiceSmtp* GetInstance();
  // The entry and control functions of the service form.
  static void ServiceMain(int argc, char** argv);
  static void ServiceControl(uint32_t control);

  // Saves every changed table of the SMTP program (forced), skipping the
  // three caches whose settings are off; the number saved.
  static int SaveFiles();

  virtual void CreateRunningServices();
  virtual void StartExtraServices();

  const ZRSmtpThreadSet& GetThreadSet() const { return m_Threads; }
  ZRSmtpExtraProcesses& GetProcesses() { return m_Processes; }

  void OverridableRun() override;
  void StopRun() override;
  void RunEnd() override;
  void TimeOutLoopBack() override;

 private:
  ServiceSmtp();
  void WriteRecord(const char* method, bool header);

  ZRSmtpThreadSet m_Threads;
  ZRSmtpExtraProcesses m_Processes;
  std::atomic<bool> m_bStopping{false};
};
