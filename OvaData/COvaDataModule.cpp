// The data server's process (see COvaDataModule.h).
#include "COvaDataModule.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <strings.h>
#include <thread>
#include <cerrno>
#include <unistd.h>

#include "ZRDataActivation.h"
#include "ZRDataServer.h"
#include "ZRDataTableChecks.h"
#include "ZREventLog.h"
#include "ZRFileSys.h"
#include "ZRGlobalData.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRIni.h"
#include "ZRLibOutput.h"
#include "ZRLocalSocket.h"
#include "ZROvaDataService.h"
#include "ZRRtlCounter.h"
#include "ZRServiceHost.h"
#include "ZRServiceManager.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRThreadOvaDataStopper.h"

namespace {

constexpr const char* kServiceName = ZRDataActivation::kServiceName;
constexpr int kServerLockWaitMs = 10000;
constexpr int kServiceStopWaitMs = 30000;

// Set while root's step runs: root writes no daily log (its folder is the
// group's), only the error output and the event log.
bool g_rootStep = false;

// What the Windows program shows in a message box: the error output and
// the daily log.
void Message(const char* text) {
  fprintf(stderr, "%s: %s\n", kServiceName, text);
  if (g_rootStep)
    zr::sys::ReportEvent(kServiceName, zr::sys::kEventLogErrorType, 0, 0xC0020001, {kServiceName, text});
  else
    ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule::Message", "%s", text);
}

// Stops and removes an installed service "OvaData"; true when none is left.
bool RemoveService() {
  auto reader = zr::sys::ServiceManager::Open(false);
  if (!reader || !reader->Exists(kServiceName)) return true;
  auto manager = zr::sys::ServiceManager::Open(true);
  if (!manager) {
    Message("Could not open Service Manager");
    return false;
  }
  if (!manager->Control(kServiceName, zr::sys::kServiceControlStop)) {
    uint32_t error = zr::sys::LastError();
    if (error != zr::sys::kErrorServiceNotActive && error != zr::sys::kErrorServiceCannotAcceptCtrl)
      Message("Could not stop service");
  }
  int64_t deadline = zr::sys::MonotonicMs() + kServiceStopWaitMs;
  zr::sys::ServiceStatus status;
  while (manager->Query(kServiceName, status) && status.state != zr::sys::kServiceStopped &&
         zr::sys::MonotonicMs() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!manager->Remove(kServiceName)) {
    Message("Could not delete service");
    return false;
  }
  return true;
}

// Every command-line action ends with a line naming it, after 100 ms.
[[noreturn]] void EndAction(const char* word, bool ok) {
  printf("%s: %s %s\n", kServiceName, word, ok ? "Done" : "Failed");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ZRLibFatalExit(ok ? 0 : 1);
}

}  // namespace

void COvaDataModule::SaveModifiedTables() {
  ZRGenericHandlerContext context;
  for (int32_t row = 0; row < ZRTableRegistry::kCount; ++row) {
    ZRAbstractHandler* table = ZRTableRegistry::Built(row);
    if (table && !table->SaveIfModified(&context, true, __FILE__, __LINE__) && table->IsModified())
      ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule", "ODS: Unable to Save %s", table->GetFilePath().c_str());
  }
}

COvaDataModule& COvaDataModule::Instance() {
  static COvaDataModule* module = new COvaDataModule;  // never destroyed
  return *module;
}

bool COvaDataModule::TakeServing(int argc, char** argv) {
  if (CommandWord(argc, argv) != Word::None) return true;
  zr::sys::MakeSharedFolder(zr::sys::RunDir());
  // One server per socket: a server on its way out holds the lock until
  // it has gone.
  if (m_Serving.Take(ZRDataActivation::ServerLockPath(), kServerLockWaitMs, zr::sys::SuiteGroup())) return true;
  ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule::TakeServing", "DTT: Another Data Server Serves");
  return false;
}

void COvaDataModule::StartProc() {
  ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule::StartProc", "Starting Process");
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();

  std::string module = zr::sys::ExecutablePath();
  ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule::StartProc", "Module Filename: '%s'", module.c_str());
  if (module.compare(0, 4, "\\\\?\\") == 0) {
    module.erase(0, 4);
    ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule::StartProc", "Module Filename (corrected): '%s'",
                  module.c_str());
  }

  std::string fallback = zr::sys::JoinPath(zr::sys::ProgramFolder(), "Config");
  char found[288] = {};
  uint32_t length = zr::sys::IniGetString("ZRPop3Server", "Config Directory", fallback.c_str(), found, 287,
                                          "ZRPop3Init.ini");
  ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule::StartProc", "Configuration Directory Found: '%s' (%ld)", found,
                long(length));
  std::string config = found;
  if (config.size() < 4) {
    ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule::StartProc", "Using Default Configuration Directory: '%s'",
                  fallback.c_str());
    config = fallback;
  }
  ZRGlobalData::SetConfigDirectory(config.c_str());

  smtp->ReadParameters("ZRSmtpServer", false, false);
  pop3->ReadParameters("ZRPop3Server", false, false);
  // Every change from here on is kept by the client that made it, so a
  // save that fails for one client takes back its changes alone.
  ZRGenericHandler::SetJournaling(true);
  ZRGetUniqueNumberI(smtp->m_CountFilename.c_str(), false);
  // Both sides together load every table of the registry once; the SMTP
  // side also writes the archive table's default rows and compiles the
  // message rule, as the services do.
  smtp->LoadFiles("ZRSmtpServer", true);
  pop3->LoadFiles("ZRPop3Server", true);
  // The check slots and the dispatching rules run the tables' own operations.
  CZRDataHandler::SetChecks(&ZRDataTableChecks::Instance());
  CZRDataHandler::SetDispatcher(&ZRDataTableDispatcher::Instance());
  ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule::StartProc", "DTT: Initialisation of Instances Has Been Done");

  if (!m_pStopper) {
    m_pStopper = new ZRThreadOvaDataStopper("OvaData");  // never deleted: the process ends from inside it
    m_pStopper->CreateRunning();
    m_pStopper->WaitUntilWaiting(5000);
  }
}

