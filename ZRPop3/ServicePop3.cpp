// The mail-access service object (see ServicePop3.h).
#include "ServicePop3.h"

#include <chrono>
#include <cstdio>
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
#include "ZRPlainTables.h"
#include "ZRPop3Background.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRThreadDnsBLHandling.h"

namespace {

constexpr const char* kSmtpSettings = "ZRSmtpServer";
constexpr const char* kPop3Settings = "ZRPop3Server";
constexpr const char* kThreadName = "ZRPop3Server";
constexpr int kActivateWaitMs = 5000;
constexpr int kStopPauseMs = 1000;

void Log(const char* function, const char* text) { WriteLogDll(__FILE__, __LINE__, function, "%s", text); }

void Banner(const char* function, const char* middle) {
  Log(function, "***************************");
  Log(function, middle);
  Log(function, "***************************");
}

// A news-group name from the table is one folder name, never a path.
bool IsFolderName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

// The listeners and sessions of this program ask the DNS block lists too,
// but the table belongs to the SMTP side, whose tables this program does
// not load: without it every block-list check here would pass.
void LoadBlockListTable() {
  int32_t row = ZRTableRegistry::Find("DNS Black List");
  ZRAbstractHandler* table = ZRTableRegistry::Table(row);
  if (!table || table->LoadedOnce()) return;
  ZRGenericHandlerContext context;
  table->LoadFromFile(&context, ZRTableRegistry::FilePath(row).c_str(), kSmtpSettings);
}

}  // namespace

ServicePop3::ServicePop3() : ZRService("ZRPop3", "ZRPop3", "ZRPop3 Service", 0) {}

ServicePop3* ServicePop3::GetInstance() {
  static ServicePop3* instance = new ServicePop3;  // never freed
  return instance;
}

void ServicePop3::MainEntry(int argc, char** argv) { GetInstance()->ZRService::MainEntry(argc, argv); }

void ServicePop3::ControlEntry(uint32_t control) { GetInstance()->ZRService::ControlEntry(control); }

void ServicePop3::WriteRecord(const char* method, bool header) {
  m_W3C.m_pMethod = method;
  m_W3C.m_pText1 = kSoftware;
  m_W3C.m_pText2 = kVersion;
  snprintf(m_W3C.m_szStatus, sizeof m_W3C.m_szStatus, "100");
  WriteW3CDll("Ova_", __FILE__, __LINE__, &m_W3C, header);
  if (ZRGlobalPop3::GetInstance()->m_Pop3Optimized != 1) {
    for (const char* journal : {"POP3", "IMAP", "NEWS", "HTTP"}) WriteW3CDll(journal, __FILE__, __LINE__, &m_W3C, header);
  }
  ResetW3CDll(&m_W3C);
}

void ServicePop3::OverridableRun() {
  const char* where = "ServicePop3::OverridableRun";
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  pop3->ReadParameters(kPop3Settings, true, true);
  smtp->ReadParameters(kSmtpSettings, true, true);
  ZRGetUniqueNumberI(smtp->m_CountFilename.c_str(), false);

  WriteRecord("START", true);
  Banner(where, "**** Starting - ZRPop3 ****");
  if (strcasecmp(pop3->m_MailDirectory.c_str(), smtp->m_Pop3Directory.c_str()) != 0)
    Log(where, "WARNING : Pop3 Directory different between SMTP and POP3");

  pop3->LoadFiles(kPop3Settings, true);
  smtp->LoadFiles(kSmtpSettings, false);
  LoadBlockListTable();
  pop3->m_EventStopThreads.Reset(where, __LINE__);
  // The class library's threads (the DNS block-list pool) see this
  // program's stop through the library settings.
  ZRLibrarySettings::SetStopThreadsCheck([] { return ZRGlobalPop3::GetInstance()->m_EventStopThreads.IsSet(); });
  CreateRunningServices();

  if (pop3->m_StartZRMailGui != 0)
    Log(where, "Start ZRMail GUI : the configuration tool is not started by the service");
  // Resource tracking starts once the threads have settled; a stop meanwhile
  // ends the wait.
  zr::sys::WaitForSingleObject(pop3->m_EventStopThreads.GetHandle(), kActivateWaitMs);
  PurifyActivate(1);
}

void ServicePop3::CreateNewsFolders() {
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  ZRGenericHandlerContext context;
  ZRNewsGroups& groups = ZRTableRegistry::Get<ZRNewsGroups>();
  int32_t count = groups.GetCount(&context);
  for (int32_t i = 0; i < count; ++i) {
    std::string name = groups.Get(&context, i, 0);
    if (!IsFolderName(name) || !IsFolderName(pop3->m_NewsDirectory)) continue;
    zr::sys::MakeDirs(pop3->m_MailDirectory + "/" + pop3->m_NewsDirectory + "/" + name);
  }
}

void ServicePop3::CreateRunningServices() {
  // Both services take this mutex while they start their threads, so the
  // two never start them at the same time. A time-out ends the program.
  ZRMutex synchronization;
  synchronization.OpenCreate("ZROva - Service Synchronization");
  synchronization.Lock("ServicePop3::CreateRunningServices", __LINE__, kSyncLockMs);
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  CreateNewsFolders();
  for (const ZRPop3ListenerPlan& plan : ZRPop3ThreadSet::PlanDefaultListeners(*pop3)) m_Threads.StartListener(plan);
  // The news feed comes with the news service.
  StartPop3BackgroundThreads(*this);
  if (pop3->m_Pop3EnableDnsBlThreading != 0)
    m_Threads.StartThread(ZRPop3Group::DnsBL, new ZRThreadDnsBLHandling(-1, kThreadName, nullptr, true),
                          "ZRThreadDnsBLHandling");
  for (const ZRPop3ListenerPlan& plan :
       ZRPop3ThreadSet::PlanTableListeners(ZRPop3ThreadSet::AddressRows(), ZRPop3ThreadSet::TunnelRows(), *pop3))
    m_Threads.StartListener(plan);
  synchronization.UnLock();
}

int ServicePop3::SaveFiles() {
  ZRGenericHandlerContext context;
  return ZRTableRegistry::SaveAtStop(&context, ZRProgramKind::Pop3);
}

void ServicePop3::StopRun() {
  // A second stop control (Ctrl-C, then SIGTERM) finds the stop under way.
  if (m_bStopping.exchange(true)) {
    ZRService::StopRun();
    return;
  }
  const char* where = "ServicePop3::StopRun";
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  WriteRecord("STOP", false);
  Banner(where, "**** Stopping - ZRPop3 ****");

  // The stop event first: every thread woken below sees it.
  ZREvent* events[] = {&pop3->m_EventStopThreads, &pop3->m_EventStatistic, &pop3->m_EventSaver,
                       &pop3->m_EventCleaner, &pop3->m_EventNewsFeed};
  for (ZREvent* event : events) event->Set(where, __LINE__);
  StopPop3BackgroundThreads();

  SaveFiles();
  ZRMessagesTable::GetInstance()->SaveEntries(".pop3");

  std::this_thread::sleep_for(std::chrono::milliseconds(kStopPauseMs));
  PurifyListReference();
  ZRService::StopRun();
}

void ServicePop3::RunEnd() { ZRService::RunEnd(); }

void ServicePop3::TimeOutLoopBack() {
  WriteTraceDll(__FILE__, __LINE__, "ServicePop3::TimeOutLoopBack", "Time Out Loop Back");
}
