// Mail-access settings: the steps around the key rows.
#include "ZRGlobalPop3.h"

#include "ZRGlobalSmtp.h"
#include "ZRIni.h"

namespace {
// Puts the mail-access side's own steps around the shared key reading. ReadParameters hands the
// key rows to ReadSettings and then opens the named objects, while OnHook holds the steps that are
// picked by hook number. The pointer hook writes the configuration directory under this file and
// key, and ReadConfigPointer later reads the same entry back without needing a read settings
// object.
const char kPointerFile[] = "ZRPop3Init.ini";
const char kPointerKey[] = "Config Directory";
}  // namespace

ZRGlobalPop3* ZRGlobalPop3::GetInstance() {
  static ZRGlobalPop3* instance = new ZRGlobalPop3;  // never freed
  return instance;
}

std::string ZRGlobalPop3::ReadConfigPointer(const char* settingsName) {
  std::string config;
  // A failed lookup clears the string, so the caller gets "" whatever the call left in it.
  if (!zr::sys::IniGet(settingsName, kPointerKey, config, kPointerFile)) config.clear();
  return config;
}

void ZRGlobalPop3::ReadParameters(const char* settingsName, bool firstTime, bool workerObjects) {
  size_t count = 0;
  const ZRSettingsKey* rows = Keys(&count);
  ReadSettings(settingsName, firstTime, "Pop3 Server Initialization File",
               "Pop3 Server Configuration Directory", rows, count);
  OpenObjects(workerObjects);
}

void ZRGlobalPop3::OnHook(int hook) {
  switch (hook) {
    case kHookConfigPointer: {
      // Every program writes the pointer, so write only when it moves: the
      // services may run without the right to replace the file.
      std::string config = ConfigDirectory();
      std::string stored;
      // Presence is tested apart from the value: with an empty directory, a missing key would
      // otherwise compare equal and never be written.
      bool present = zr::sys::IniGet(m_SectionName, kPointerKey, stored, kPointerFile);
      if (!present || stored != config) {
        // A failed write is only logged, and reading goes on.
        if (!zr::sys::IniPutString(m_SectionName.c_str(), kPointerKey, config.c_str(), kPointerFile)) {
          Log("GSM: Cannot Write '%s'", zr::sys::IniPath(kPointerFile).c_str());
        }
      }
      Log("GSM: Global Configuration Directory is '%s'", config.c_str());
      break;
    }
    case kHookPostmaster: {
      // The name and domain come from the SMTP object, so its settings must be read before this
      // hook runs.
      ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
      SetPostmaster(smtp->m_PostmasterName + "@" + smtp->m_LocalDomain);
      break;
    }
    default:
      break;
  }
}

void ZRGlobalPop3::OpenObjects(bool workerObjects) {
  // These two names also appear in ZRGlobalSmtp::OpenObjects; both sides must keep the same
  // spelling to meet on one event.
  m_EventSmtpRetriever.OpenCreate("ZRSmtp - Retriever Event", false, true);
  m_EventSmtpDispatcher.OpenCreate("ZRSmtp - Dispatcher Event", false, true);
  m_EventStatistic.OpenCreate("ZRPop3 - Statistic Event", false, true);
  m_EventSaver.OpenCreate("ZRPop3 - Saver Event", false, true);
  m_EventCleaner.OpenCreate("ZRPop3 - Cleaner Event", false, true);
  m_EventNewsFeed.OpenCreate("ZRPop3 - News Feed Event", false, true);
  m_EventOvaDataStopper.OpenCreate("ZROva - OvaData Program Stopper", false, false);
  m_EventZRMailStopper.OpenCreate("ZROva - ZRMail Program Stopper", false, false);
  m_EventZRWinMailStopper.OpenCreate("ZROva - ZRWinMail Program Stopper", false, false);
  m_EventStopThreads.OpenCreate("ZRPop3 - Stop Threads Event", true, false);
  // Freed first, so a later read without workerObjects leaves no handle from an earlier one.
  m_MutexSerialize.Free();
  if (workerObjects) m_MutexSerialize.OpenCreate("ZRPop3 - Pop3 Serialize Mutex");
}
