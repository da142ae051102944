// The server side of the data server's RPC (see ZRDataServer.h).
#include "ZRDataServer.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "ZRChangeMaker.h"
#include "ZRDataStub.h"
#include "ZRDataWire.h"
#include "ZRFileSys.h"
#include "ZRLibOutput.h"
#include "ZRNetSys.h"
#include "ZRServiceHost.h"
#include "ZRSys.h"

namespace {

constexpr int kAcceptBurst = 64;
// The room of one receive on the connection's thread's stack: every call
// but the ones carrying big arrays fits, header and body together.
constexpr size_t kReadRoom = 16384;
// The most a big frame's input grows by in one receive.
constexpr size_t kReadStep = size_t(1) << 20;
// Input kept between calls beyond this is given back after a big frame.
constexpr size_t kKeptInput = 65536;
// A pause after an accept failure that is no mere "none waiting" (out of
// descriptors): the listener stays readable, so the loop would spin.
constexpr int kAcceptPauseMs = 50;

}  // namespace

struct ZRDataServer::Connection {
  int fd = -1;
  zr::sys::PeerIdentity peer;
  ZRChangeMaker::Id maker = 0;  // the program on the other end, for its changes
  bool welcomed = false;
  std::string in;      // what arrived and is not served yet
  size_t charged = 0;  // of the pending budget, for in's room
};

ZRDataServer::ZRDataServer(IZRDataHandler& target, int stallMs, size_t pendingBudget)
    : m_Target(target), m_StallMs(stallMs), m_PendingBudget(pendingBudget) {}

ZRDataServer::~ZRDataServer() { Stop(); }

bool ZRDataServer::PeerAllowed(const zr::sys::PeerIdentity& peer) {
  // Root may do anything to the files the server guards anyway.
  if (peer.uid == 0) return true;
  if (peer.uid != zr::sys::ProcessUser()) return false;
  gid_t suite = zr::sys::SuiteGroup();
  if (peer.gid == suite) return true;
  return std::find(peer.groups.begin(), peer.groups.end(), suite) != peer.groups.end();
}

bool ZRDataServer::Start(const std::string& path) {
  m_WakeFd = zr::sys::MakeWakeFd();
  if (m_WakeFd < 0) return false;
  m_Listener = zr::sys::LocalListen(path, 0660, zr::sys::SuiteGroup(), 512);
  if (m_Listener < 0) return false;
  m_Path = path;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_LastActivityMs = zr::sys::MonotonicMs();
  }
  m_Acceptor = zr::sys::StartThread(
      [this] {
        AcceptLoop();
        return 0;
      },
      false);
  return m_Acceptor != nullptr;
}

void ZRDataServer::AcceptLoop() {
  pollfd watched[2] = {{m_Listener, POLLIN, 0}, {m_WakeFd, POLLIN, 0}};
  while (!m_bStopping.load()) {
    watched[0].revents = watched[1].revents = 0;
    if (zr::sys::PollFds(watched, 2, -1) < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPauseMs));  // never a busy loop
      continue;
    }
    if (watched[0].revents && !m_bStopping.load()) AcceptAll();
  }
}

