// ZROvaDataService: the data server run as the service "OvaData" (the
// activation record names it in "LocalService"): the service shell's run
// around the RPC server, which serves from the start of the run to its
// end (no idle exit in this mode). The service reports RUNNING once the
// server serves its socket; a server that cannot serve ends the run with
// exit code 1 and never reports RUNNING. "OnStop" is logged when the stop
// control arrives.
#pragma once

#include "ZRService.h"

class ZRDataServer;

class ZROvaDataService : public ZRService {
 public:
  // server may be null for the registration steps, which run nothing.
  explicit ZROvaDataService(ZRDataServer* server);
  ~ZROvaDataService() override;

 protected:
  void OverridableRun() override;
  void StopRun() override;
  void RunEnd() override;

 private:
  ZRDataServer* m_pServer;
};
