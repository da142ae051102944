// ZRDataClient: the process's side of the data server's RPC: a small pool
// of connections to the server, shared by every thread's proxy, and the
// activation that starts a server when none answers.
//
// A call borrows an idle connection, or opens one when none is idle and
// fewer than kMaxConnections are open; otherwise it waits for one. A call
// is one send and one receive (two for a reply beyond the first read). So thousands of session threads
// share a few sockets, and a long call holds only its own. Opening:
// connect to the socket, then the hello ("IZRDataHandler", version); a
// server refusing the peer answers E_ACCESSDENIED, another interface
// E_NOINTERFACE. When nobody listens: read the activation record (none:
// REGDB_E_CLASSNOTREG), take the start lock, try again (a racing client
// may have started it), else start the server (the record's program with
// "-Embedding", or its service through the service manager) and wait up to
// ActivationWait() ms for it to answer (else CO_E_SERVER_EXEC_FAILURE).
//
// A connection that breaks during a call fails that call
// (RPC_S_CALL_FAILED_HR; RPC_E_INVALID_DATA for a reply that does not
// decode); it is never retried, since the server may have run it. Every
// idle connection goes with it, so the next call opens a new one, starting
// a new server if the old one died. Only a pooled connection whose very
// first send finds the server's end closed (the server ended or died while
// it sat idle) is not a failure: nothing was delivered, so the call goes
// once more on a new connection.
//
// Ownership: one process-wide object (Instance), never destroyed; it owns
// its sockets. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "ZRDataChannel.h"

class ZRDataClient final : public ZRDataChannel {
 public:
  static constexpr int kMaxConnections = 64;

  static ZRDataClient& Instance();

  HRESULT Exchange(const std::string& request, std::string& replyBody) override;
  // A connection to a server that answers (activating one when needed),
  // kept in the pool. S_OK or the failure.
  HRESULT Connect();
  // Closes the idle connections (a client that lets the server go idle).
  void CloseIdle();
  // Open connections (idle or busy).
  size_t OpenConnections();

  // How long activation waits for a server to answer (10000 ms).
  static int ActivationWait();
  static void SetActivationWait(int milliseconds);

 private:
  ZRDataClient() = default;
  // S_OK with a connection (*pooled: an idle one, not new), or a failure;
  // may wait for a free slot.
  HRESULT Acquire(int* fd, bool* pooled);
  void Release(int fd, bool healthy);
  // A new connection, activating the server when nobody answers.
  HRESULT Open(int* fd);

  std::mutex m_Mutex;
  std::condition_variable m_Freed;
  std::vector<int> m_Idle;
  int m_Open = 0;
};
