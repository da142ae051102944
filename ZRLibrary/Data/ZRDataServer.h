// ZRDataServer: the server side of the data server's RPC: a listening
// local socket and a thread per connection that serves IZRDataHandler
// calls on a target object.
//
// An acceptor thread takes the connections; each admitted one gets its own
// thread (reused from the platform's thread cache), which reads a frame,
// runs the call and sends the reply on that same thread, with blocking
// I/O: one receive (a buffered read takes header and body together when
// they fit) and one send per call, and no hand-over between threads. So
// clients run in parallel, and a client slow to send, one that never reads
// its replies, or a long call (the dispatching rules, block-list look-ups)
// holds up only its own connection and thread. A connection's next frame
// is read only once its reply is out, so a client gets one call at a time
// and a client that never reads costs one reply of memory. A frame begun
// and not whole within the stall time (kStallMs unless given), counted
// from its first byte however it trickles in, or a reply not taken within
// it, closes its connection (logged); a connection between calls waits
// for ever (the clients keep theirs in a pool). Calls run concurrently:
// the target guards its own data (the table engine's reader/writer
// locks).
//
// Memory: the input of a frame beyond one receive's room grows as its
// bytes arrive, charged to one budget shared by every connection
// (kPendingBudget unless given); a frame whose growth would pass it is
// refused and its connection closed (logged), so clients that leave big
// frames half-sent hold at most the budget. The input is given back once
// its frame is served or its connection closes, and the freed memory goes
// back to the system.
//
// Connections: the first frame must be the hello (ZRDataWire); a peer
// PeerAllowed refuses gets the welcome E_ACCESSDENIED and is closed with a
// log line naming its uid and pid, before it can send anything that is
// read. A bad frame closes its connection.
//
// Makers: the thread of a connection runs its calls for the program on the
// other end (ZRChangeMaker::Of its pid and start time), so the target can
// tell one client program's changes from another's.
//
// Lifecycle: Start binds the socket (the caller holds the server lock, so
// a stale socket file is replaced); Wait blocks until Stop, or until no
// connection has been open for idleMs; Stop (any thread) removes the
// socket file, shuts every connection down (a thread blocked on its
// socket wakes), and waits for the threads, each after its current call.
// Ownership: the server borrows its target and owns its sockets and
// threads. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "IZRDataHandler.h"
#include "ZRLocalSocket.h"
#include "ZRThreadSys.h"

class ZRDataServer {
 public:
  // How long a peer may take to send a whole frame, or sit on an unread
  // reply.
  static constexpr int kStallMs = 60000;
  // What all the frames still arriving may hold together: four of the
  // biggest a frame may be.
  static constexpr size_t kPendingBudget = size_t(64) << 20;

  // stallMs: how long a peer may take to send a frame or sit on an unread
  // reply; pendingBudget: the bytes all frames still arriving may hold.
  explicit ZRDataServer(IZRDataHandler& target, int stallMs = kStallMs, size_t pendingBudget = kPendingBudget);
  ~ZRDataServer();
  ZRDataServer(const ZRDataServer&) = delete;
  ZRDataServer& operator=(const ZRDataServer&) = delete;

  // Listens on path (0660, the suite's group) and starts the acceptor.
  bool Start(const std::string& path);
  // Until Stop (false), or until idleMs passed with no connection open
  // (true; idleMs < 0 never).
  bool Wait(int idleMs);
  void Stop();

  size_t Connections() const;
  // The bytes the frames still arriving hold now (charged to the budget).
  size_t PendingBytes() const { return m_Pending.load(); }

  // uid 0, or the server's own user (the suite's) as a member of the
  // suite's group (by its primary or a supplementary group): another user,
  // even one in the suite's group, is refused.
  static bool PeerAllowed(const zr::sys::PeerIdentity& peer);

 private:
  struct Connection;
  // What a connection does next: go on, close, or close as a bad frame.
  enum class Step { Next, Close, Bad };

  void AcceptLoop();
  void AcceptAll();
  // The connection's thread: calls until the peer leaves, breaks the
  // protocol or the server stops.
  void Serve(Connection* connection);
  // Reads until a whole frame is at the front of the connection's input
  // (Next, with its size).
  Step ReadFrame(Connection* connection, size_t* frameSize);
  // Runs the frame at the front of the input and sends its reply.
  Step Answer(Connection* connection, size_t frameSize);
  void Close(Connection* connection);
  // Makes room for bytes more input on the connection, charged to the
  // budget; false (logged) when the budget has no room for it.
  bool Grow(Connection* connection, size_t bytes, size_t frameSize);
  // Takes bytes of the budget; false when it has not that much left.
  bool Charge(size_t bytes);
  // Gives the connection's charge back (its input is small again or gone).
  void Discharge(Connection* connection);

  IZRDataHandler& m_Target;
  const int m_StallMs;
  const size_t m_PendingBudget;
  std::atomic<size_t> m_Pending{0};  // charged by the connections' big inputs
  std::string m_Path;
  int m_Listener = -1;
  int m_WakeFd = -1;
  std::atomic<bool> m_bStopping{false};
  zr::sys::ThreadRef m_Acceptor;

  mutable std::mutex m_Mutex;  // connections, threads, stop
  std::condition_variable m_Changed;
  std::unordered_map<Connection*, std::unique_ptr<Connection>> m_Owned;
  int64_t m_LastActivityMs = 0;  // the last accept or close
  std::vector<zr::sys::ThreadRef> m_Threads;
  bool m_bStopped = false;
};
