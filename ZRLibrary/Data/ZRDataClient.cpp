// The process's connections to the data server (see ZRDataClient.h).
#include "ZRDataClient.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "ZRDataActivation.h"
#include "ZRDataWire.h"
#include "ZRFileSys.h"
#include "ZRLocalSocket.h"
#include "ZRNetSys.h"
#include "ZRServiceManager.h"
#include "ZRSys.h"

namespace {

std::atomic<int> g_activationWait{10000};

// The answer of TryConnect when no server answered at all.
constexpr HRESULT kNobody = S_FALSE;

// The room of a reply's first read.
constexpr size_t kFirstRead = 4096;

bool ReceiveFrame(int fd, std::string& body) {
  char header[ZRDataWire::kHeader];
  if (!zr::sys::ReceiveAll(fd, header, sizeof header)) return false;
  int64_t size = ZRDataWire::FrameSize(header, sizeof header);
  if (size < 0) return false;
  body.resize(size_t(size) - ZRDataWire::kHeader);
  return body.empty() || zr::sys::ReceiveAll(fd, body.data(), body.size());
}

// Connect and hello: S_OK with *fd, kNobody when no server answered, or
// the refusal.
HRESULT TryConnect(int* fd) {
  int s = zr::sys::LocalConnect(ZRDataActivation::SocketPath());
  if (s < 0) {
    if (errno == EACCES || errno == EPERM) return E_ACCESSDENIED;
    return kNobody;
  }
  // A server that accepted but never answers (on its way out, or stopped)
  // counts as none after the activation wait.
  zr::sys::SetReceiveTimeOut(s, ZRDataClient::ActivationWait());
  std::string hello = ZRDataWire::HelloFrame();
  std::string body;
  HRESULT status = kNobody;
  // A server that refuses this peer answers at once and closes, perhaps
  // before the hello is out: its answer is read even when sending failed.
  zr::sys::SendAll(s, hello.data(), hello.size());
  if (ReceiveFrame(s, body) && !ZRDataWire::ReadWelcome(body, &status)) status = RPC_E_INVALID_DATA;
  if (status != S_OK) {
    zr::sys::CloseFd(s);
    return status;
  }
  zr::sys::SetReceiveTimeOut(s, 0);
  *fd = s;
  return S_OK;
}

bool StartServer(const ZRDataActivation::Record& record) {
  if (!record.localService.empty()) {
    auto manager = zr::sys::ServiceManager::Open(false);
    if (!manager) return false;
    return manager->Start(record.localService) || zr::sys::LastError() == zr::sys::kErrorServiceAlreadyRunning;
  }
  return zr::sys::SpawnDetached({record.serverPath, "-Embedding"}) > 0;
}

// A send that found the server's end closed: nothing of the call left
// this process, so no server can have run it.
bool PeerWasGone(int error) { return error == EPIPE || error == ECONNRESET || error == ENOTCONN; }

}  // namespace

ZRDataClient& ZRDataClient::Instance() {
  static ZRDataClient* instance = new ZRDataClient;  // never freed: threads may call until the end
  return *instance;
}

int ZRDataClient::ActivationWait() { return g_activationWait.load(); }
void ZRDataClient::SetActivationWait(int milliseconds) { g_activationWait.store(milliseconds); }

HRESULT ZRDataClient::Open(int* fd) {
  HRESULT status = TryConnect(fd);
  if (status != kNobody) return status;
  ZRDataActivation::Record record;
  if (!ZRDataActivation::Read(&record)) return REGDB_E_CLASSNOTREG;
  int wait = ActivationWait();
  int64_t deadline = zr::sys::MonotonicMs() + wait;
  zr::sys::MakeSharedFolder(zr::sys::RunDir());
  zr::sys::FileLock starting;
  if (!starting.Take(ZRDataActivation::StartLockPath(), wait, zr::sys::SuiteGroup())) return CO_E_SERVER_EXEC_FAILURE;
  // A client that held the lock before us may have started one.
  status = TryConnect(fd);
  if (status != kNobody) return status;
  if (!StartServer(record)) return CO_E_SERVER_EXEC_FAILURE;
  while (zr::sys::MonotonicMs() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = TryConnect(fd);
    if (status != kNobody) return status;
  }
  return CO_E_SERVER_EXEC_FAILURE;
}

