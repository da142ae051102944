// The process's connections to the data server (see ZRDataClient.h).
#include "ZRDataClient.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "ZRDataActivation.h"
#include "ZRDataWire.h"
#include "ZRFileSys.h"
#include "ZRLibOutput.h"
#include "ZRLocalSocket.h"
#include "ZRLockWaitCheck.h"
#include "ZRNetSys.h"
#include "ZRServiceHost.h"
#include "ZRServiceManager.h"
#include "ZRSys.h"

namespace {

std::atomic<int> g_activationWait{10000};

// The answer of TryConnect when no server answered at all.
constexpr HRESULT kNobody = S_FALSE;

// The room of a reply's first read.
constexpr size_t kFirstRead = 4096;

// A service's call: its deadline (MonotonicMs; 0: none), and the calls of
// this thread that failed on their way.
thread_local int64_t t_callDeadline = 0;
thread_local uint64_t t_breaks = 0;
// The window's thread: how deep the waiter serves its events, and how many
// NoWindowWait live on it.
thread_local int t_windowWaits = 0;
thread_local int t_noWindowWait = 0;

// While the server is silent, how often a call looks whether it answers
// again, and how long that look waits.
constexpr int64_t kLookEveryMs = 1000;
constexpr int64_t kLookWaitMs = 500;

bool ReceiveFrame(int fd, std::string& body) {
  char header[ZRDataWire::kHeader];
  if (!zr::sys::ReceiveAll(fd, header, sizeof header)) return false;
  int64_t size = ZRDataWire::FrameSize(header, sizeof header);
  if (size < 0) return false;
  body.resize(size_t(size) - ZRDataWire::kHeader);
  return body.empty() || zr::sys::ReceiveAll(fd, body.data(), body.size());
}

// Connect and hello, the welcome awaited up to waitMs: S_OK with *fd,
// kNobody when no server listens (or it closed at once), RPC_E_TIMEOUT when
// one took the connection but did not welcome it in time (a server that is
// stopped or stuck: never a reason to start another one), or the refusal.
HRESULT TryConnect(int* fd, int64_t waitMs) {
  int s = zr::sys::LocalConnect(ZRDataActivation::SocketPath());
  if (s < 0) {
    if (errno == EACCES || errno == EPERM) return E_ACCESSDENIED;
    return kNobody;
  }
  // A server that accepted but never answers (on its way out, or stopped)
  // counts as none after the wait (never 0, which would wait for ever).
  zr::sys::SetReceiveTimeOut(s, std::max<int64_t>(waitMs, 1));
  std::string hello = ZRDataWire::HelloFrame();
  std::string body;
  HRESULT status = kNobody;
  // A server that refuses this peer answers at once and closes, perhaps
  // before the hello is out: its answer is read even when sending failed.
  zr::sys::SendAll(s, hello.data(), hello.size());
  errno = 0;
  if (ReceiveFrame(s, body)) {
    if (!ZRDataWire::ReadWelcome(body, &status)) status = RPC_E_INVALID_DATA;
  } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
    status = RPC_E_TIMEOUT;
  }
  if (status != S_OK) {
    zr::sys::CloseFd(s);
    return status;
  }
  zr::sys::SetReceiveTimeOut(s, 0);
  *fd = s;
  return S_OK;
}

// Starts the server: its pid when this process spawned it, 0 when the
// service manager started it, -1 on failure.
pid_t StartServer(const ZRDataActivation::Record& record) {
  if (!record.localService.empty()) {
    auto manager = zr::sys::ServiceManager::Open(false);
    if (!manager) return -1;
    bool started = manager->Start(record.localService) || zr::sys::LastError() == zr::sys::kErrorServiceAlreadyRunning;
    return started ? 0 : -1;
  }
  // Root starts one of the installation's own programs only, and as the
  // service account where there is one: the server never runs as root.
  std::string why;
  if (!zr::sys::RootMayStart(record.serverPath, &why)) {
    zr::sys::ReportRefusedRecord(ZRDataActivation::RecordPath(), why);
    return -1;
  }
  zr::sys::DetachedIdentity account;
  bool asAccount = geteuid() == 0 && zr::sys::ServiceAccountIdentity(&account);
  pid_t pid = zr::sys::SpawnDetached({record.serverPath, "-Embedding"}, asAccount ? &account : nullptr);
  return pid > 0 ? pid : -1;
}

