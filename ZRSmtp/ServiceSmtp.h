// ServiceSmtp: the service object of the SMTP program ZRSmtp, on the
// service programs' start and stop (ZRServiceProgram.h).
//
// Its steps: both settings objects read afresh (SMTP first) and the
// unique-number counter bound; the START and STOP records go to the "Ova_"
// journal and, unless "Smtp Optimized", to "SMTP" and "RETR"; every
// configuration table of both sides is loaded; the running services are
// the extra processes of OtherServices.txt and the thread set
// (ZRSmtpThreadSet.h). At the stop: the stop-threads event and every
// wake-up event set, the changed tables and the reply texts (".smtp")
// saved, the extra processes marked "Kill" ended with their process
// groups; the shell then calls RunEnd ("End Of Service SMTP") and
// returns, and the program leaves with _exit (threads still winding down
// never meet destroyed objects).
//
// One object per process (GetInstance), never freed. While the service
// runs, TimeOutLoopBack collects the extra processes that ended.
#pragma once

#include <cstdint>

#include "ZRServiceProgram.h"
#include "ZRSmtpExtraProcesses.h"
#include "ZRSmtpThreadSet.h"

class ServiceSmtp : public ZRServiceProgram {
 public:
  static ServiceSmtp* GetInstance();

  // Saves every changed table of the SMTP program (forced), skipping the
  // three caches whose settings are off; the number saved.
  static int SaveFiles();

  virtual void StartExtraServices();

  const ZRSmtpThreadSet& GetThreadSet() const { return m_Threads; }
  ZRSmtpExtraProcesses& GetProcesses() { return m_Processes; }

  void RunEnd() override;
  void TimeOutLoopBack() override;

 protected:
  void ReadSettings() override;
  std::string UnusableSettings() override;
  bool JournalsOptimized() override;
  bool MailFoldersAgree() override;
  void LoadTables() override;
  ZREvent& StopThreadsEvent() override;
  void ReadStartRows() override;
  void StartRunningServices() override;
  int ListenersStarted() override;
  bool StartGuiAsked() override;
  void WakeThreads() override;
  void SaveAtStop() override;
  void EndLaunched() override;

 private:
  ServiceSmtp();

  ZRSmtpThreadSet m_Threads;
  ZRSmtpExtraProcesses m_Processes;
};
