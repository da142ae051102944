// The load anchor and the start-up of libZRLibDyn.so: the configuration
// directory, both settings objects, the counter file and every table, read
// once before the first request.
#include <mutex>
#include <string>

#include "ZRDataClient.h"
#include "ZRGlobalData.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRIni.h"
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"
#include "ZRLibTrace.h"
#include "ZRRtlCounter.h"
#include "ZRSharedLibrary.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"

namespace {

// The configuration directory: the pointer file's, unless it names fewer
// than 4 characters; then the installation's Config folder.
std::string ConfigDirectory() {
  std::string module = zr::sys::ModulePath(reinterpret_cast<const void*>(&LibDynLoaded));
  ZRLibDynLog("ZRLibDynStartUp", "Module Filename: '%s'", module.c_str());
  std::string fallback = zr::sys::JoinPath(zr::sys::ProgramFolder(), "Config");
  ZRLibDynLog("ZRLibDynStartUp", "Module Config Directory: '%s'", fallback.c_str());
  char found[288] = {};
  uint32_t length = zr::sys::IniGetString("ZRPop3Server", "Config Directory", fallback.c_str(), found, 287,
                                          "ZRPop3Init.ini");
  WriteLogDll(__FILE__, __LINE__, "ZRLibDynStartUp", "Configuration Directory Found: '%s' (%ld)", found,
              long(length));
  if (std::string(found).size() < 4) {
    ZRLibDynLog("ZRLibDynStartUp", "Using Default Configuration Directory: '%s'", fallback.c_str());
    return fallback;
  }
  return found;
}

}  // namespace

void ZRLibDynStartUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A request thread waits on the data server as a service's session
    // does: at most the bound, and not at all while it is known silent.
    ZRDataClient::Instance().SetCallBound(ZRDataClient::kServiceCallBoundMs);
    ZRGlobalData::SetConfigDirectory(ConfigDirectory().c_str());
    ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
    ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
    smtp->ReadParameters("ZRSmtpServer", false, false);
    pop3->ReadParameters("ZRPop3Server", false, false);
    WriteLogDll(__FILE__, __LINE__, "ZRLibDynStartUp", "%s", "DLL: ZRLibDyn - has been loaded and process has attached");
    ZRGetUniqueNumberI(smtp->m_CountFilename.c_str(), false);
    smtp->LoadFiles("ZRSmtpServer", true);
    pop3->LoadFiles("ZRPop3Server", true);
    for (int32_t row = 0; row < ZRTableRegistry::kCount; ++row)
      if (ZRAbstractHandler* table = ZRTableRegistry::Built(row)) ZRLibDynRememberFile(*table);
  });
}

int LibDynLoaded() {
  ZRLibDynEnter("LibDynLoaded");
  ZRLibDynStartUp();
  return 1;
}

uint64_t ZRLibDynDataServerUnanswered() { return ZRDataClient::ThreadBreaks(); }

uint64_t DataServerUnanswered() {
  ZRLibDynEnter("DataServerUnanswered");
  return ZRLibDynDataServerUnanswered();
}
