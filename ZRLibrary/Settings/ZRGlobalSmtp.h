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
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZREvent.h"
#include "ZRGlobalData.h"
#include "ZRMutex.h"
#include "ZRSemaphore.h"

class ZRRuleProgram;

class ZRGlobalSmtp : public ZRGlobalData {
 public:
  static ZRGlobalSmtp* GetInstance();

  // settingsName is "ZRSmtpServer" (also the section); firstTime sets the
  // base directory from the program folder; workerObjects asks for the
  // service's per-thread events, serialise mutex and semaphores.
  void ReadParameters(const char* settingsName, bool firstTime, bool workerObjects);

  // Loading at start (every program calls it once, after both settings
  // objects were read; settingsName "ZRSmtpServer", load as the program's
  // kind says): the section name becomes settingsName; when load is set,
  // every table of the registry with load kind 2 or 9 not yet loaded is
  // loaded, the dynamic-DNS keys of an older INI layout move into the
  // dynamic-DNS table (once: the keys are emptied), the archive table gets
  // its default rows when empty, and the message rule of "Rules Filename" is
  // compiled into m_pRuleProgram. Whatever load says, the filter plug-in
  // "libZRLibMsg.so" is bound from the program's own folder (never from a
  // search path; refused with a log line when it is a link, writable by
  // group or others, or owned by neither root nor this user) and never
  // unloaded. Defined with the rule classes (ZRGlobalLoad.cpp), which know
  // the tables and the rule language.
  void LoadFiles(const char* settingsName, bool load);

  // The filter plug-in's entry points: each takes the path of one message
  // file and returns non-zero to end that message's handling there.
  using DllCheck = int (*)(const char* path);
  // The plug-in's file name and the folder it is loaded from: the folder of
  // the running executable, unless a test named another.
  static constexpr const char* kPlugInName = "libZRLibMsg.so";
  static std::string PlugInFolder();
  static void SetPlugInFolder(const std::string& folder);

  // Reloads every changed table of the SMTP side (reload kind 2 or 9)
  // while no protocol client of the process is connected. Defined with the
  // network classes (ZRGlobalReload.cpp), which know the client count.
  static void ReLoadIfEvent();

  // The rows in read order (the two location keys are not among them).
  static const ZRSettingsKey* Keys(size_t* count);
  // The folders of this side's settings that hold mail, by key, as in
  // force (a "\" read as "/"; an empty value is no folder): what a purge
  // keeps.
  std::vector<std::pair<std::string, std::string>> MailFolders() const;

  enum Hook { kHookLogFolder = 1, kHookReplyTexts, kHookNotifyPhase, kHookPostmaster };

#include "ZRSettingsFields.inc"
#include "ZRGlobalSmtpKeys.def"
#include "ZRSettingsUndef.inc"

  // Named objects of every program (without a handle until ReadParameters).
  ZREvent m_EventRetriever;
  ZREvent m_EventDispatcher;
  ZREvent m_EventMailer;
  ZREvent m_EventMover;
  ZREvent m_EventStatistic;
  ZREvent m_EventSaver;
  ZREvent m_EventCleaner;
  ZREvent m_EventDynDns;
  ZREvent m_EventReplyVirus;
  ZREvent m_EventReplySpam;
  ZREvent m_EventReplySpamSA;
  ZREvent m_EventReplyDangerous;
  ZREvent m_EventStopThreads;
  // Worker objects of the SMTP service.
  ZREvent m_EventRetrieverMaster;
  std::vector<std::unique_ptr<ZREvent>> m_EventRetrieverMail;  // "Thread Retriever Count" in force
  ZREvent m_EventMailerMaster;
  std::vector<std::unique_ptr<ZREvent>> m_EventMailerMail;  // "Thread Mailer Count" in force
  ZRMutex m_MutexSerialize;
  ZRSemaphore m_SemaphoreAntiVirus;                  // no handle when "Single Anti Virus" is 0
  ZRSemaphore m_SemaphoreAntiSpamAssassin;           // no handle when its setting is 0

  // Made by LoadFiles: the compiled message rule (created once, never
  // freed, like this object) and the plug-in (null when missing).
  ZRRuleProgram* m_pRuleProgram = nullptr;
  void* m_pLibMsg = nullptr;
  DllCheck m_pDllCheckSpam = nullptr;
  DllCheck m_pDllCheckSpamBefore = nullptr;
  DllCheck m_pDllCheckSpamAfter = nullptr;

 protected:
  void OnHook(int hook) override;

 private:
  ZRGlobalSmtp() = default;
  void OpenObjects(bool workerObjects);
  // Hands the values the file, directory and command classes read to them.
  void ApplyLibrarySettings() const;
  // The steps of LoadFiles.
  void MoveDynDnsSettings();
  void BindPlugIn();
};
