// SMTP settings: the steps around the key rows.
#include "ZRGlobalSmtp.h"

#include <cstdio>

#include "ZRLibTrace.h"
#include "ZRMessagesTable.h"

namespace {

// "<prefix> %04d Event", numbered from 0.
std::vector<ZRKernelHandle> OpenNumberedEvents(const char* prefix, int count) {
  std::vector<ZRKernelHandle> events;
  for (int i = 0; i < count; ++i) {
    char name[64];  // the names stay within 63 characters
    snprintf(name, sizeof name, "%s %04d Event", prefix, i);
    events.push_back(ZRSettingsOpenEvent(name, false, true));
  }
  return events;
}

}  // namespace

ZRGlobalSmtp* ZRGlobalSmtp::GetInstance() {
  static ZRGlobalSmtp* instance = new ZRGlobalSmtp;  // never freed
  return instance;
}

void ZRGlobalSmtp::ReadParameters(const char* settingsName, bool firstTime, bool workerObjects) {
  size_t count = 0;
  const ZRSettingsKey* rows = Keys(&count);
  ReadSettings(settingsName, firstTime, "Smtp Server Initialization File",
               "Smtp Server Configuration Directory", rows, count);
  OpenObjects(workerObjects);
}

void ZRGlobalSmtp::OnHook(int hook) {
  switch (hook) {
    case kHookLogFolder:
      SetLogDirectoryDll(m_GeneralLogDirectory.c_str());
      break;
    case kHookReplyTexts: {
      // The administrator's texts first, then the catalogues of earlier
      // runs: an administrator's text always wins.
      ZRMessagesTable* texts = ZRMessagesTable::GetInstance();
      texts->SetFileName(m_MessagesFilename);
      texts->ReadEntries("", true);
      texts->ReadEntries(".smtp", false);
      texts->ReadEntries(".pop3", false);
      break;
    }
    case kHookNotifyPhase:
      // Phase 6 no longer exists; it behaves as 7 (the file keeps 6).
      if (m_MailerNotifyPhase == 6) m_MailerNotifyPhase = 7;
      break;
    case kHookPostmaster:
      SetPostmaster(m_PostmasterName + "@" + m_LocalDomain);
      break;
    default:
      break;
  }
}

void ZRGlobalSmtp::OpenObjects(bool workerObjects) {
  m_EventRetriever = ZRSettingsOpenEvent("Global\\ZRSmtp - Retriever Event", false, true);
  m_EventDispatcher = ZRSettingsOpenEvent("Global\\ZRSmtp - Dispatcher Event", false, true);
  m_EventMailer = ZRSettingsOpenEvent("Global\\ZRSmtp - Mailer Event", false, true);
  m_EventMover = ZRSettingsOpenEvent("Global\\ZRSmtp - Mover Event", false, true);
  m_EventStatistic = ZRSettingsOpenEvent("Global\\ZRSmtp - Statistic Event", false, true);
  m_EventSaver = ZRSettingsOpenEvent("Global\\ZRSmtp - Saver Event", false, true);
  m_EventCleaner = ZRSettingsOpenEvent("Global\\ZRSmtp - Cleaner Event", false, true);
  m_EventDynDns = ZRSettingsOpenEvent("Global\\ZRSmtp - DynDns Event", false, true);
  m_EventReplyVirus = ZRSettingsOpenEvent("Global\\ZRSmtp - Reply Virus Event", false, true);
  m_EventReplySpam = ZRSettingsOpenEvent("Global\\ZRSmtp - Reply Spam Event", false, true);
  m_EventReplySpamSA = ZRSettingsOpenEvent("Global\\ZRSmtp - Reply SPam SA Event", false, true);
  m_EventReplyDangerous = ZRSettingsOpenEvent("Global\\ZRSmtp - Reply Dangerous Event", false, true);
  m_EventStopThreads = ZRSettingsOpenEvent("Global\\ZRSmtp - Stop Threads Event", true, false);
  m_EventRetrieverMaster.reset();
  m_EventRetrieverMail.clear();
  m_EventMailerMaster.reset();
  m_EventMailerMail.clear();
  m_MutexSerialize.reset();
  m_SemaphoreAntiVirus.reset();
  m_SemaphoreAntiSpamAssassin.reset();
  if (!workerObjects) return;

  m_EventRetrieverMaster = ZRSettingsOpenEvent("Global\\ZRSmtp - Retriever Mail Master Event", false, true);
  m_EventRetrieverMail = OpenNumberedEvents("Global\\ZRSmtp - Retriever Mail", m_ThreadRetrieverCount);
  m_EventMailerMaster = ZRSettingsOpenEvent("Global\\ZRSmtp - Smtp Mail Master Event", false, true);
  m_EventMailerMail = OpenNumberedEvents("Global\\ZRSmtp - Smtp Mail", m_ThreadMailerCount);
  m_MutexSerialize = ZRSettingsOpenMutex("Global\\ZRSmtp - Smtp Serialize Mutex");
  if (m_SingleAntiVirus > 0) {
    m_SemaphoreAntiVirus = ZRSettingsOpenSemaphore("Global\\ZRSmtp - Count Anti Virus Semaphore", m_SingleAntiVirus);
  }
  if (m_SingleAntiSpamSpamAssassin > 0) {
    m_SemaphoreAntiSpamAssassin = ZRSettingsOpenSemaphore("Global\\ZRSmtp - Count Anti Spam Assassin Semaphore",
                                                          m_SingleAntiSpamSpamAssassin);
  }
}