// Starts of one activation at most: a server that dies at once every time
// is not started without end.
constexpr int kMaxStarts = 20;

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

void ZRDataClient::SetDeadline(int64_t monotonicMs) { m_Deadline.store(monotonicMs); }
void ZRDataClient::SetBound(int64_t milliseconds) {
  m_ProgressBound.store(0);
  SetDeadline(zr::sys::MonotonicMs() + milliseconds);
}
void ZRDataClient::SetProgressBound(int64_t milliseconds) {
  m_ProgressBound.store(milliseconds);
  SetDeadline(zr::sys::MonotonicMs() + milliseconds);
}
int64_t ZRDataClient::Deadline() const {
  int64_t process = m_Deadline.load();
  if (t_callDeadline == 0) return process;
  return process == 0 ? t_callDeadline : std::min(process, t_callDeadline);
}

void ZRDataClient::SetCallBound(int64_t milliseconds) { m_CallBound.store(milliseconds); }
bool ZRDataClient::Silent() const { return m_bSilent.load(); }
uint64_t ZRDataClient::ThreadBreaks() { return t_breaks; }

std::string ZRDataClient::BreakText(HRESULT status) {
  char text[256];
  snprintf(text, sizeof text, "the data server %s failed: %s (0x%08lx)", ZRDataActivation::kServiceName,
           ZRComErrorText(status), static_cast<unsigned long>(static_cast<uint32_t>(status)));
  return text;
}
uint64_t ZRDataClient::Breaks() const { return m_Breaks.load(); }
HRESULT ZRDataClient::LastBreak() const { return m_LastBreak.load(); }
void ZRDataClient::Settle() { m_Settled.store(m_Breaks.load()); }
bool ZRDataClient::UnsettledSince(uint64_t mark) const { return m_Breaks.load() > std::max(mark, m_Settled.load()); }

int64_t ZRDataClient::Remaining(int64_t limit) const {
  int64_t deadline = Deadline();
  if (deadline == 0) return limit;
  return std::clamp<int64_t>(deadline - zr::sys::MonotonicMs(), 0, limit);
}

void ZRDataClient::CountBreak(HRESULT status) {
  m_LastBreak.store(status);
  m_Breaks.fetch_add(1);
  ++t_breaks;
}

bool ZRDataClient::AnswersAgain() {
  int64_t now = zr::sys::MonotonicMs();
  int64_t last = m_LastLook.load();
  // One thread looks, at most once a second; the others fail at once.
  if (now - last < kLookEveryMs || !m_LastLook.compare_exchange_strong(last, now)) return false;
  int fd = -1;
  HRESULT status = TryConnect(&fd, kLookWaitMs);
  if (status == kNobody) {
    // The silent one is gone and nobody listens: the call goes on and
    // starts a server within its own bound, as any first call would.
    m_bSilent.store(false);
    return true;
  }
  if (status != S_OK) return false;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Open;
    m_Idle.push_back(fd);
    m_Freed.notify_all();
  }
  m_bSilent.store(false);
  ZRLibWriteLog(__FILE__, __LINE__, "ZRDataClient", "DAT: The Data Server %s Answers Again",
                ZRDataActivation::kServiceName);
  return true;
}

