// ServicePop3: the service object of the mail-access program ZRPop3, on the
// service programs' start and stop (ZRServiceProgram.h).
//
// Its steps: both settings objects read afresh (mail-access first) and the
// unique-number counter bound; the START and STOP records go to the "Ova_"
// journal and, unless "Pop3 Optimized", to "POP3", "IMAP", "NEWS" and
// "HTTP"; every table of both sides is loaded (and the SMTP side's DNS
// block-list table, which this program's listeners ask too); the running
// services are the news-group folders, the default and alternate
// listeners, the background threads (ZRPop3Background.h) and the DNS
// block-list thread, then a listener per service-address and tunnel row
// (ZRPop3ThreadSet.h). At the stop: the stop-threads event and the
// wake-up events set (the background threads see the stop and end), the
// changed tables of the mail-access side and the reply texts (".pop3")
// saved; the shell then calls RunEnd ("SVC: End Of Service") and returns,
// and the program leaves with _exit. Sessions that are cut off at the exit
// change nothing: a POP3 session commits its deletions only at QUIT.
//
// One object per process (GetInstance), never freed.
#pragma once

#include <cstdint>

#include "ZRPop3ThreadSet.h"
#include "ZRServiceProgram.h"

class ServicePop3 : public ZRServiceProgram {
 public:
  static ServicePop3* GetInstance();

  // Saves every changed table of the mail-access side (forced); the number
  // saved. Also called by the saver thread.
  static int SaveFiles();

  // Starts a thread built by the caller into its group of the thread table
  // (see ZRPop3ThreadSet::StartThread).
  bool StartThread(ZRPop3Group group, ZRThread* thread, const char* className) {
    return m_Threads.StartThread(group, thread, className);
  }
  const ZRPop3ThreadSet& GetThreadSet() const { return m_Threads; }

  void RunEnd() override;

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

 private:
  ServicePop3();
  void CreateNewsFolders();
  void RebuildNewsQueueIndex();

  ZRPop3ThreadSet m_Threads;
  // The listener rows ReadStartRows read.
  std::vector<ZRPop3AddressRow> m_AddressRows;
  std::vector<ZRPop3TunnelRow> m_TunnelRows;
  bool m_bRowsRead = false;
};
