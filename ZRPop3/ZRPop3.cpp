// ZRPop3: the mail-access service program. With no switch it runs as the
// mail-access service in the foreground; with a switch it performs one
// console action (ZRPop3CommandLine.h).
#include "ZRNetSys.h"
#include "ZRPop3CommandLine.h"
#include "ZRProgramIdentity.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentityPop3;

int main(int argc, char** argv) {
  zr::sys::RaiseDescriptorLimit();
  int code = ZRPop3CommandLine::Run(argc, argv);
  // Threads may still be winding down: leave without running destructors.
  ZRPop3CommandLine::Exit(code);
}