HRESULT ZRDataClient::Open(int* fd) {
  int64_t wait = Remaining(ActivationWait());
  if (wait <= 0) return RPC_E_TIMEOUT;
  HRESULT status = TryConnect(fd, wait);
  if (status != kNobody) return status;
  ZRDataActivation::Record record;
  if (!ZRDataActivation::Read(&record)) return REGDB_E_CLASSNOTREG;
  wait = Remaining(ActivationWait());
  int64_t deadline = zr::sys::MonotonicMs() + wait;
  auto left = [deadline] { return std::max<int64_t>(deadline - zr::sys::MonotonicMs(), 1); };
  zr::sys::MakeSharedFolder(zr::sys::RunDir());
  zr::sys::FileLock starting;
  if (wait <= 0 || !starting.Take(ZRDataActivation::StartLockPath(), int(wait), zr::sys::SuiteGroup()))
    return CO_E_SERVER_EXEC_FAILURE;
  // A client that held the lock before us may have started one.
  status = TryConnect(fd, left());
  if (status != kNobody) return status;
  pid_t started = StartServer(record);
  if (started < 0) return CO_E_SERVER_EXEC_FAILURE;
  int starts = 1;
  while (zr::sys::MonotonicMs() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = TryConnect(fd, left());
    if (status != kNobody) return status;
    // One that died before it answered is started again.
    if (started > 0 && starts < kMaxStarts && !zr::sys::ProcessRunning(started)) {
      started = StartServer(record);
      if (started < 0) return CO_E_SERVER_EXEC_FAILURE;
      ++starts;
    }
  }
  return CO_E_SERVER_EXEC_FAILURE;
}

HRESULT ZRDataClient::Acquire(int* fd, bool* pooled) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  while (m_Idle.empty() && m_Open >= kMaxConnections) {
    if (Deadline() == 0) {
      m_Freed.wait(lock);
      continue;
    }
    int64_t left = Remaining(INT32_MAX);
    if (left <= 0) return RPC_E_TIMEOUT;
    m_Freed.wait_for(lock, std::chrono::milliseconds(left));
  }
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
  if (status == S_OK) NoteServer(*fd);
  if (status != S_OK) {
    lock.lock();
    --m_Open;
    m_Freed.notify_one();
  }
  return status;
}

void ZRDataClient::NoteServer(int fd) {
  zr::sys::PeerIdentity peer;
  if (!zr::sys::LocalPeer(fd, &peer)) return;
  uint64_t id = (uint64_t(uint32_t(peer.pid)) << 32) ^ zr::sys::ProcessStartTime(peer.pid);
  if (m_ServerId.exchange(id) != id) m_ServerChanges.fetch_add(1);
}

uint64_t ZRDataClient::Servers() const { return m_ServerChanges.load(); }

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

constexpr int kAnswerLook = 60;  // microseconds

HRESULT ZRDataClient::Exchange(const std::string& request, std::string& replyBody) {
  zr::sys::NetworkWait("data server call");
  if (m_WindowThread.load() == std::this_thread::get_id()) return ExchangeBesideWindow(request, replyBody);
  return ExchangeHere(request, replyBody);
}

void ZRDataClient::SetWindowWaiter(WindowWaiter waiter) {
  // Set and read by the window's thread only; the id tells the others.
  m_WindowWaiter = std::move(waiter);
  m_WindowThread.store(m_WindowWaiter ? std::this_thread::get_id() : std::thread::id());
}

bool ZRDataClient::WindowWaits() { return t_windowWaits > 0; }

ZRDataClient::NoWindowWait::NoWindowWait() { ++t_noWindowWait; }
ZRDataClient::NoWindowWait::~NoWindowWait() { --t_noWindowWait; }

void ZRDataClient::WaitInWindow(const std::function<bool()>& done) {
  ++t_windowWaits;
  m_WindowWaiter(done);
  --t_windowWaits;
}

void ZRDataClient::RunBeside() {
  std::unique_lock<std::mutex> lock(m_Beside.mutex);
  for (;;) {
    m_Beside.changed.wait(lock, [this] { return m_Beside.pending; });
    m_Beside.pending = false;
    std::string request = std::move(m_Beside.request);
    lock.unlock();
    std::string reply;
    HRESULT status = ExchangeHere(request, reply);
    lock.lock();
    m_Beside.status = status;
    m_Beside.reply = std::move(reply);
    m_Beside.done = true;
    if (m_Beside.abandoned) {
      m_Beside.abandoned = false;
      m_Beside.busy = false;
      m_Beside.reply.clear();
    }
    m_Beside.changed.notify_all();
  }
}

