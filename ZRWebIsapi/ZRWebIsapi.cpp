// libZRWebIsapi.so: the web extension the host loads. Its three entry
// points forward to one extension object of the stencil layer; the
// extension's start-up first runs libZRLibDyn.so's (settings, tables), so
// the process has them before the host accepts a request, and takes the
// request-body limit from the SMTP setting "Maximum Message Size".
#include <string>

#include "ZRExceptionHandler.h"
#include "ZRExport.h"
#include "ZRIsapi.h"
#include "ZRLibDyn.h"
#include "ZRLibTrace.h"
#include "ZRSharedLibrary.h"
#include "ZRWebExtension.h"

namespace {

#if !ZR_CRASH_REPORTER_STANDS_ASIDE
ZRExceptionHandler g_moduleCrashReporter;
#endif

constexpr int kMaximumMessageSize = 15728640;
constexpr int kMaximumMessageSizeFloor = 262144;

ZRWebExtension& Extension() {
  static ZRWebExtension* extension = new ZRWebExtension("ZRWebIsapi");  // lives as long as the process
  return *extension;
}

void Line(const char* text) { WriteLogDll(__FILE__, __LINE__, "ZRWebIsapi", "%s", text); }

__attribute__((constructor)) void Attach() {
  SetModuleHandleDll(reinterpret_cast<const void*>(&LibDynLoaded));
  Line("Log Module Handle Initialized in ZRWebIsapi");
  Line("DLL: ZRWebIsapi - Process has attached");
}

__attribute__((destructor)) void Detach() {
  Line("Log Module Handle Initialized in ZRWebIsapi");
  Line("DLL: ZRWebIsapi - Process has detached");
}

std::string OwnFolder() {
  std::string path = zr::sys::ModulePath(reinterpret_cast<const void*>(&Extension));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

extern "C" {

ZR_EXPORT int GetExtensionVersion(ZRHseVersionInfo* version) {
  LibDynLoaded();
  int limit = GetSmtpIntQVProfileValue("Maximum Message Size", kMaximumMessageSize, kMaximumMessageSizeFloor);
  Extension().SetMaxRequestBytes(uint64_t(limit));
  Extension().SetHandlerFolder(OwnFolder());
  return Extension().GetExtensionVersion(version) ? 1 : 0;
}

ZR_EXPORT uint32_t HttpExtensionProc(ZRExtensionControlBlock* ecb) { return Extension().HttpExtensionProc(ecb); }

ZR_EXPORT int TerminateExtension(uint32_t flags) { return Extension().TerminateExtension(flags) ? 1 : 0; }

}  // extern "C"
