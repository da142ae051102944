// The SMTP service object (see ServiceSmtp.h).
#include "ServiceSmtp.h"

#include <chrono>
#include <cstring>
#include <strings.h>
#include <thread>

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibPrf.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRLibrarySettings.h"
#include "ZRMessagesTable.h"
#include "ZRMutex.h"
#include "ZRSmtpLinks.h"
#include "ZRSmtpSpool.h"
#include "ZRTableRegistry.h"

namespace {

constexpr const char* kSmtpSettings = "ZRSmtpServer";
constexpr const char* kPop3Settings = "ZRPop3Server";
constexpr int kActivateWaitMs = 5000;
constexpr int kStopPauseMs = 1000;

void Log(const char* function, const char* text) { WriteLogDll(__FILE__, __LINE__, function, "%s", text); }

void Banner(const char* function, const char* middle) {
  Log(function, "***************************");
  Log(function, middle);
  Log(function, "***************************");
}

}  // namespace

ServiceSmtp::ServiceSmtp() : ZRService("ZRSmtp", "ZRSmtp", "ZRSmtp Service", 0) {}

ServiceSmtp* ServiceSmtp::GetInstance() {
  static ServiceSmtp* instance = new ServiceSmtp;  // never freed
  return instance;
}

void ServiceSmtp::ServiceMain(int argc, char** argv) { GetInstance()->MainEntry(argc, argv); }

void ServiceSmtp::ServiceControl(uint32_t control) { GetInstance()->ControlEntry(control); }

void ServiceSmtp::WriteRecord(const char* method, bool header) {
  m_W3C.m_pMethod = method;
  m_W3C.m_pText1 = kSoftware;
  m_W3C.m_pText2 = kVersion;
  snprintf(m_W3C.m_szStatus, sizeof m_W3C.m_szStatus, "100");
  WriteW3CDll("Ova_", __FILE__, __LINE__, &m_W3C, header);
  if (ZRGlobalSmtp::GetInstance()->m_SmtpOptimized != 1) {
    WriteW3CDll("SMTP", __FILE__, __LINE__, &m_W3C, header);
    WriteW3CDll("RETR", __FILE__, __LINE__, &m_W3C, header);
  }
  ResetW3CDll(&m_W3C);
}

void ServiceSmtp::OverridableRun() {
  const char* where = "ServiceSmtp::OverridableRun";
  // (The shell makes the service's stop event afresh for each run, and
  // keeps a stop that came while the service was starting.)
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  smtp->ReadParameters(kSmtpSettings, true, true);
  pop3->ReadParameters(kPop3Settings, true, true);
  ZRGetUniqueNumberI(smtp->m_CountFilename.c_str(), false);

  WriteRecord("START", true);
  Banner(where, "**** Starting - ZRSmtp ****");
  if (strcasecmp(smtp->m_Pop3Directory.c_str(), pop3->m_MailDirectory.c_str()) != 0)
    Log(where, "WARNING : Pop3 Directory different between SMTP and POP3");

  zrsmtp::LoadFiles(kPop3Settings, false, kSmtpSettings, true);
  zrsmtp::ClearAbandonedSpool();
  smtp->m_EventStopThreads.Reset(where, __LINE__);
  // The class library's threads (the DNS block-list pool) see this
  // program's stop through the library settings.
  ZRLibrarySettings::SetStopThreadsCheck([] { return ZRGlobalSmtp::GetInstance()->m_EventStopThreads.IsSet(); });
  CreateRunningServices();

  if (smtp->m_StartZRMailGui != 0)
    Log(where, "Start ZRMail GUI : the configuration tool is not started by the service");
  // Resource tracking starts once the threads have settled; a stop meanwhile
  // ends the wait.
  zr::sys::WaitForSingleObject(smtp->m_EventStopThreads.GetHandle(), kActivateWaitMs);
  PurifyActivate(1);
}

void ServiceSmtp::CreateRunningServices() {
  // Both services take this mutex while they start their threads, so the
  // two never start them at the same time. A time-out ends the program.
  ZRMutex synchronization;
  synchronization.OpenCreate("ZROva - Service Synchronization");
  synchronization.Lock("ServiceSmtp::CreateRunningServices", __LINE__, kSyncLockMs);
  StartExtraServices();
  m_Threads.StartAll(this);
  synchronization.UnLock();
}

void ServiceSmtp::StartExtraServices() {
  m_Processes.StartAll(ZRGlobalData::ConfigDirectory(), ZRGlobalSmtp::GetInstance()->m_GeneralLogDirectory);
}

int ServiceSmtp::SaveFiles() {
  ZRGenericHandlerContext context;
  return ZRTableRegistry::SaveAtStop(&context, ZRProgramKind::Smtp);
}

void ServiceSmtp::StopRun() {
  // A second stop control (Ctrl-C, then SIGTERM) finds the stop under way.
  if (m_bStopping.exchange(true)) {
    ZRService::StopRun();
    return;
  }
  const char* where = "ServiceSmtp::StopRun";
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  WriteRecord("STOP", false);
  Banner(where, "**** Stopping - ZRSmtp ****");

  // The stop event first: every thread woken below sees it.
  ZREvent* events[] = {&smtp->m_EventStopThreads, &smtp->m_EventRetriever,   &smtp->m_EventStatistic,
                       &smtp->m_EventSaver,       &smtp->m_EventCleaner,     &smtp->m_EventDynDns,
                       &smtp->m_EventMover,       &smtp->m_EventMailer,      &smtp->m_EventDispatcher,
                       &smtp->m_EventReplyVirus,  &smtp->m_EventReplySpam,   &smtp->m_EventReplySpamSA,
                       &smtp->m_EventReplyDangerous};
  for (ZREvent* event : events) event->Set(where, __LINE__);

  SaveFiles();
  ZRMessagesTable::GetInstance()->SaveEntries(".smtp");

  Log(where, "Killing Launched Processes");
  m_Processes.KillMarked();

  std::this_thread::sleep_for(std::chrono::milliseconds(kStopPauseMs));
  PurifyListReference();
  ZRService::StopRun();
}

void ServiceSmtp::RunEnd() { Log("ServiceSmtp::RunEnd", "End Of Service SMTP"); }

void ServiceSmtp::TimeOutLoopBack() {
  WriteTraceDll(__FILE__, __LINE__, "ServiceSmtp::TimeOutLoopBack", "Time Out Loop Back");
  m_Processes.Reap();
}