COvaDataModule::Word COvaDataModule::CommandWord(int argc, char** argv) {
  bool service = false;
  for (int i = 1; i < argc; ++i) {
    const char* token = argv[i];
    if (token[0] != '-' && token[0] != '/') continue;
    const char* word = token + 1;
    if (strcasecmp(word, "UnregServer") == 0) return Word::UnregServer;
    if (strcasecmp(word, "RegServer") == 0) return Word::RegServer;
    if (strcasecmp(word, "Service") == 0) service = true;
  }
  return service ? Word::Service : Word::None;
}

void COvaDataModule::RootStep(int argc, char** argv) {
  COvaDataModule& module = Instance();
  g_rootStep = true;
  switch (CommandWord(argc, argv)) {
    case Word::RegServer:
      module.m_RootStep = "RegServer";
      module.m_RootStepOk = module.RegisterServer(false) == 0;
      break;
    case Word::UnregServer:
      module.m_RootStep = "UnregServer";
      module.m_RootStepOk = module.UnregisterServer() == 0;
      break;
    case Word::Service:
      module.m_RootStep = "Service";
      module.m_RootStepOk = module.RegisterServer(true) == 0;
      break;
    case Word::None:
      break;
  }
  g_rootStep = false;
}

int COvaDataModule::Run(int argc, char** argv) {
  if (m_RootDrop == zr::sys::RootDrop::kServiceAccount)
    ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule::Run", "DTT: Started by root, running as '%s'",
                  zr::sys::kServiceAccount);
  if (m_RootStep) EndAction(m_RootStep, m_RootStepOk);
  switch (CommandWord(argc, argv)) {
    case Word::RegServer:
      EndAction("RegServer", RegisterServer(false) == 0);
    case Word::UnregServer:
      EndAction("UnregServer", UnregisterServer() == 0);
    case Word::Service:
      EndAction("Service", RegisterServer(true) == 0);
    case Word::None:
      break;
  }
  return Serve();
}

int COvaDataModule::RegisterServer(bool service) {
  if (!RemoveService()) return 1;
  std::string path = zr::sys::ExecutablePath();
  if (!ZRDataActivation::Write(path, service ? kServiceName : "")) {
    Message("Could not write the activation record");
    return 1;
  }
  if (!service) return 0;
  // Through the service manager alone (a service's own installation also
  // registers its event source in the registry, which is the group's).
  auto manager = zr::sys::ServiceManager::Open(true);
  if (manager && manager->Exists(kServiceName)) return 0;
  zr::sys::ServiceConfig config;
  config.name = kServiceName;
  config.displayName = kServiceName;
  config.program = path;
  if (!manager || !manager->Install(config)) {
    Message(manager ? "Could not start service" : "Could not open Service Manager");
    return 1;
  }
  return 0;
}

int COvaDataModule::UnregisterServer() {
  RemoveService();
  return ZRDataActivation::Remove() ? 0 : 1;
}

HRESULT COvaDataModule::InitSec() {
  ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule::InitSec", "Initialize Security");
  ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule::InitSec",
                "DTT: Serving uid 0, uid %u and the members of group %u", unsigned(zr::sys::ProcessUser()),
                unsigned(zr::sys::SuiteGroup()));
  return S_OK;
}

int COvaDataModule::Serve() {
  ZRDataActivation::Record record;
  if (!ZRDataActivation::Read(&record)) {
    ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule::Serve", "DTT: No Activation Record '%s'",
                  ZRDataActivation::RecordPath().c_str());
    return kNoRecord;
  }
  return record.localService.empty() ? ServeLocal() : ServeService();
}

int COvaDataModule::ServeLocal() {
  // A local server ends on the signals' default actions.
  zr::sys::ServiceHost::BlockControlSignals(false);
  // The server lock is held since before the tables were read (TakeServing).
  ZRDataServer server(m_Handler);
  if (!server.Start(ZRDataActivation::SocketPath())) {
    ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule::ServeLocal", "DTT: Unable to Serve '%s'",
                  ZRDataActivation::SocketPath().c_str());
    return 1;
  }
  ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule::ServeLocal", "DTT: Serving '%s'",
                ZRDataActivation::SocketPath().c_str());
  server.Wait(kShutdownTimeOutMs);
  server.Stop();
  SaveModifiedTables();
  ZRLibWriteLog(__FILE__, __LINE__, "COvaDataModule::ServeLocal", "DTT: No Client Left, Ending");
  std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
  return 0;
}

int COvaDataModule::ServeService() {
  InitSec();
  // The server lock is held since before the tables were read (TakeServing).
  ZRDataServer server(m_Handler);
  ZROvaDataService service(&server);
  return service.Launch();
}