HRESULT ZRDataClient::Acquire(int* fd, bool* pooled) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  while (m_Idle.empty() && m_Open >= kMaxConnections) m_Freed.wait(lock);
  if (!m_Idle.empty()) {
    *fd = m_Idle.back();
    m_Idle.pop_back();
    *pooled = true;
    return S_OK;
  }
  ++m_Open;
  lock.unlock();
  *pooled = false;
  HRESULT status = Open(fd);
  if (status != S_OK) {
    lock.lock();
    --m_Open;
    m_Freed.notify_one();
  }
  return status;
}

void ZRDataClient::Release(int fd, bool healthy) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (healthy) {
    m_Idle.push_back(fd);
  } else {
    // The server this connection went to is gone or confused: so are the
    // idle ones to it.
    zr::sys::CloseFd(fd);
    --m_Open;
    for (int idle : m_Idle) zr::sys::CloseFd(idle);
    m_Open -= int(m_Idle.size());
    m_Idle.clear();
  }
  m_Freed.notify_all();
}

HRESULT ZRDataClient::Exchange(const std::string& request, std::string& replyBody) {
  int fd = -1;
  bool pooled = false;
  HRESULT status = Acquire(&fd, &pooled);
  if (status != S_OK) return status;
  // The first send tells whether a pooled connection still has a server
  // behind it (one that ended or died since closed its end): if not, the
  // call was not delivered, and goes once more on a new connection, which
  // starts a new server when needed. No look before every call.
  ssize_t sent = zr::sys::SendSome(fd, request.data(), request.size());
  if (sent < 0 && pooled && PeerWasGone(errno)) {
    Release(fd, false);
    status = Acquire(&fd, &pooled);
    if (status != S_OK) return status;
    sent = zr::sys::SendSome(fd, request.data(), request.size());
  }
  if (sent < 0 || !zr::sys::SendAll(fd, request.data() + sent, request.size() - size_t(sent))) {
    Release(fd, false);
    return RPC_S_CALL_FAILED_HR;
  }
  // One read takes a whole small reply (nearly every call); the server
  // sends nothing unasked, so nothing beyond this reply can come.
  char first[kFirstRead];
  size_t got = 0;
  int64_t size = 0;
  while (size == 0) {
    ssize_t n = zr::sys::ReceiveSome(fd, first + got, sizeof first - got);
    if (n <= 0) {
      Release(fd, false);
      return RPC_S_CALL_FAILED_HR;
    }
    got += size_t(n);
    size = ZRDataWire::FrameSize(first, got);
  }
  if (size < 0 || got > size_t(size)) {
    Release(fd, false);
    return RPC_E_INVALID_DATA;
  }
  replyBody.assign(first + ZRDataWire::kHeader, got - ZRDataWire::kHeader);
  size_t had = replyBody.size();
  replyBody.resize(size_t(size) - ZRDataWire::kHeader);
  if (replyBody.size() > had && !zr::sys::ReceiveAll(fd, replyBody.data() + had, replyBody.size() - had)) {
    Release(fd, false);
    return RPC_S_CALL_FAILED_HR;
  }
  Release(fd, true);
  return S_OK;
}

HRESULT ZRDataClient::Connect() {
  int fd = -1;
  bool pooled = false;
  HRESULT status = Acquire(&fd, &pooled);
  // Here (not on the call path) a pooled connection is looked at: one the
  // server closed shows readable or hung up, since it never speaks unasked.
  pollfd look = {fd, POLLIN | POLLRDHUP, 0};
  if (status == S_OK && pooled && zr::sys::PollFds(&look, 1, 0) != 0) {
    Release(fd, false);
    status = Acquire(&fd, &pooled);
  }
  if (status == S_OK) Release(fd, true);
  return status;
}

void ZRDataClient::CloseIdle() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  for (int idle : m_Idle) zr::sys::CloseFd(idle);
  m_Open -= int(m_Idle.size());
  m_Idle.clear();
  m_Freed.notify_all();
}

size_t ZRDataClient::OpenConnections() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return size_t(m_Open);
}
