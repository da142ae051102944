// ZRInst: the installer console program (see ZRInstaller.h).
#include <cstdio>
#include <string>

#include "ZRInstSecurity.h"
#include "ZRInstaller.h"
#include "ZRSys.h"

int main(int argc, char** argv) {
  if (argc >= 2) {
    int diagnostic = zr::inst::DiagnosticIndex(argv[1]);
    if (diagnostic >= 0) return zr::inst::RunDiagnostic(diagnostic);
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