void ZRDataServer::AcceptAll() {
  for (int i = 0; i < kAcceptBurst && !m_bStopping.load(); ++i) {
    int fd = zr::sys::LocalAccept(m_Listener);
    if (fd < 0) {
      // None waiting, or a passing shortage: the listener wakes us again.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED && errno != EINTR)
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPauseMs));
      return;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    if (!zr::sys::LocalPeer(fd, &connection->peer) || !PeerAllowed(connection->peer)) {
      ZRLibWriteLog(__FILE__, __LINE__, "ZRDataServer::AcceptAll", "DTT: Connection Refused - Uid %u - Pid %d",
                    unsigned(connection->peer.uid), int(connection->peer.pid));
      std::string refusal = ZRDataWire::WelcomeFrame(E_ACCESSDENIED);
      zr::sys::SendSome(fd, refusal.data(), refusal.size());  // non-blocking: the acceptor never waits
      zr::sys::CloseFd(fd);
      continue;
    }
    // Every connection of one program makes that program's changes.
    connection->maker = ZRChangeMaker::Of(connection->peer.pid, zr::sys::ProcessStartTime(connection->peer.pid));
    // The connection's own thread waits on it; a reply the peer does not
    // take closes it after a while.
    zr::sys::SetNonBlocking(fd, false);
    zr::sys::SetSendTimeOut(fd, m_StallMs);
    Connection* raw = connection.get();
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Forget the threads of connections that ended.
    m_Threads.erase(std::remove_if(m_Threads.begin(), m_Threads.end(),
                                   [](const zr::sys::ThreadRef& t) { return zr::sys::ThreadEnded(t); }),
                    m_Threads.end());
    // The thread's Close waits for this lock, so the connection is owned
    // before it can go.
    zr::sys::ThreadRef thread = zr::sys::StartThread(
        [this, raw] {
          Serve(raw);
          return 0;
        },
        false);
    if (!thread) {
      ZRLibWriteLog(__FILE__, __LINE__, "ZRDataServer::AcceptAll", "DTT: No Thread for a Connection of Pid %d",
                    int(connection->peer.pid));
      zr::sys::CloseFd(fd);
      continue;
    }
    m_Owned.emplace(raw, std::move(connection));
    m_LastActivityMs = zr::sys::MonotonicMs();
    m_Threads.push_back(std::move(thread));
    m_Changed.notify_all();
  }
}

void ZRDataServer::Serve(Connection* c) {
  ZRChangeMaker::Scope maker(c->maker);
  for (;;) {
    size_t size = 0;
    Step step = ReadFrame(c, &size);
    if (step == Step::Next) step = Answer(c, size);
    if (step == Step::Next) continue;
    if (step == Step::Bad)
      ZRLibWriteLog(__FILE__, __LINE__, "ZRDataServer::Serve", "DTT: Bad Frame - Connection of Pid %d Closed",
                    int(c->peer.pid));
    break;
  }
  Close(c);
}

ZRDataServer::Step ZRDataServer::ReadFrame(Connection* c, size_t* frameSize) {
  int64_t deadline = 0;  // a frame has begun: all of it must be here by then
  Step step = Step::Close;
  for (;;) {
    int64_t size = ZRDataWire::FrameSize(c->in.data(), c->in.size());
    if (size < 0) {
      step = Step::Bad;
      break;
    }
    if (size > 0 && c->in.size() >= size_t(size)) {
      *frameSize = size_t(size);
      step = Step::Next;
      break;
    }
    if (!c->in.empty()) {
      // The whole frame has the stall time, however it trickles in: each
      // receive waits only for what is left of it.
      int64_t now = zr::sys::MonotonicMs();
      if (deadline == 0) deadline = now + m_StallMs;
      if (now >= deadline) {
        ZRLibWriteLog(__FILE__, __LINE__, "ZRDataServer::ReadFrame",
                      "DTT: Frame of Pid %d Not Whole Within %d ms - Connection Closed", int(c->peer.pid), m_StallMs);
        break;
      }
      zr::sys::SetReceiveTimeOut(c->fd, deadline - now);
    }
    size_t missing = size > 0 ? size_t(size) - c->in.size() : 0;
    ssize_t n;
    if (missing > kReadRoom) {
      // The rest of a big frame goes straight into the input, which grows
      // by steps as it arrives, not by what the header claims, and only
      // while the budget of all arriving frames has room.
      size_t had = c->in.size();
      size_t want = std::min(missing, kReadStep);
      if (!Grow(c, had + want, size_t(size))) break;
      c->in.resize(had + want);
      n = zr::sys::ReceiveSome(c->fd, c->in.data() + had, want);
      c->in.resize(had + size_t(std::max<ssize_t>(n, 0)));
    } else {
      // Nearly every call: header and body (and whatever follows) in one
      // receive, so the input grows by what came, not by the room.
      char room[kReadRoom];
      if (c->in.empty()) {
        // Between calls the thread waits for input alone: a thread asleep
        // in a receive on this socket is also woken each time the client
        // reads an answer, on the client's own time.
        pollfd wait = {c->fd, POLLIN | POLLRDHUP, 0};
        zr::sys::PollFds(&wait, 1, -1);
      }
      n = zr::sys::ReceiveSome(c->fd, room, sizeof room);
      if (n > 0) c->in.append(room, size_t(n));
    }
    if (n <= 0) break;  // the peer left, the server stops, or the frame's time ran out
  }
  if (deadline != 0) zr::sys::SetReceiveTimeOut(c->fd, 0);
  return step;
}

