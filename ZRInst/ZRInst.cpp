// ZRInst: the installer console program (see ZRInstaller.h).
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "ZRInstSecurity.h"
#include "ZRInstaller.h"
#include "ZRServiceAccount.h"
#include "ZRSys.h"

namespace {

// A diagnostic that opens or reads what the group can write (the test
// event's object, the access lists of ConfigACL) runs, for root, in a
// child that is the service account.
int DiagnosticAsAccount(int diagnostic) {
  int channel = -1;
  std::string why;
  pid_t child = zr::sys::ForkAsServiceAccount(&channel, &why);
  if (child == 0) {
    int code = zr::inst::RunDiagnostic(diagnostic);
    fflush(stdout);
    _exit(code);
  }
  if (child < 0) {
    zr::sys::ReportRootRefusal(why);
    return 1;
  }
  close(channel);
  int status = 0;
  if (!zr::sys::AwaitHelper(child, zr::sys::kAccountHelperWaitMs, &status)) {
    fprintf(stderr, "ZRInst: the diagnostic, run as the service account, did not end within %d s (%s: a lock or "
            "file there is held); it was ended\n", zr::sys::kAccountHelperWaitMs / 1000, zr::sys::RunDir().c_str());
    return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The installer stays root (it registers and starts services), but does
  // nothing where root could not act as the service account.
  std::string why;
  bool help = argc >= 2 && ZRInstaller::IsHelp(argv[1]);
  if (!help && zr::sys::RootDropPlan(nullptr, &why) == zr::sys::RootDrop::kRefused) {
    zr::sys::ReportRootRefusal(why);
    return 1;
  }
  if (argc >= 2) {
    int diagnostic = zr::inst::DiagnosticIndex(argv[1]);
    if (diagnostic >= 0)
      return zr::inst::NeedsGroupPlaces(diagnostic) ? DiagnosticAsAccount(diagnostic)
                                                    : zr::inst::RunDiagnostic(diagnostic);
  }
  // The sibling programs are the installer's own neighbours, whatever
  // the installation folder (in the package the two differ).
  std::string exe = zr::sys::ExecutablePath();
  ZRInstallerPlaces places;
  places.programFolder = exe.substr(0, exe.rfind('/'));
  places.installFolder = zr::sys::ProgramFolder();
  ZRInstaller installer(places);
  int code = installer.Run(argc, argv);
  fflush(stdout);
  return code;
}
