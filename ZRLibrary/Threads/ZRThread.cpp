// The base of every worker thread (see ZRThread.h).
#include "ZRThread.h"

#include <memory>
#include <mutex>
#include <string>

#include "ZRCOMClient.h"
#include "ZRExceptionHandler.h"
#include "ZRKernelObjects.h"
#include "ZRLibOutput.h"
#include "ZRLibPrf.h"
#include "ZRLibrarySettings.h"
#include "ZRProcess.h"
#include "ZRProgramIdentity.h"
#include "ZRServiceManager.h"
#include "ZRSys.h"
#include "ZRThreadManager.h"

namespace {

constexpr uint32_t kCreateSuspended = 0x00000004;
// ShellExecute's convention: above 32 means started.
constexpr int kRestartStarted = 33;

std::atomic<int32_t> g_stopTimeOut{5000};

// Thrown by CrtTerminate to leave the body; caught in the thread routine, so
// the stack unwinds and the thread ends through its normal path.
struct ThreadExit {
  uint32_t code;
};

std::mutex& RestartLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::string& RestartModule() {
  static std::string* module = new std::string;
  return *module;
}

}  // namespace

ZRThread::ZRThread(ZRThreadManager* manager, bool autoDelete)
    : m_pManager(manager), m_bAutoDelete(autoDelete), m_Heap(zr::sys::kHeapNoSerialize, kHeapSize, 0) {
  ZRLibCountUp(ZR_SHARE_KIND_THREAD);
}

ZRThread::~ZRThread() {
  ZRLibCountDown(ZR_SHARE_KIND_THREAD);
  if (!m_bValid) return;
  ReportEnded();
  Terminate(0);
  m_Thread.reset();
  m_ThreadId = 0;
  m_bValid = false;
}

void ZRThread::ReportEnded() {
  if (m_bReported.exchange(true)) return;
  if (ZRThreadManager* manager = m_pManager.load()) manager->SetThreadEnded(m_Created);
}

bool ZRThread::OverridableAdmission() { return true; }

uint32_t ZRThread::OverridableExecution() {
  StopSleep(60000);
  return 0;
}

void ZRThread::OverridableTimeOut() {}
void ZRThread::RequestStop() {}
int ZRThread::GetClientCount() { return 0; }

int ZRThread::Routine(ZRThread* thread) {
  ZRExceptionHandlerThreadInit();
  if (!thread) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRThread::Routine", "Thread Object Pointer is set to NULL");
    ZRExceptionHandlerThreadExit();
    return 0;
  }
  ZRLibCountUp(ZR_SHARE_KIND_BASTHREAD);
  uint32_t code = 0;
  try {
    code = thread->Execution();
  } catch (const ThreadExit& exit) {
    code = exit.code;
  }
  ZRLibCountDown(ZR_SHARE_KIND_BASTHREAD);
  if (thread->GetAutodelete()) {
    // Reported before the object starts to come apart, so the manager no
    // longer touches it while it is being destroyed.
    thread->ReportEnded();
    PurifyRemoveThread(thread, __FILE__, __LINE__);
    delete thread;
  }
  // The alternate signal stack stays with the platform thread, which may
  // run the next session; it is freed when the thread itself ends.
  return static_cast<int>(code);
}

namespace {

// The thread's own interface of the data server for the thread's life:
// the table operations of the thread's contexts use it.
class DataHandlerScope {
 public:
  DataHandlerScope(void** instance, IZRDataHandler** handler) : m_pInstance(instance), m_pHandler(handler) {
    // The data server works on its own tables; without the switch there
    // is nothing to reach.
    if (ZRGetProgramIdentity().kind == ZRProgramKind::DataServer || !ZRCOMClient::Enabled()) return;
    m_Client = std::make_unique<ZRCOMClient>();
    *m_pInstance = m_Client->GetGlobalInstance();
    *m_pHandler = m_Client->CreateLocalInterface();
    ZRCOMClient::SetThreadHandler(*m_pHandler);
  }
  ~DataHandlerScope() {
    if (!m_Client) return;
    ZRCOMClient::SetThreadHandler(nullptr);
    *m_pHandler = nullptr;
    *m_pInstance = nullptr;
  }
  DataHandlerScope(const DataHandlerScope&) = delete;
  DataHandlerScope& operator=(const DataHandlerScope&) = delete;

 private:
  void** m_pInstance;
  IZRDataHandler** m_pHandler;
  std::unique_ptr<ZRCOMClient> m_Client;
};

}  // namespace