bool ZRDataServer::Grow(Connection* c, size_t bytes, size_t frameSize) {
  size_t capacity = c->in.capacity();
  if (bytes <= capacity) return true;
  // The string may take twice its room when it grows, and holds its old
  // room too while it copies: the new room is charged beside the old one,
  // then set right once the old one is gone.
  size_t expected = std::max(bytes, 2 * capacity);
  if (!Charge(expected)) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRDataServer::Grow",
                  "DTT: Frame of %zu Bytes of Pid %d Refused - Frames Arriving Would Hold Over %zu Bytes - "
                  "Connection Closed",
                  frameSize, int(c->peer.pid), m_PendingBudget);
    return false;
  }
  c->in.reserve(bytes);
  size_t charged = c->charged + expected;
  size_t room = c->in.capacity();
  if (room > charged)
    m_Pending.fetch_add(room - charged);
  else
    m_Pending.fetch_sub(charged - room);
  c->charged = room;
  return true;
}

bool ZRDataServer::Charge(size_t bytes) {
  // Never over the budget, not even for a moment.
  size_t pending = m_Pending.load();
  do {
    if (bytes > m_PendingBudget || pending > m_PendingBudget - bytes) return false;
  } while (!m_Pending.compare_exchange_weak(pending, pending + bytes));
  return true;
}

void ZRDataServer::Discharge(Connection* c) {
  if (c->charged == 0) return;
  m_Pending.fetch_sub(c->charged);
  c->charged = 0;
}

ZRDataServer::Step ZRDataServer::Answer(Connection* c, size_t size) {
  std::string_view body(c->in.data() + ZRDataWire::kHeader, size - ZRDataWire::kHeader);
  std::string reply;
  bool last = false;
  if (!c->welcomed) {
    HRESULT status = ZRDataWire::CheckHello(body);
    if (status == E_FAIL) return Step::Bad;
    reply = ZRDataWire::WelcomeFrame(status);
    c->welcomed = true;
    last = status != S_OK;
  } else if (!ZRDataStub::Dispatch(m_Target, body, reply)) {
    return Step::Bad;
  }
  c->in.erase(0, size);
  if (c->in.capacity() > kKeptInput && c->in.size() <= kKeptInput) c->in.shrink_to_fit();
  if (c->in.capacity() <= kKeptInput && c->charged != 0) {
    // The big input's memory goes back now, not when the allocator likes,
    // and then its charge.
    zr::sys::ReleaseFreeMemory();
    Discharge(c);
  }
  // Blocking, up to the send time-out: a peer that does not read holds
  // only this thread.
  if (!zr::sys::SendAll(c->fd, reply.data(), reply.size()) || last) return Step::Close;
  return Step::Next;
}

void ZRDataServer::Close(Connection* c) {
  // Under the lock, so Stop never shuts down a descriptor number that has
  // been given to something else.
  // The charge goes back once the input is freed (with its connection),
  // never before.
  size_t charged = c->charged;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    zr::sys::CloseFd(c->fd);
    m_Owned.erase(c);
    m_LastActivityMs = zr::sys::MonotonicMs();
  }
  if (charged != 0) {
    zr::sys::ReleaseFreeMemory();
    m_Pending.fetch_sub(charged);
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
  zr::sys::WaitThread(m_Acceptor, -1);
  // No connection comes any more. Each thread wakes from its socket and
  // ends, after its current call.
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto& entry : m_Owned) zr::sys::ShutdownFd(entry.first->fd);
  }
  for (;;) {
    std::vector<zr::sys::ThreadRef> threads;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      threads.swap(m_Threads);
    }
    if (threads.empty()) break;
    for (const auto& thread : threads) zr::sys::WaitThread(thread, -1);
  }
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bStopped = true;
  }
  if (m_Listener >= 0) zr::sys::CloseFd(m_Listener);
  m_Listener = -1;
  if (m_WakeFd >= 0) zr::sys::CloseFd(m_WakeFd);
  m_WakeFd = -1;
  m_Changed.notify_all();
}
