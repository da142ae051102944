// The mail-access service object (see ServicePop3.h).
#include "ServicePop3.h"

#include <cstdio>
#include <strings.h>

#include "ZRFileSys.h"
#include "ZRFolderState.h"
#include "ZRGlobalPop3.h"
#include "ZRSettingsPorts.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRLibrarySettings.h"
#include "ZRMessagesTable.h"
#include "ZRNewsGroupRow.h"
#include "ZRNewsOutgoing.h"
#include "ZRNewsStore.h"
#include "ZRPlainTables.h"
#include "ZRPop3Background.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRThreadDnsBLHandling.h"
#include "ZRThreadHttp.h"
#include "ZRThreadImap.h"
#include "ZRThreadNews.h"
#include "ZRThreadPop3.h"
#include "ZRTlsPairCheck.h"

namespace {

constexpr const char* kSmtpSettings = "ZRSmtpServer";
constexpr const char* kPop3Settings = "ZRPop3Server";
constexpr const char* kThreadName = "ZRPop3Server";

ZRGlobalPop3* Pop3() { return ZRGlobalPop3::GetInstance(); }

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

ServicePop3::ServicePop3()
    : ZRServiceProgram({"ZRPop3", "ZRPop3 Service", "ServicePop3", {"POP3", "IMAP", "NEWS", "HTTP"}}) {}

ServicePop3* ServicePop3::GetInstance() {
  static ServicePop3* instance = new ServicePop3;  // never freed
  return instance;
}

void ServicePop3::ReadSettings() {
  Pop3()->ReadParameters(kPop3Settings, true, true);
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  smtp->ReadParameters(kSmtpSettings, true, true);
  ZRGetUniqueNumberI(smtp->m_CountFilename.c_str(), false);
}

// A file that cannot be parsed, else a port of this service's own listeners
// that is no port (the other service's ports are that one's to refuse).
std::string ServicePop3::UnusableSettings() {
  std::string unusable = ZRGlobalData::UnusableSettings();
  return unusable.empty() ? ZRListenerPortProblem(*Pop3()) : unusable;
}

bool ServicePop3::JournalsOptimized() { return Pop3()->m_Pop3Optimized == 1; }

bool ServicePop3::MailFoldersAgree() {
  return strcasecmp(Pop3()->m_MailDirectory.c_str(), ZRGlobalSmtp::GetInstance()->m_Pop3Directory.c_str()) == 0;
}

void ServicePop3::LoadTables() {
  Pop3()->LoadFiles(kPop3Settings, true);
  ZRGlobalSmtp::GetInstance()->LoadFiles(kSmtpSettings, false);
  LoadBlockListTable();
}

ZREvent& ServicePop3::StopThreadsEvent() { return Pop3()->m_EventStopThreads; }

void ServicePop3::CreateNewsFolders() {
  ZRGlobalPop3* pop3 = Pop3();
  ZRGenericHandlerContext context;
  ZRNewsGroups& groups = ZRTableRegistry::Get<ZRNewsGroups>();
  int32_t count = groups.GetCount(&context);
  for (int32_t i = 0; i < count; ++i) {
    std::string name = groups.Get(&context, i, 0);
    if (!IsFolderName(name) || !IsFolderName(pop3->m_NewsDirectory)) continue;
    zr::sys::MakeDirs(pop3->m_MailDirectory + "/" + pop3->m_NewsDirectory + "/" + name);
  }
}

void ServicePop3::RebuildNewsQueueIndex() {
  ZRNewsStore store = ZRNewsStoreOfSettings();
  if (store.Root().empty()) return;
  ZRNewsOutgoing outgoing(store.Root(), ZRGlobalSmtp::GetInstance()->m_CountFilename);
  if (!outgoing.Rebuild())
    WriteLogDll(__FILE__, __LINE__, "ServicePop3", "Unable to Rebuild The Index of %s", outgoing.Folder().c_str());
}

void ServicePop3::ReadStartRows() {
  // The news groups' folders, from the groups table, and the index of the
  // posts waiting for their upstreams, from that queue.
  CreateNewsFolders();
  RebuildNewsQueueIndex();
  m_AddressRows = ZRPop3ThreadSet::AddressRows();
  m_TunnelRows = ZRPop3ThreadSet::TunnelRows();
  m_bRowsRead = true;
}

void ServicePop3::StartRunningServices() {
  // The class library's threads (the DNS block-list pool) see this
  // program's stop through the library settings.
  ZRLibrarySettings::SetStopThreadsCheck([] { return ZRGlobalPop3::GetInstance()->m_EventStopThreads.IsSet(); });
  ZRGlobalPop3* pop3 = Pop3();
  // A message put back into a folder by hand gets its fresh number from
  // the installation's counter.
  ZRFolderState::SetCounter([] { return ZRGlobalSmtp::GetInstance()->m_CountFilename; });
  // Copies into Pop3Done that a killed removal left half-made (hidden
  // names) are only litter: their messages were never dropped.
  zr::sys::RemoveStaleCopies(pop3->m_Pop3DoneDirectory);
  const ZRTlsPair pairs[] = {ZRThreadPop3::TlsPair(),
                             ZRThreadImap::TlsPair(),
                             ZRThreadNews::TlsPair(),
                             ZRThreadHttp::TlsPair(),
                             {"TUNNEL", pop3->m_CertTunnel, pop3->m_KeyTunnel}};
  ZRCheckTlsPairs(pairs);
  if (!m_bRowsRead) ReadStartRows();
  m_bRowsRead = false;
  for (const ZRPop3ListenerPlan& plan : ZRPop3ThreadSet::PlanDefaultListeners(*pop3)) m_Threads.StartListener(plan);
  // The news feed comes with the news service.
  StartPop3BackgroundThreads(*this);
  if (pop3->m_Pop3EnableDnsBlThreading != 0)
    m_Threads.StartThread(ZRPop3Group::DnsBL, new ZRThreadDnsBLHandling(-1, kThreadName, nullptr, true),
                          "ZRThreadDnsBLHandling");
  for (const ZRPop3ListenerPlan& plan : ZRPop3ThreadSet::PlanTableListeners(m_AddressRows, m_TunnelRows, *pop3))
    m_Threads.StartListener(plan);
}

int ServicePop3::ListenersStarted() { return m_Threads.Listeners(); }

bool ServicePop3::StartGuiAsked() { return Pop3()->m_StartZRMailGui != 0; }

int ServicePop3::SaveFiles() {
  ZRGenericHandlerContext context;
  return ZRTableRegistry::SaveAtStop(&context, ZRProgramKind::Pop3);
}

void ServicePop3::WakeThreads() {
  ZRGlobalPop3* pop3 = Pop3();
  ZREvent* events[] = {&pop3->m_EventStopThreads, &pop3->m_EventStatistic, &pop3->m_EventSaver,
                       &pop3->m_EventCleaner, &pop3->m_EventNewsFeed};
  std::string where = Where("StopRun");
  for (ZREvent* event : events) event->Set(where.c_str(), __LINE__);
  StopPop3BackgroundThreads();
}

void ServicePop3::SaveAtStop() {
  SaveFiles();
  // What FETCH learnt in the last seconds reaches the facts files (the
  // program ends without running static destructors).
  ZRFolderState::SaveFacts();
  if (!ZRMessagesTable::GetInstance()->SaveEntries(".pop3"))
    WriteLogDll(__FILE__, __LINE__, "ServicePop3::SaveAtStop", "Unable to Save the Reply Texts (.pop3)");
}

void ServicePop3::RunEnd() { ZRService::RunEnd(); }
