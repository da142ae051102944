// The installation folder a program finds without $ZR_HOME. The package's
// copy of this library is compiled with the package's writable tree here,
// so a tool started by hand finds the installation; a developer build's
// copy has none and falls back to the executable's folder.
#include "ZRSys.h"

#ifndef ZR_DEFAULT_HOME
#define ZR_DEFAULT_HOME ""
#endif

namespace zr::sys {

const char* DefaultHome() { return ZR_DEFAULT_HOME; }

}  // namespace zr::sys
