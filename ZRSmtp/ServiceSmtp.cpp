// The SMTP service object (see ServiceSmtp.h).
#include "ServiceSmtp.h"

#include <strings.h>

#include "ZRGlobalPop3.h"
#include "ZRSettingsPorts.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRLibrarySettings.h"
#include "ZRMessagesTable.h"
#include "ZRSmtpLinks.h"
#include "ZRSmtpMailboxChange.h"
#include "ZRSmtpSpool.h"
#include "ZRTableRegistry.h"
#include "ZRThreadRetr.h"
#include "ZRThreadSmtp.h"
#include "ZRTlsPairCheck.h"

namespace {

constexpr const char* kSmtpSettings = "ZRSmtpServer";
constexpr const char* kPop3Settings = "ZRPop3Server";

ZRGlobalSmtp* Smtp() { return ZRGlobalSmtp::GetInstance(); }

}  // namespace

ServiceSmtp::ServiceSmtp()
    : ZRServiceProgram({"ZRSmtp", "ZRSmtp Service", "ServiceSmtp", {"SMTP", "RETR"}}) {}

ServiceSmtp* ServiceSmtp::GetInstance() {
  static ServiceSmtp* instance = new ServiceSmtp;  // never freed
  return instance;
}

void ServiceSmtp::ReadSettings() {
  Smtp()->ReadParameters(kSmtpSettings, true, true);
  ZRGlobalPop3::GetInstance()->ReadParameters(kPop3Settings, true, true);
  ZRGetUniqueNumberI(Smtp()->m_CountFilename.c_str(), false);
}

// A file that cannot be parsed, else a port of this service's own listeners
// that is no port (the other service's ports are that one's to refuse).
std::string ServiceSmtp::UnusableSettings() {
  std::string unusable = ZRGlobalData::UnusableSettings();
  return unusable.empty() ? ZRListenerPortProblem(*Smtp()) : unusable;
}

bool ServiceSmtp::JournalsOptimized() { return Smtp()->m_SmtpOptimized == 1; }

bool ServiceSmtp::MailFoldersAgree() {
  return strcasecmp(Smtp()->m_Pop3Directory.c_str(), ZRGlobalPop3::GetInstance()->m_MailDirectory.c_str()) == 0;
}

void ServiceSmtp::LoadTables() {
  zrsmtp::LoadFiles(kPop3Settings, false, kSmtpSettings, true);
  // What a writer that is gone left half-made in Incoming, before any
  // session or thread starts.
  zrsmtp::ClearAbandonedSpool();
  zrsmtp::RecoverDispatched();
  ZRThreadRetr::ClearAbandonedDownloads();
  // A mailbox rename or delete a kill cut (the tool's, or a restart's) is
  // put back or finished before the first delivery or collection, so its
  // names are not held until someone runs the tool again.
  std::string done, failed;
  ZRSmtpMailboxChange::Recover(&done, &failed);
  for (const std::string* lines : {&done, &failed}) {
    for (size_t at = 0; at < lines->size();) {
      size_t end = lines->find('\n', at);
      if (end == std::string::npos) end = lines->size();
      WriteLogDll(__FILE__, __LINE__, "ServiceSmtp", "SMTP: %s", lines->substr(at, end - at).c_str());
      at = end + 1;
    }
  }
}

ZREvent& ServiceSmtp::StopThreadsEvent() { return Smtp()->m_EventStopThreads; }

void ServiceSmtp::ReadStartRows() {
  m_Processes.ReadRows();
  m_Threads.ReadAddressRows();
}

void ServiceSmtp::StartRunningServices() {
  // The class library's threads (the DNS block-list pool) see this
  // program's stop through the library settings.
  ZRLibrarySettings::SetStopThreadsCheck([] { return ZRGlobalSmtp::GetInstance()->m_EventStopThreads.IsSet(); });
  const ZRTlsPair pairs[] = {ZRThreadSmtp::TlsPair()};
  ZRCheckTlsPairs(pairs);
  StartExtraServices();
  m_Threads.StartAll(this);
}

void ServiceSmtp::StartExtraServices() {
  m_Processes.StartAll(ZRGlobalData::ConfigDirectory(), Smtp()->m_GeneralLogDirectory);
}

int ServiceSmtp::ListenersStarted() { return m_Threads.Listeners(); }

bool ServiceSmtp::StartGuiAsked() { return Smtp()->m_StartZRMailGui != 0; }

int ServiceSmtp::SaveFiles() {
  ZRGenericHandlerContext context;
  return ZRTableRegistry::SaveAtStop(&context, ZRProgramKind::Smtp);
}

void ServiceSmtp::WakeThreads() {
  ZRGlobalSmtp* smtp = Smtp();
  ZREvent* events[] = {&smtp->m_EventStopThreads, &smtp->m_EventRetriever,   &smtp->m_EventStatistic,
                       &smtp->m_EventSaver,       &smtp->m_EventCleaner,     &smtp->m_EventDynDns,
                       &smtp->m_EventMover,       &smtp->m_EventMailer,      &smtp->m_EventDispatcher,
                       &smtp->m_EventReplyVirus,  &smtp->m_EventReplySpam,   &smtp->m_EventReplySpamSA,
                       &smtp->m_EventReplyDangerous};
  std::string where = Where("StopRun");
  for (ZREvent* event : events) event->Set(where.c_str(), __LINE__);
}

void ServiceSmtp::SaveAtStop() {
  SaveFiles();
  if (!ZRMessagesTable::GetInstance()->SaveEntries(".smtp"))
    WriteLogDll(__FILE__, __LINE__, "ServiceSmtp::SaveAtStop", "Unable to Save the Reply Texts (.smtp)");
}

void ServiceSmtp::EndLaunched() {
  WriteLogDll(__FILE__, __LINE__, "ServiceSmtp::StopRun", "%s", "Killing Launched Processes");
  m_Processes.KillMarked();
}

void ServiceSmtp::RunEnd() { WriteLogDll(__FILE__, __LINE__, "ServiceSmtp::RunEnd", "%s", "End Of Service SMTP"); }

void ServiceSmtp::TimeOutLoopBack() {
  ZRServiceProgram::TimeOutLoopBack();
  m_Processes.Reap();
}
