// ZRDataServer: the server side of the data server's RPC: a listening
// local socket and a pool of workers that serve IZRDataHandler calls on a
// target object.
//
// Every socket is non-blocking and watched by one epoll set; each
// connection is armed one-shot, so exactly one worker handles a connection
// at a time and a worker takes one connection per wake-up. A worker reads
// what has arrived, and once a whole frame is there runs the call and
// writes the reply; a frame that is not complete yet, or a reply the
// client does not read, goes back to the set and holds nothing but its own
// connection. A connection's next frame is read only once its reply is
// out, so a client gets one call at a time and a client that never reads
// costs one reply of memory. When every worker is busy (long calls: the
// dispatching rules, block-list look-ups) a new worker starts, up to
// kMaxWorkers; workers beyond kMinWorkers end after a minute without work.
// Calls run concurrently: the target guards its own data (the table
// engine's reader/writer locks).
//
// Connections: the first frame must be the hello (ZRDataWire); a peer
// PeerAllowed refuses gets the welcome E_ACCESSDENIED and is closed with a
// log line naming its uid and pid, before it can send anything that is
// read. A bad frame closes its connection.
//
// Lifecycle: Start binds the socket (the caller holds the server lock, so
// a stale socket file is replaced); Wait blocks until Stop, or until no
// connection has been open for idleMs; Stop (any thread) removes the
// socket file, ends the workers after their current call, and closes
// every connection. Ownership: the server borrows its target and owns its
// sockets and workers. Thread-safe.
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
  static constexpr int kMinWorkers = 4;
  static constexpr int kMaxWorkers = 128;

  explicit ZRDataServer(IZRDataHandler& target);
  ~ZRDataServer();
  ZRDataServer(const ZRDataServer&) = delete;
  ZRDataServer& operator=(const ZRDataServer&) = delete;

  // Listens on path (0660, the suite's group) and starts the workers.
  bool Start(const std::string& path);
  // Until Stop (false), or until idleMs passed with no connection open
  // (true; idleMs < 0 never).
  bool Wait(int idleMs);
  void Stop();

  size_t Connections() const;
  int Workers() const { return m_iWorkers.load(); }

  // uid 0, the server's own user, and members of the suite's group (by
  // their primary or a supplementary group).
  static bool PeerAllowed(const zr::sys::PeerIdentity& peer);

 private:
  struct Connection;

  void Work(bool permanent);
  void StartWorker(bool permanent);
  void AcceptAll();
  void Serve(Connection* connection, uint32_t events);
  // Runs the complete frames of the connection's input; false when it
  // must be closed.
  bool Process(Connection* connection);
  // Sends what is pending: true when all of it went.
  bool Flush(Connection* connection, bool* broken);
  void Rearm(Connection* connection, bool forOutput);
  void Close(Connection* connection);

  IZRDataHandler& m_Target;
  std::string m_Path;
  int m_Listener = -1;
  int m_WakeFd = -1;
  zr::sys::EventPoll m_Poll;
  std::atomic<bool> m_bStopping{false};
  std::atomic<int> m_iWorkers{0};
  std::atomic<int> m_iIdleWorkers{0};

  mutable std::mutex m_Mutex;  // connections, threads, stop
  std::condition_variable m_Changed;
  std::unordered_map<Connection*, std::unique_ptr<Connection>> m_Owned;
  int64_t m_LastActivityMs = 0;  // the last accept or close
  std::vector<zr::sys::ThreadRef> m_Threads;
  bool m_bStopped = false;
};
