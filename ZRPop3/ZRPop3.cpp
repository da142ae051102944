// ZRPop3: the mail-access service program. With no switch it runs as the
// mail-access service in the foreground; with a switch it performs one
// console action (ZRPop3CommandLine.h).
#include "ZRNetSys.h"
#include "ZRPop3CommandLine.h"
#include "ZRProgramIdentity.h"
#include "ZRServiceAccount.h"
#include "ZRSys.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentityPop3;

int main(int argc, char** argv) {
  // Started by root: root's part of a service word, then the service
  // account, before anything of the settings is read.
  zr::sys::DropRootFirst(argc, argv, &ZRPop3CommandLine::RootStep);
  zr::sys::RaiseDescriptorLimit();
  // A thread per session: a few shared allocator arenas, so what sessions
  // free serves the next ones and can be given back when they end.
  zr::sys::LimitAllocatorArenas(4);
  // A large folder's listing and the buffers of a bulk FETCH go back to
  // the system as soon as they are freed.
  zr::sys::MapLargeBlocksApart(128 * 1024);
  int code = ZRPop3CommandLine::Run(argc, argv);
  // Threads may still be winding down: leave without running destructors.
  ZRPop3CommandLine::Exit(code);
}
