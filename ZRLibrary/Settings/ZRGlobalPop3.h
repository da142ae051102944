// ZRGlobalPop3: the settings of the mail-access side (POP3, IMAP4, NNTP,
// HTTP, tunnels), read from "ZRPop3Server.ini" (section "ZRPop3Server").
//
// One field per key of ZRGlobalPop3Keys.def, in the type its row gives;
// the rest of the system reads the fields directly. ReadParameters also
// records the configuration directory in "ZRPop3Init.ini" (so programs that
// run outside the installation can find it), joins the postmaster address
// and opens or creates the side's named events (and, for the service, its
// serialise mutex).
//
// Ownership: one object per process (GetInstance), never freed; it owns its
// kernel handles. Thread-safety: read on the main thread before other
// threads start, then read-only. Failures: see ZRGlobalData; a named object
// that can be neither opened nor created ends the program (exit code 1).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ZREvent.h"
#include "ZRGlobalData.h"
#include "ZRMutex.h"

class ZRGlobalPop3 : public ZRGlobalData {
 public:
  static ZRGlobalPop3* GetInstance();

  // settingsName is "ZRPop3Server" (also the section); firstTime sets the
  // base directory from the program folder; workerObjects asks for the
  // serialise mutex of the service.
  void ReadParameters(const char* settingsName, bool firstTime, bool workerObjects);

  // The configuration directory recorded by the last read of the side
  // named settingsName ("" when none): programs that run outside the
  // installation pass it to SetConfigDirectory before their first read.
  static std::string ReadConfigPointer(const char* settingsName = "ZRPop3Server");

  // Loading at start (after both settings objects were read; settingsName
  // "ZRPop3Server"): the section name becomes settingsName; when load is
  // set, every table of the registry with load kind 1 or 9 not yet loaded
  // is loaded. Defined with ZRGlobalSmtp::LoadFiles (ZRGlobalLoad.cpp).
  void LoadFiles(const char* settingsName, bool load);

  // Reloads every changed table of the mail-access side (reload kind 1 or 9)
  // while no protocol client of the process is connected. Defined with the
  // network classes (ZRGlobalReload.cpp), which know the client count.
  static void ReLoadIfEvent();

  // The rows in read order (the two location keys are not among them).
  static const ZRSettingsKey* Keys(size_t* count);
  // The folders of this side's settings that hold mail, by key, as in
  // force (a "\" read as "/"; an empty value is no folder): what a purge
  // keeps.
  std::vector<std::pair<std::string, std::string>> MailFolders() const;

  enum Hook { kHookConfigPointer = 1, kHookPostmaster };

#include "ZRSettingsFields.inc"
#include "ZRGlobalPop3Keys.def"
#include "ZRSettingsUndef.inc"

  // Named objects (without a handle until ReadParameters).
  ZREvent m_EventSmtpRetriever;
  ZREvent m_EventSmtpDispatcher;
  ZREvent m_EventStatistic;
  ZREvent m_EventSaver;
  ZREvent m_EventCleaner;
  ZREvent m_EventNewsFeed;
  ZREvent m_EventOvaDataStopper;
  ZREvent m_EventZRMailStopper;
  ZREvent m_EventZRWinMailStopper;
  ZREvent m_EventStopThreads;
  ZRMutex m_MutexSerialize;  // without a handle unless asked for

 protected:
  void OnHook(int hook) override;

 private:
  ZRGlobalPop3() = default;
  void OpenObjects(bool workerObjects);
};
