// ZRMail: the configuration tool (CZRMailApp).
#include "CZRMailApp.h"
#include "ZRLibOutput.h"
#include "ZRProgramIdentity.h"
#include "ZRServiceAccount.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentityMail;

int main(int argc, char** argv) {
  // Started by root: the service account before anything is read.
  zr::sys::DropRootFirst(argc, argv);
  int code = CZRMailApp::Main(argc, argv);
  // Threads of the class library may still run: the logs are flushed and
  // the process ends without static destructors.
  ZRLibFatalExit(code);
}
