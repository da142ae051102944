// SMTP settings: the steps around the key rows.
#include "ZRGlobalSmtp.h"

#include <cstdio>

#include "ZRLibTrace.h"
#include "ZRLibrarySettings.h"
#include "ZRMessagesTable.h"

namespace {

// "<prefix> %04d Event", numbered from 0.
std::vector<std::unique_ptr<ZREvent>> OpenNumberedEvents(const char* prefix, int count) {
  // A count of zero or less skips the loop and gives an empty list.
  std::vector<std::unique_ptr<ZREvent>> events;
  for (int i = 0; i < count; ++i) {
    char name[64];  // the names stay within 63 characters
    // Prefix "ZRSmtp - Smtp Mail" with i = 3 gives "ZRSmtp - Smtp Mail 0003 Event". Four digits
    // are the least width, so 10000 simply takes five.
    snprintf(name, sizeof name, "%s %04d Event", prefix, i);
    // Held by pointer, so an event keeps its address when the vector grows.
    events.push_back(std::make_unique<ZREvent>());
    events.back()->OpenCreate(name, false, true);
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
  // Both steps depend on the fields ReadSettings has just filled: this one passes them on, and
  // OpenObjects takes its event and semaphore counts from them.
  ApplyLibrarySettings();
  OpenObjects(workerObjects);
}

void ZRGlobalSmtp::ApplyLibrarySettings() const {
  ZRLibrarySettings::SetDirectoryCacheLife(m_DirectoryCacheLife);
  ZRLibrarySettings::SetDirectoryEntriesCount(m_DirectoryEntriesCount);
  ZRLibrarySettings::SetDirectoryTableCount(m_DirectoryTableCount);
  ZRLibrarySettings::SetExtraCommand(m_ExtraCommand.c_str());
  ZRLibrarySettings::SetExtraCommandTimeOut(m_ExtraCommandTimeOut);
  // The file gives an integer; any value but 0, even a negative one, switches the option on.
  ZRLibrarySettings::SetUseAutomaticLock(m_UseAutomaticLock != 0);
  ZRLibrarySettings::SetUseActiveTemplate(m_UseActiveTemplate != 0);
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
      // The reads below pass no file name of their own, so the name has to be set before them.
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
  // The retriever and dispatcher names are repeated in ZRGlobalPop3::OpenObjects, so rename them
  // in both places or the two sides stop sharing these events.
  m_EventRetriever.OpenCreate("ZRSmtp - Retriever Event", false, true);
  m_EventDispatcher.OpenCreate("ZRSmtp - Dispatcher Event", false, true);
  m_EventMailer.OpenCreate("ZRSmtp - Mailer Event", false, true);
  m_EventMover.OpenCreate("ZRSmtp - Mover Event", false, true);
  m_EventStatistic.OpenCreate("ZRSmtp - Statistic Event", false, true);
  m_EventSaver.OpenCreate("ZRSmtp - Saver Event", false, true);
  m_EventCleaner.OpenCreate("ZRSmtp - Cleaner Event", false, true);
  m_EventDynDns.OpenCreate("ZRSmtp - DynDns Event", false, true);
  m_EventReplyVirus.OpenCreate("ZRSmtp - Reply Virus Event", false, true);
  m_EventReplySpam.OpenCreate("ZRSmtp - Reply Spam Event", false, true);
  m_EventReplySpamSA.OpenCreate("ZRSmtp - Reply SPam SA Event", false, true);
  m_EventReplyDangerous.OpenCreate("ZRSmtp - Reply Dangerous Event", false, true);
  m_EventStopThreads.OpenCreate("ZRSmtp - Stop Threads Event", true, false);
  // Worker objects of an earlier read go first, whether or not new ones are asked for, so a
  // smaller thread count or a read without workerObjects leaves none behind. Clearing the vectors
  // destroys the events, so no thread may still hold a pointer to one.
  m_EventRetrieverMaster.Free();
  m_EventRetrieverMail.clear();
  m_EventMailerMaster.Free();
  m_EventMailerMail.clear();
  m_MutexSerialize.Free();
  m_SemaphoreAntiVirus.Free();
  m_SemaphoreAntiSpamAssassin.Free();
  if (!workerObjects) return;

  m_EventRetrieverMaster.OpenCreate("ZRSmtp - Retriever Mail Master Event", false, true);
  // One event per thread, found by index: a count of 3 opens 0000 to 0002.
  m_EventRetrieverMail = OpenNumberedEvents("ZRSmtp - Retriever Mail", m_ThreadRetrieverCount);
  m_EventMailerMaster.OpenCreate("ZRSmtp - Smtp Mail Master Event", false, true);
  m_EventMailerMail = OpenNumberedEvents("ZRSmtp - Smtp Mail", m_ThreadMailerCount);
  m_MutexSerialize.OpenCreate("ZRSmtp - Smtp Serialize Mutex");
  // A setting of zero or below leaves the semaphore as Free left it, without a handle. A setting
  // of 2 is passed for both counts.
  if (m_SingleAntiVirus > 0) {
    m_SemaphoreAntiVirus.InitSemaphore("ZRSmtp - Count Anti Virus Semaphore", m_SingleAntiVirus, m_SingleAntiVirus);
  }
  if (m_SingleAntiSpamSpamAssassin > 0) {
    m_SemaphoreAntiSpamAssassin.InitSemaphore("ZRSmtp - Count Anti Spam Assassin Semaphore",
                                              m_SingleAntiSpamSpamAssassin, m_SingleAntiSpamSpamAssassin);
  }
}
