// ZRMail: the configuration tool (CZRMailApp).
#include "CZRMailApp.h"
#include "ZRLibOutput.h"
#include "ZRProgramIdentity.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentityMail;

int main(int argc, char** argv) {
  int code = CZRMailApp::Main(argc, argv);
  // Threads of the class library may still run: the logs are flushed and
  // the process ends without static destructors.
  ZRLibFatalExit(code);
}
