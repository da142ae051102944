// ZRWinMail: the monitor console (CZRWinMailApp).
#include "CZRWinMailApp.h"
#include "ZRLibOutput.h"
#include "ZRProgramIdentity.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentityWinMail;

int main(int argc, char** argv) {
  int code = CZRWinMailApp::Main(argc, argv);
  // Threads of the class library may still run: the logs are flushed and
  // the process ends without static destructors.
  ZRLibFatalExit(code);
}
