// ZRGlobalSmtp: the settings of the SMTP side and the switches every
// program obeys ("Use Active Template", "Use Automatic Lock"), read from
// "ZRSmtpServer.ini" (section "ZRSmtpServer").
//
// One field per key of ZRGlobalSmtpKeys.def, in the type its row gives; the
// two password fields hold the deciphered passwords in force. ReadParameters
// also creates the spool and mailbox folders, loads the numbered reply
// texts right after "Messages Filename", joins the postmaster address, and
// opens or creates the named events (and, for the service, the per-thread
// events, the serialise mutex and the two counting semaphores).
//
// Ownership: one object per process (GetInstance), never freed; it owns its
// kernel handles. Thread-safety: read on the main thread before other
// threads start, then read-only. Failures: see ZRGlobalData; a named object
// that can be neither opened nor created ends the program (exit code 1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZRGlobalData.h"

class ZRGlobalSmtp : public ZRGlobalData {
 public:
  static ZRGlobalSmtp* GetInstance();

  // settingsName is "ZRSmtpServer" (also the section); firstTime sets the
  // base directory from the program folder; workerObjects asks for the
  // service's per-thread events, serialise mutex and semaphores.
  void ReadParameters(const char* settingsName, bool firstTime, bool workerObjects);

  // The rows in read order (the two location keys are not among them).
  static const ZRSettingsKey* Keys(size_t* count);

  enum Hook { kHookLogFolder = 1, kHookReplyTexts, kHookNotifyPhase, kHookPostmaster };

#include "ZRSettingsFields.inc"
#include "ZRGlobalSmtpKeys.def"
#include "ZRSettingsUndef.inc"

  // Named objects of every program (null until ReadParameters).
  ZRKernelHandle m_EventRetriever;
  ZRKernelHandle m_EventDispatcher;
  ZRKernelHandle m_EventMailer;
  ZRKernelHandle m_EventMover;
  ZRKernelHandle m_EventStatistic;
  ZRKernelHandle m_EventSaver;
  ZRKernelHandle m_EventCleaner;
  ZRKernelHandle m_EventDynDns;
  ZRKernelHandle m_EventReplyVirus;
  ZRKernelHandle m_EventReplySpam;
  ZRKernelHandle m_EventReplySpamSA;
  ZRKernelHandle m_EventReplyDangerous;
  ZRKernelHandle m_EventStopThreads;
  // Worker objects of the SMTP service.
  ZRKernelHandle m_EventRetrieverMaster;
  std::vector<ZRKernelHandle> m_EventRetrieverMail;  // "Thread Retriever Count" in force
  ZRKernelHandle m_EventMailerMaster;
  std::vector<ZRKernelHandle> m_EventMailerMail;     // "Thread Mailer Count" in force
  ZRKernelHandle m_MutexSerialize;
  ZRKernelHandle m_SemaphoreAntiVirus;               // null when "Single Anti Virus" is 0
  ZRKernelHandle m_SemaphoreAntiSpamAssassin;        // null when its setting is 0

 protected:
  void OnHook(int hook) override;

 private:
  ZRGlobalSmtp() = default;
  void OpenObjects(bool workerObjects);
};
