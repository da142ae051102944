// The server side of the data server's RPC (see ZRDataServer.h).
#include "ZRDataServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "ZRDataStub.h"
#include "ZRDataWire.h"
#include "ZRFileSys.h"
#include "ZRLibOutput.h"
#include "ZRSys.h"

namespace {

constexpr uint64_t kListenerTag = 0;
constexpr uint64_t kWakeTag = 1;
constexpr int kAcceptBurst = 64;
constexpr int kSpareWorkerIdleMs = 60000;
constexpr size_t kReadStep = size_t(1) << 20;
constexpr size_t kFirstRead = 65536;

}  // namespace

struct ZRDataServer::Connection {
  int fd = -1;
  zr::sys::PeerIdentity peer;
  bool welcomed = false;
  bool closeAfterReply = false;
  std::string in;
  std::string out;
  size_t sent = 0;
  // Held while the connection is re-armed. The worker the set wakes next
  // takes it once before serving, so it starts only when the re-arming
  // worker is done with the connection (the set may report the connection
  // while the re-arm is still returning), and thread checkers, which do not
  // see a re-arm as a hand-over, see one.
  std::mutex arm;
};

ZRDataServer::ZRDataServer(IZRDataHandler& target) : m_Target(target) {}

ZRDataServer::~ZRDataServer() { Stop(); }

bool ZRDataServer::PeerAllowed(const zr::sys::PeerIdentity& peer) {
  if (peer.uid == 0 || peer.uid == zr::sys::ProcessUser()) return true;
  gid_t suite = zr::sys::SuiteGroup();
  if (peer.gid == suite) return true;
  return std::find(peer.groups.begin(), peer.groups.end(), suite) != peer.groups.end();
}

bool ZRDataServer::Start(const std::string& path) {
  if (!m_Poll.Valid()) return false;
  m_WakeFd = zr::sys::MakeWakeFd();
  if (m_WakeFd < 0) return false;
  m_Listener = zr::sys::LocalListen(path, 0660, zr::sys::SuiteGroup(), 512);
  if (m_Listener < 0) return false;
  m_Path = path;
  if (!m_Poll.Add(m_WakeFd, zr::sys::kPollIn, kWakeTag) ||
      !m_Poll.Add(m_Listener, zr::sys::kPollIn | zr::sys::kPollExclusive, kListenerTag))
    return false;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_LastActivityMs = zr::sys::MonotonicMs();
  }
  for (int i = 0; i < kMinWorkers; ++i) StartWorker(true);
  return m_iWorkers.load() > 0;
}

void ZRDataServer::StartWorker(bool permanent) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_bStopping.load() || m_iWorkers.load() >= kMaxWorkers) return;
  // Forget the workers that ended (spares that had nothing to do).
  m_Threads.erase(std::remove_if(m_Threads.begin(), m_Threads.end(),
                                 [](const zr::sys::ThreadRef& t) { return zr::sys::ThreadEnded(t); }),
                  m_Threads.end());
  ++m_iWorkers;
  zr::sys::ThreadRef thread = zr::sys::StartThread(
      [this, permanent] {
        Work(permanent);
        return 0;
      },
      false);
  if (!thread) {
    --m_iWorkers;
    return;
  }
  m_Threads.push_back(std::move(thread));
}

void ZRDataServer::Work(bool permanent) {
  zr::sys::PollEvent event{};
  while (!m_bStopping.load()) {
    ++m_iIdleWorkers;
    int n = m_Poll.Wait(&event, 1, permanent ? -1 : kSpareWorkerIdleMs);
    --m_iIdleWorkers;
    if (m_bStopping.load()) break;
    if (n == 0) {
      if (!permanent) break;
      continue;
    }
    if (n < 0) continue;
    if (event.data == kWakeTag) continue;
    if (event.data == kListenerTag) {
      AcceptAll();
      continue;
    }
    auto* connection = reinterpret_cast<Connection*>(event.data);
    { std::lock_guard<std::mutex> handedOver(connection->arm); }
    Serve(connection, event.events);
  }
  --m_iWorkers;
}

void ZRDataServer::AcceptAll() {
  for (int i = 0; i < kAcceptBurst && !m_bStopping.load(); ++i) {
    int fd = zr::sys::LocalAccept(m_Listener);
    if (fd < 0) return;  // none waiting, or a passing shortage: the set wakes us again
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    if (!zr::sys::LocalPeer(fd, &connection->peer) || !PeerAllowed(connection->peer)) {
      ZRLibWriteLog(__FILE__, __LINE__, "ZRDataServer::AcceptAll", "DTT: Connection Refused - Uid %u - Pid %d",
                    unsigned(connection->peer.uid), int(connection->peer.pid));
      std::string refusal = ZRDataWire::WelcomeFrame(E_ACCESSDENIED);
      zr::sys::SendSome(fd, refusal.data(), refusal.size());
      zr::sys::CloseFd(fd);
      continue;
    }
    Connection* raw = connection.get();
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Owned.emplace(raw, std::move(connection));
      m_LastActivityMs = zr::sys::MonotonicMs();
    }
    m_Changed.notify_all();
    if (!m_Poll.Add(fd, zr::sys::kPollIn | zr::sys::kPollPeerClosed | zr::sys::kPollOneShot,
                    reinterpret_cast<uint64_t>(raw)))
      Close(raw);
  }
}

bool ZRDataServer::Flush(Connection* c, bool* broken) {
  *broken = false;
  while (c->sent < c->out.size()) {
    ssize_t n = zr::sys::SendSome(c->fd, c->out.data() + c->sent, c->out.size() - c->sent);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      *broken = true;
      return false;
    }
    c->sent += size_t(n);
  }
  c->out.clear();
  c->sent = 0;
  return true;
}

