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
// A started server that dies before it answers is started again while the
// wait lasts (a server killed while it loads its tables costs one start,
// not the whole wait).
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
// Breaks: every call that failed on its way (no server, a broken or timed
// out connection, a bad reply) and every pooled connection found closed
// moves a count (Breaks) and keeps its status (LastBreak). A caller that
// made changes in the server's memory learns from a moved count that they
// may be gone with a server that died (a new one has only its files).
//
// Deadline (console tools): once set, every wait of a call (for a free
// connection, for a server to start, for a reply) ends at it, and a call
// after it fails at once; the status is RPC_E_TIMEOUT (CO_E_SERVER_EXEC_
// FAILURE while a start was awaited). A tool that changes tables sets a
// fixed one (SetBound); any other tool one that starts again with every
// call (SetProgressBound), so a long tool is bounded by how long the
// server stays silent, not by its own length; once a call timed out so,
// the deadline stays where it was and the calls after it fail at once.
// Services (SetCallBound, kServiceCallBoundMs): each call waits at most
// the bound, counted from its start (the table operation then fails and
// the session answers its protocol's temporary failure). A call that ran
// into it marks the server silent (logged, naming the data server): while
// it is, calls fail at once, so no thread piles up behind a stopped or
// stuck server, and one call a second looks (half a second) whether it
// answers again (logged too). A server that took a connection but never
// welcomed it is silent, not absent: no second server is started then.
// ThreadBreaks counts the failed calls of the calling thread: a session
// compares it before and after a command.
//
// Settled breaks: a caller that made sure its work survived the breaks so
// far (its rows found again and saved on the server that answers now)
// says so (Settle); UnsettledSince tells a tool whether a failed call is
// left that nobody dealt with.
//
// A window's thread (SetWindowWaiter: a desktop program's GUI thread) never
// sits in a call with its events unserved: its calls run on one thread
// beside it. A call answered within kQuietWaitMs costs the window nothing
// more; one that is not makes the waiter serve the window's events (and
// show that it waits on the server) until the call ends within its bound.
// Where the window must not serve its events (a model asked for a cell
// while it paints: NoWindowWait), and while the waiter already serves
// them, a window's call that is not answered at once fails (RPC_E_TIMEOUT;
// the call beside goes on to its bound and its answer is dropped), and
// one made while the thread beside is still busy fails at once: so the
// window paints what it showed last (WindowWaits) and never waits twice.
// Such a failure moves ThreadBreaks of the window's thread, not Breaks
// (the server was not reached).
//
// Ownership: one process-wide object (Instance), never destroyed; it owns
// its sockets and the thread beside the window. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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

  // How long a console tool that changes tables may wait on the server in all.
  static constexpr int64_t kConsoleToolBoundMs = 20000;
  // How long one call of a service waits for the server.
  static constexpr int64_t kServiceCallBoundMs = 10000;
  // Every call from now on waits at most milliseconds (0: no bound).
  void SetCallBound(int64_t milliseconds);
  // The server did not answer a bounded call, and has not answered since.
  bool Silent() const;
  // The calls of the calling thread that failed on their way, so far.
  static uint64_t ThreadBreaks();

  // The deadline of every wait (zr::sys::MonotonicMs time; 0: none): the
  // process's, or the calling thread's call's when that is earlier.
  void SetDeadline(int64_t monotonicMs);
  // The deadline milliseconds from now.
  void SetBound(int64_t milliseconds);
  // The deadline milliseconds from now, and again from the start of
  // every call, until a call timed out.
  void SetProgressBound(int64_t milliseconds);
  int64_t Deadline() const;
  // Calls that failed on their way and pooled connections found closed;
  // the status of the last of them.
  uint64_t Breaks() const;
  HRESULT LastBreak() const;
  // The breaks so far are dealt with; whether one came after mark that is not.
  void Settle();
  bool UnsettledSince(uint64_t mark) const;
  // The servers this process has talked to so far: a new connection that
  // finds another server process than the last one (a first one, or one
  // started after the last died) counts. Changes made in one server's
  // memory are gone once this count moved past it.
  uint64_t Servers() const;
  // A break's status for a person: "the data server OvaData failed: <the
  // status's text> (0x...)".
  static std::string BreakText(HRESULT status);

  // How long a window's call is waited for before the waiter serves the
  // window's events.
  static constexpr int64_t kQuietWaitMs = 200;
  // Serves the window's events until done() is true (it looks often); one
  // that returns earlier leaves the rest of the wait to the client, which
  // then waits without serving them.
  using WindowWaiter = std::function<void(const std::function<bool()>& done)>;
  // The calling thread is the window's from now on, served by waiter while
  // a call runs beside it (an empty waiter: no thread is the window's).
  void SetWindowWaiter(WindowWaiter waiter);
  // The waiter serves the window's events on the calling thread now: what
  // the window paints comes from what it showed before.
  static bool WindowWaits();
  // While one lives, a window's call on this thread never has the waiter
  // serve events (a model's cell asked for in a paint).
  class NoWindowWait {
   public:
    NoWindowWait();
    ~NoWindowWait();
    NoWindowWait(const NoWindowWait&) = delete;
    NoWindowWait& operator=(const NoWindowWait&) = delete;
  };

 private:
  ZRDataClient() = default;
  // S_OK with a connection (*pooled: an idle one, not new), or a failure;
  // may wait for a free slot.
  HRESULT Acquire(int* fd, bool* pooled);
  void Release(int fd, bool healthy);
  // A new connection, activating the server when nobody answers.
  HRESULT Open(int* fd);
  // Exchange on the calling thread.
  HRESULT ExchangeHere(const std::string& request, std::string& replyBody);
  // Exchange of the window's thread, run by the thread beside it.
  HRESULT ExchangeBesideWindow(const std::string& request, std::string& replyBody);
  void RunBeside();
  // The waiter, counted in the window's thread (WindowWaits).
  void WaitInWindow(const std::function<bool()>& done);
  // Exchange without the counting of breaks.
  HRESULT Call(const std::string& request, std::string& replyBody);
  // Milliseconds to the deadline, capped at limit (limit when none is set;
  // 0 once it passed).
  int64_t Remaining(int64_t limit) const;
  void CountBreak(HRESULT status);
  // Counts the server on the other end of a new connection when it is
  // another one than the last.
  void NoteServer(int fd);
  // While silent: whether the server answers a look (one thread a second).
  bool AnswersAgain();

  std::mutex m_Mutex;
  std::condition_variable m_Freed;
  std::vector<int> m_Idle;
  int m_Open = 0;
  std::atomic<int64_t> m_Deadline{0};
  std::atomic<int64_t> m_ProgressBound{0};  // 0: the deadline stays where it is
  std::atomic<int64_t> m_CallBound{0};      // a service's bound of each call (0: none)
  std::atomic<bool> m_bSilent{false};
  std::atomic<int64_t> m_LastLook{0};       // MonotonicMs of the last look while silent
  std::atomic<uint64_t> m_Settled{0};
  std::atomic<uint64_t> m_Breaks{0};
  std::atomic<HRESULT> m_LastBreak{S_OK};
  std::atomic<uint64_t> m_ServerId{0};  // pid and start time of the last server connected to
  std::atomic<uint64_t> m_ServerChanges{0};

  // The window's thread and the one call it has beside it.
  std::atomic<std::thread::id> m_WindowThread{};
  WindowWaiter m_WindowWaiter;  // used by the window's thread only
  struct Beside {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool busy = false;       // a call is given to the thread and not yet taken back
    bool pending = false;    // the thread has not started it
    bool done = false;       // it ended: status and reply hold its answer
    bool abandoned = false;  // nobody takes it back: the thread frees itself
    std::string request;
    std::string reply;
    HRESULT status = S_OK;
  } m_Beside;
};
