// The data server's client as the programs use it (see ZRCOMClient.h).
#include "ZRCOMClient.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "ZRDataProxy.h"
#include "ZRLibOutput.h"
#include "ZRLibrarySettings.h"

namespace {

// One pointer for each thread. It is borrowed: nothing here frees it, so whoever sets it must
// clear it before the handler goes.
thread_local IZRDataHandler* t_threadHandler = nullptr;

}  // namespace

ZRCOMClient::ZRCOMClient(ZRGenericHandlerContext* context) : m_pContext(context) {}

ZRCOMClient::~ZRCOMClient() = default;

// The switch is the library settings' "Use Active Template".
bool ZRCOMClient::Enabled() { return ZRLibrarySettings::UseActiveTemplate(); }
void ZRCOMClient::SetEnabled(bool on) { ZRLibrarySettings::SetUseActiveTemplate(on); }

void ZRCOMClient::SetThreadHandler(IZRDataHandler* handler) { t_threadHandler = handler; }
IZRDataHandler* ZRCOMClient::ThreadHandler() { return t_threadHandler; }

namespace {

struct Failures {
  std::mutex lock;
  ZRCOMClient::Failure last;
};

Failures& TheFailures() {
  static Failures* failures = new Failures;  // never destroyed: any thread may report
  return *failures;
}

}  // namespace

// Returns a copy made under the lock, so count, status and place belong to the same report.
ZRCOMClient::Failure ZRCOMClient::LastFailure() {
  Failures& failures = TheFailures();
  std::lock_guard<std::mutex> guard(failures.lock);
  return failures.last;
}

// Records the failure under the lock and logs after releasing it. A null place becomes "", as it
// is printed with %s.
void ZRCOMClient::ReportError(const char* place, int line, HRESULT status) {
  if (!place) place = "";
  {
    Failures& failures = TheFailures();
    std::lock_guard<std::mutex> guard(failures.lock);
    ++failures.last.count;
    failures.last.status = status;
    failures.last.place = place;
  }
  // S_FALSE means nothing was done, not an error code, so it gets one line and no message text.
  if (status == S_FALSE) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRCOMClient::ReportError", "CCL: COM Error In File: %s - Line: %d - Status: S_FALSE",
                  place, line);
    return;
  }
  char text[128];
  snprintf(text, sizeof text, "%s", ZRComErrorText(status));
  ZRLibWriteLog(__FILE__, __LINE__, "ZRCOMClient::ReportError", "CCL: COM Error In File: %s - Line: %d - Status: 0x%08lx",
                place, line, static_cast<unsigned long>(static_cast<uint32_t>(status)));
  ZRLibWriteLog(__FILE__, __LINE__, "ZRCOMClient::ReportError", "CCL: COM Error Message: %s", text);
}

// The connection is attempted at most once in the process; threads arriving meanwhile wait for it
// in call_once. Only the call that runs the attempt can return its error. Later calls return S_OK
// whatever the outcome was, so S_OK does not prove a connection.
HRESULT ZRCOMClient::CreateGlobalInstance() {
  static std::once_flag once;
  HRESULT result = S_OK;
  std::call_once(once, [&result] {
    if (!Enabled()) return;
    result = ZRDataClient::Instance().Connect();
    if (result != S_OK) ReportError("ZRCOMClient::CreateGlobalInstance", 183, result);
  });
  return result;
}

// With the switch off, this returns whatever an earlier call stored, null if there was none.
ZRDataClient* ZRCOMClient::GetGlobalInstance() {
  if (!Enabled()) return m_pInstance;
  CreateGlobalInstance();
  // Also when the first call ran with the switch off: the pool is there
  // whenever the switch is on.
  return &ZRDataClient::Instance();
}

// Keeps the process-wide client's address, which this object does not own.
ZRDataClient* ZRCOMClient::CreateLocalInstance() {
  if (!Enabled()) return m_pInstance;
  if (!m_pInstance) m_pInstance = GetGlobalInstance();
  return m_pInstance;
}

// With the switch on, each call destroys the previous proxy and builds a new one, so a pointer
// from an earlier call must not be used again. This object owns the proxy; callers must not delete
// it.
IZRDataHandler* ZRCOMClient::CreateLocalInterface() {
  if (!Enabled()) return m_pHandler.get();
  m_pInstance = GetGlobalInstance();
  m_pHandler.reset();
  if (m_pInstance) m_pHandler = std::make_unique<ZRDataProxy>(m_pInstance);
  return m_pHandler.get();
}

// The thread's handler is used only if the context exists and has a thread; otherwise a new proxy
// is made, which ends the one returned before. Callers must expect null when the switch is off.
IZRDataHandler* ZRCOMClient::GetDataHandler() {
  if (!Enabled()) return nullptr;
  if (m_pContext && m_pContext->GetThread() && t_threadHandler) return t_threadHandler;
  return CreateLocalInterface();
}