HRESULT ZRDataClient::ExchangeBesideWindow(const std::string& request, std::string& replyBody) {
  // The window's events are served while it waits, unless they are being
  // served already (one wait at a time) or must not be here.
  bool mayServe = t_windowWaits == 0 && t_noWindowWait == 0;
  auto unanswered = [] {
    ++t_breaks;
    return RPC_E_TIMEOUT;
  };
  std::unique_lock<std::mutex> lock(m_Beside.mutex);
  if (m_Beside.busy) {
    // A call the window gave up is still on its way to its bound.
    if (!mayServe) return unanswered();
    lock.unlock();
    WaitInWindow([this] {
      std::lock_guard<std::mutex> look(m_Beside.mutex);
      return !m_Beside.busy;
    });
    lock.lock();
    // A waiter that returned early (its loop told to end with the program)
    // leaves the rest of the wait here.
    m_Beside.changed.wait(lock, [this] { return !m_Beside.busy; });
  }
  if (!m_Beside.started) {
    std::thread([this] { RunBeside(); }).detach();
    m_Beside.started = true;
  }
  m_Beside.busy = true;
  m_Beside.pending = true;
  m_Beside.done = false;
  m_Beside.request = request;
  m_Beside.changed.notify_all();
  if (!m_Beside.changed.wait_for(lock, std::chrono::milliseconds(kQuietWaitMs), [this] { return m_Beside.done; })) {
    if (!mayServe) {
      m_Beside.abandoned = true;
      return unanswered();
    }
    lock.unlock();
    WaitInWindow([this] {
      std::lock_guard<std::mutex> look(m_Beside.mutex);
      return m_Beside.done;
    });
    lock.lock();
    m_Beside.changed.wait(lock, [this] { return m_Beside.done; });
  }
  HRESULT status = m_Beside.status;
  replyBody = std::move(m_Beside.reply);
  m_Beside.reply.clear();
  m_Beside.busy = false;
  // Counted beside as well (Breaks); here for the window's thread.
  if (status != S_OK) ++t_breaks;
  return status;
}

HRESULT ZRDataClient::ExchangeHere(const std::string& request, std::string& replyBody) {
  // Each call has the bound from its start, however long the tool worked
  // without one, until a call found the server silent for all of it: the
  // calls after that one fail at once.
  if (int64_t bound = m_ProgressBound.load(); bound > 0) m_Deadline.store(zr::sys::MonotonicMs() + bound);
  // A service's call waits at most its bound; while the server is known to
  // be silent, calls fail at once (no thread piles up behind it) but for
  // a look a second whether it answers again.
  int64_t callBound = m_CallBound.load();
  if (callBound > 0 && m_bSilent.load() && !AnswersAgain()) {
    CountBreak(RPC_E_TIMEOUT);
    return RPC_E_TIMEOUT;
  }
  struct CallDeadline {
    explicit CallDeadline(int64_t bound) { t_callDeadline = bound > 0 ? zr::sys::MonotonicMs() + bound : 0; }
    ~CallDeadline() { t_callDeadline = 0; }
  } deadline(callBound);
  HRESULT status = Call(request, replyBody);
  if (status == S_OK) return status;
  CountBreak(status);
  if (status == RPC_E_TIMEOUT || status == CO_E_SERVER_EXEC_FAILURE) m_ProgressBound.store(0);
  if (callBound > 0 && status == RPC_E_TIMEOUT && !m_bSilent.exchange(true)) {
    m_LastLook.store(zr::sys::MonotonicMs());
    ZRLibWriteLog(__FILE__, __LINE__, "ZRDataClient",
                  "DAT: The Data Server %s Does Not Answer Within %lld ms: Calls Fail Until It Does",
                  ZRDataActivation::kServiceName, static_cast<long long>(callBound));
  }
  return status;
}

