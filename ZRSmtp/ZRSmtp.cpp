// ZRSmtp: the SMTP service program. With no switch it runs as the SMTP
// service in the foreground; with a switch it performs one console action
// (ZRSmtpCommandLine.h).
#include <unistd.h>

#include "ZRNetSys.h"
#include "ZRProgramIdentity.h"
#include "ZRServiceAccount.h"
#include "ZRSmtpCommandLine.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentitySmtp;

int main(int argc, char** argv) {
  // Started by root: root's part of a service word, then the service
  // account, before anything of the settings is read.
  zr::sys::DropRootFirst(argc, argv, &ZRSmtpCommandLine::RootStep);
  zr::sys::RaiseDescriptorLimit();
  int code = ZRSmtpCommandLine::Run(argc, argv);
  // Threads may still be winding down: leave without running destructors.
  ZRSmtpCommandLine::Exit(code);
}
