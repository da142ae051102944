// OvaData: the data server. Loads every configuration table once and
// serves them to the suite's other programs (COvaDataModule).
#include "COvaDataModule.h"
#include "ZRLibOutput.h"
#include "ZRProgramIdentity.h"
#include "ZRServiceAccount.h"
#include "ZRServiceHost.h"
#include "ZRSys.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentityDataServer;

int main(int argc, char** argv) {
  // The input of a big frame is mapped apart, so it goes back to the
  // system the moment its frame is served or its client leaves.
  zr::sys::MapLargeBlocksApart(256 * 1024);
  // Started by root, the server registers (root's records), then becomes
  // the service account before it reads a setting or a table.
  zr::sys::RootDrop drop = zr::sys::DropRootFirst(argc, argv, &COvaDataModule::RootStep);
  // Threads start before the run knows whether it is a service: the
  // control signals stay with the service shell's thread, or come back to
  // the main thread of a local server.
  zr::sys::ServiceHost::BlockControlSignals(true);
  COvaDataModule& module = COvaDataModule::Instance();
  module.SetRootDrop(drop);
  if (!module.TakeServing(argc, argv)) ZRLibFatalExit(1);
  module.StartProc();
  ZRLibFatalExit(module.Run(argc, argv));
}