HRESULT ZRDataClient::Call(const std::string& request, std::string& replyBody) {
  bool bounded = Deadline() != 0;
  if (bounded && Remaining(1) <= 0) return RPC_E_TIMEOUT;
  int fd = -1;
  bool pooled = false;
  HRESULT status = Acquire(&fd, &pooled);
  if (status != S_OK) return status;
  // Under a deadline the socket's own time-outs end every wait of the call.
  auto bound = [&] {
    if (!bounded) return true;
    int64_t left = Remaining(INT32_MAX);
    return left > 0 && zr::sys::SetReceiveTimeOut(fd, left) && zr::sys::SetSendTimeOut(fd, left);
  };
  auto failed = [&](HRESULT broken) {
    int error = errno;
    Release(fd, false);
    return bounded && (error == EAGAIN || error == EWOULDBLOCK || Remaining(1) <= 0) ? RPC_E_TIMEOUT : broken;
  };
  if (!bound()) return failed(RPC_E_TIMEOUT);
  // The first send tells whether a pooled connection still has a server
  // behind it (one that ended or died since closed its end): if not, the
  // call was not delivered, and goes once more on a new connection, which
  // starts a new server when needed. No look before every call.
  ssize_t sent = zr::sys::SendSome(fd, request.data(), request.size());
  if (sent < 0 && pooled && PeerWasGone(errno)) {
    Release(fd, false);
    // Not this call's failure, but what the server held in memory is gone.
    CountBreak(RPC_S_SERVER_UNAVAILABLE_HR);
    status = Acquire(&fd, &pooled);
    if (status != S_OK) return status;
    if (!bound()) return failed(RPC_E_TIMEOUT);
    sent = zr::sys::SendSome(fd, request.data(), request.size());
  }
  if (sent < 0 || !zr::sys::SendAll(fd, request.data() + sent, request.size() - size_t(sent)))
    return failed(RPC_S_CALL_FAILED_HR);
  // One read takes a whole small reply (nearly every call); the server
  // sends nothing unasked, so nothing beyond this reply can come.
  char first[kFirstRead];
  size_t got = 0;
  int64_t size = 0;
  // A short call is answered in a few tens of microseconds: looking for the
  // answer for a moment costs less than sleeping and being woken for it.
  {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kAnswerLook);
    do {
      ssize_t n = recv(fd, first, sizeof first, MSG_DONTWAIT);
      if (n > 0) {
        got = size_t(n);
        size = ZRDataWire::FrameSize(first, got);
        break;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    } while (std::chrono::steady_clock::now() < until);
  }
  while (size == 0) {
    errno = 0;
    ssize_t n = zr::sys::ReceiveSome(fd, first + got, sizeof first - got);
    if (n <= 0) return failed(RPC_S_CALL_FAILED_HR);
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
  errno = 0;
  if (replyBody.size() > had && !zr::sys::ReceiveAll(fd, replyBody.data() + had, replyBody.size() - had))
    return failed(RPC_S_CALL_FAILED_HR);
  Release(fd, true);
  return S_OK;
}

HRESULT ZRDataClient::Connect() {
  zr::sys::NetworkWait("data server connection");
  int fd = -1;
  bool pooled = false;
  HRESULT status = Acquire(&fd, &pooled);
  // Here (not on the call path) a pooled connection is looked at: one the
  // server closed shows readable or hung up, since it never speaks unasked.
  pollfd look = {fd, POLLIN | POLLRDHUP, 0};
  if (status == S_OK && pooled && zr::sys::PollFds(&look, 1, 0) != 0) {
    Release(fd, false);
    CountBreak(RPC_S_SERVER_UNAVAILABLE_HR);
    status = Acquire(&fd, &pooled);
  }
  if (status == S_OK) Release(fd, true);
  else CountBreak(status);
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
