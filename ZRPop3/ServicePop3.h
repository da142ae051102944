// ServicePop3: the service object of the mail-access program ZRPop3, on the
// service shell ZRService.
//
// Start (OverridableRun, on the service thread): both settings objects read
// afresh, the unique-number counter bound, the START record written to the
// W3C journals ("Ova_", and "POP3", "IMAP", "NEWS" and "HTTP" unless "Pop3
// Optimized"), the three "Starting - ZRPop3" lines, a warning when "Mail
// Directory" differs from the SMTP side's "Pop3 Directory", every table of
// both sides loaded, the stop-threads event reset, then the threads
// (CreateRunningServices): under the machine-wide mutex "ZROva - Service
// Synchronization" (held 10 s at most, else the program ends with 255),
// the news-group folders, the default and alternate listeners, the
// background threads (ZRPop3Background.h) and the DNS block-list thread,
// then a listener per service-address and tunnel row (ZRPop3ThreadSet.h).
//
// Stop (StopRun, on the control thread): the STOP record, the three
// "Stopping - ZRPop3" lines, the stop-threads event and the wake-up events
// set (the background threads see the stop and end), the changed tables of
// the mail-access side and the reply texts (".pop3") saved, then the
// service's stop event; the shell then calls RunEnd ("SVC: End Of
// Service") and returns, and the program leaves with _exit. Sessions that
// are cut off at the exit change nothing: a POP3 session commits its
// deletions only at QUIT.
//
// The stop runs once; a later stop control only ends the wait. One object
// per process (GetInstance), never freed.
#pragma once

#include <atomic>
#include <cstdint>

#include "ZRPop3ThreadSet.h"
#include "ZRService.h"

class ServicePop3 : public ZRService {
 public:
  static constexpr const char* kSoftware = "Quillmere - ZRPop3";
  static constexpr const char* kVersion = "4.9.07.020";
  static constexpr int kSyncLockMs = 10000;

  static ServicePop3* GetInstance();
  // The entry and control functions of the service form.
  static void MainEntry(int argc, char** argv);
  static void ControlEntry(uint32_t control);

  // Saves every changed table of the mail-access side (forced); the number
  // saved. Also called by the saver thread.
  static int SaveFiles();

  virtual void CreateRunningServices();

  // Starts a thread built by the caller into its group of the thread table
  // (see ZRPop3ThreadSet::StartThread).
  bool StartThread(ZRPop3Group group, ZRThread* thread, const char* className) {
    return m_Threads.StartThread(group, thread, className);
  }
  const ZRPop3ThreadSet& GetThreadSet() const { return m_Threads; }

  void OverridableRun() override;
  void StopRun() override;
  void RunEnd() override;
  void TimeOutLoopBack() override;

 private:
  ServicePop3();
  void WriteRecord(const char* method, bool header);
  void CreateNewsFolders();

  ZRPop3ThreadSet m_Threads;
  std::atomic<bool> m_bStopping{false};
};
