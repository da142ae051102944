// The data server as a service (see ZROvaDataService.h).
#include "ZROvaDataService.h"

#include "COvaDataModule.h"
#include "ZRDataActivation.h"
#include "ZRDataServer.h"
#include "ZRLibOutput.h"

ZROvaDataService::ZROvaDataService(ZRDataServer* server)
    : ZRService(ZRDataActivation::kServiceName, ZRDataActivation::kServiceName, ZRDataActivation::kServiceName, 0),
      m_pServer(server) {}

ZROvaDataService::~ZROvaDataService() = default;

void ZROvaDataService::OverridableRun() {
  if (!m_pServer) return;
  if (!m_pServer->Start(ZRDataActivation::SocketPath())) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZROvaDataService::OverridableRun", "DTT: Unable to Serve '%s'",
                  ZRDataActivation::SocketPath().c_str());
    // A start that failed: never RUNNING, and the run ends with exit code 1.
    FailRun(1);
    StopRun();
    return;
  }
  ZRLibWriteLog(__FILE__, __LINE__, "ZROvaDataService::OverridableRun", "Service started");
}

void ZROvaDataService::StopRun() {
  ZRLibWriteLog(__FILE__, __LINE__, "ZROvaDataService::StopRun", "OnStop");
  ZRService::StopRun();
}

void ZROvaDataService::RunEnd() {
  if (m_pServer) m_pServer->Stop();
  COvaDataModule::SaveModifiedTables();
  ZRLibWriteLog(__FILE__, __LINE__, "ZROvaDataService::RunEnd", "Service stopped");
  ZRService::RunEnd();
}