bool ZRDataServer::Process(Connection* c) {
  int64_t size = ZRDataWire::FrameSize(c->in.data(), c->in.size());
  if (size < 0) return false;
  if (size == 0 || c->in.size() < size_t(size)) return true;
  std::string_view body(c->in.data() + ZRDataWire::kHeader, size_t(size) - ZRDataWire::kHeader);
  if (!c->welcomed) {
    HRESULT status = ZRDataWire::CheckHello(body);
    if (status == E_FAIL) return false;
    c->out = ZRDataWire::WelcomeFrame(status);
    c->welcomed = true;
    c->closeAfterReply = status != S_OK;
  } else {
    // This call may take long: let a fresh worker watch the others.
    if (m_iIdleWorkers.load() == 0) StartWorker(false);
    std::string reply;
    if (!ZRDataStub::Dispatch(m_Target, body, reply)) return false;
    c->out = std::move(reply);
  }
  c->in.erase(0, size_t(size));
  return true;
}

void ZRDataServer::Serve(Connection* c, uint32_t events) {
  bool broken = false;
  if (!c->out.empty() && !Flush(c, &broken)) {
    if (broken) Close(c);
    else Rearm(c, true);
    return;
  }
  if (c->closeAfterReply) {
    Close(c);
    return;
  }
  bool ended = (events & zr::sys::kPollError) != 0;
  while (!ended) {
    // Read until a whole frame is there or nothing more has come.
    int64_t size = ZRDataWire::FrameSize(c->in.data(), c->in.size());
    if (size < 0) break;
    if (size > 0 && c->in.size() >= size_t(size)) break;
    size_t want = size > 0 ? std::min(kReadStep, size_t(size) - c->in.size()) : kFirstRead;
    ssize_t n;
    if (want <= kFirstRead) {
      // Small reads (nearly every call) land on the stack, so the buffer
      // grows by what came, not by the room offered.
      char chunk[kFirstRead];
      n = zr::sys::ReceiveSome(c->fd, chunk, want);
      if (n > 0) c->in.append(chunk, size_t(n));
    } else {
      size_t had = c->in.size();
      c->in.resize(had + want);
      n = zr::sys::ReceiveSome(c->fd, c->in.data() + had, want);
      c->in.resize(had + size_t(std::max<ssize_t>(n, 0)));
    }
    if (n == 0) ended = true;
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) ended = true;
      break;
    }
    // A short read took all there was: the one-shot re-arm reports more.
    if (size_t(n) < want) break;
  }
  if (ended) {
    Close(c);
    return;
  }
  for (;;) {
    size_t before = c->in.size();
    if (!Process(c)) {
      ZRLibWriteLog(__FILE__, __LINE__, "ZRDataServer::Serve", "DTT: Bad Frame - Connection of Pid %d Closed",
                    int(c->peer.pid));
      Close(c);
      return;
    }
    if (c->out.empty()) break;  // no whole frame yet
    if (!Flush(c, &broken)) {
      if (broken) Close(c);
      else Rearm(c, true);
      return;
    }
    if (c->closeAfterReply) {
      Close(c);
      return;
    }
    if (c->in.size() == before) break;
  }
  Rearm(c, false);
}

void ZRDataServer::Rearm(Connection* c, bool forOutput) {
  uint32_t events = (forOutput ? zr::sys::kPollOut : zr::sys::kPollIn) | zr::sys::kPollPeerClosed |
                    zr::sys::kPollOneShot;
  bool armed;
  {
    std::lock_guard<std::mutex> arming(c->arm);
    armed = m_Poll.Modify(c->fd, events, reinterpret_cast<uint64_t>(c));
  }
  if (!armed) Close(c);
}

void ZRDataServer::Close(Connection* c) {
  m_Poll.Remove(c->fd);
  zr::sys::CloseFd(c->fd);
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Owned.erase(c);
    m_LastActivityMs = zr::sys::MonotonicMs();
  }
  m_Changed.notify_all();
}

size_t ZRDataServer::Connections() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Owned.size();
}

bool ZRDataServer::Wait(int idleMs) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  while (!m_bStopped) {
    if (idleMs >= 0 && m_Owned.empty()) {
      int64_t left = m_LastActivityMs + idleMs - zr::sys::MonotonicMs();
      if (left <= 0) return true;
      m_Changed.wait_for(lock, std::chrono::milliseconds(left));
    } else {
      m_Changed.wait_for(lock, std::chrono::milliseconds(1000));
    }
  }
  return false;
}

void ZRDataServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_bStopping.exchange(true)) return;
  }
  if (m_WakeFd >= 0) zr::sys::Wake(m_WakeFd);
  // New clients find no socket from now on and start a new server (which
  // waits for the server lock this process holds until it ends).
  if (!m_Path.empty()) zr::sys::LocalRemove(m_Path);
  // Workers end after their current call; none starts any more.
  for (;;) {
    std::vector<zr::sys::ThreadRef> threads;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      threads.swap(m_Threads);
    }
    if (threads.empty()) break;
    for (const auto& thread : threads) zr::sys::WaitThread(thread, -1);
  }
  std::unordered_map<Connection*, std::unique_ptr<Connection>> left;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    left.swap(m_Owned);
    m_bStopped = true;
  }
  if (m_Listener >= 0) {
    m_Poll.Remove(m_Listener);
    zr::sys::CloseFd(m_Listener);
    m_Listener = -1;
  }
  for (auto& entry : left) {
    m_Poll.Remove(entry.first->fd);
    zr::sys::CloseFd(entry.first->fd);
  }
  if (m_WakeFd >= 0) zr::sys::CloseFd(m_WakeFd);
  m_WakeFd = -1;
  m_Changed.notify_all();
}