uint32_t ZRThread::Execution() {
  m_StartTime = m_ActivityTime = zr::sys::Now();
  DataHandlerScope data(&m_pDataInstance, &m_pDataHandler);
  if (!OverridableAdmission()) return 0;
  return OverridableExecution();
}

zr::sys::ThreadRef ZRThread::Create(bool suspended) {
  if (m_Thread) return nullptr;
  // Started held at the gate, so the handle and id are stored before the
  // body can run (and, with auto-delete, delete this object).
  zr::sys::ThreadRef thread =
      zr::sys::StartThread([this] { return Routine(this); }, true, ZRLibrarySettings::ThreadStackSize());
  if (!thread) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRThread::Create", "Thread creation failed (error %u)",
                  zr::sys::LastError());
    return nullptr;
  }
  m_Thread = thread;
  m_Created = thread.get();
  m_ThreadId = zr::sys::ThreadId(thread);
  m_CreationFlags = suspended ? kCreateSuspended : 0;
  PurifyAddThread(this, __FILE__, __LINE__);
  if (!suspended) zr::sys::ResumeThread(thread);
  return thread;
}

ZRThreadHandle ZRThread::CreateRunning() { return Create(false).get(); }
zr::sys::ThreadRef ZRThread::CreateRunningRef() { return Create(false); }
ZRThreadHandle ZRThread::CreateSuspended() { return Create(true).get(); }

uint32_t ZRThread::Suspend() {
  if (m_Thread && !zr::sys::ThreadEnded(m_Thread))
    ZRLibWriteLog(__FILE__, __LINE__, "ZRThread::Suspend", "Thread %d cannot be suspended while it runs",
                  static_cast<int>(m_ThreadId));
  return 0;
}

uint32_t ZRThread::Resume() { return static_cast<uint32_t>(zr::sys::ResumeThread(m_Thread)); }

void ZRThread::SetStopTimeOut(int32_t milliseconds) { g_stopTimeOut = milliseconds; }
int32_t ZRThread::GetStopTimeOut() { return g_stopTimeOut; }

void ZRThread::Terminate(uint32_t) {
  if (!m_bValid || !m_Thread || zr::sys::IsCurrentThread(m_Thread)) return;
  zr::sys::ThreadRef thread = m_Thread;
  zr::sys::RequestThreadStop(thread);
  zr::sys::ResumeThread(thread);  // a thread held at its gate ends at once
  RequestStop();
  if (zr::sys::WaitThread(thread, g_stopTimeOut) != zr::sys::kWaitObject0)
    ZRLibWriteLog(__FILE__, __LINE__, "ZRThread::Terminate",
                  "Thread %d did not stop within %d ms: left to end on its own",
                  static_cast<int>(m_ThreadId), static_cast<int>(g_stopTimeOut));
  m_Thread.reset();
  m_ThreadId = 0;
}

void ZRThread::CrtTerminate(uint32_t exitCode) {
  if (!m_bValid || !m_Thread || !zr::sys::IsCurrentThread(m_Thread)) return;
  m_Thread.reset();
  m_ThreadId = 0;
  ZRExceptionHandlerThreadExit();
  throw ThreadExit{exitCode};
}

uint32_t ZRThread::Wait(int32_t milliseconds) {
  if (!m_Thread) return 0;
  return zr::sys::WaitThread(m_Thread, milliseconds);
}

uint32_t ZRThread::WaitInfinite(int32_t milliseconds) {
  if (!m_Thread) return zr::sys::kWaitObject0;
  zr::sys::ThreadRef thread = m_Thread;
  while (true) {
    uint32_t result = zr::sys::WaitThread(thread, milliseconds);
    if (result != zr::sys::kWaitTimeout) return result;
    OverridableTimeOut();
  }
}

void ZRThread::SetRestartModule(const char* path) {
  std::lock_guard<std::mutex> guard(RestartLock());
  RestartModule() = path ? path : "";
}

int ZRThread::RestartProgram() {
  std::string module;
  {
    std::lock_guard<std::mutex> guard(RestartLock());
    module = RestartModule();
  }
  if (module.empty()) module = zr::sys::ExecutablePath();
  if (module.size() > 287) module.resize(287);
  const char* where = "ZRThread::RestartProgram";
  ZRLibWriteLog(__FILE__, __LINE__, where, "***********************************");
  ZRLibWriteLog(__FILE__, __LINE__, where, "Automatic Restart of Program Module");
  ZRLibWriteLog(__FILE__, __LINE__, where, "***********************************");
  ZRLibWriteLog(__FILE__, __LINE__, where, "Program <%s>", module.c_str());
  return zr::sys::SpawnDetached({module, "-restart", "-automatic"}) > 0 ? kRestartStarted : 0;
}
