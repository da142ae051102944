// ZRSocketDeadline: a time limit on one phase of a connection (an HTTP
// request's line and headers, a tunnel's or SOCKS handshake, the time a
// client may stay without logging in, the wait for a server's reply),
// whatever the socket's per-read time-out: a peer that sends a byte now
// and then keeps every read alive, but not the thread that serves it.
//
// Arm(socket, seconds) starts the limit; when it passes before Disarm, one
// process-wide watchdog thread shuts the socket down, so a read blocked on
// it, including one inside a TLS handshake or record, returns at once with
// the end of the stream, and so does every later read; Expired() then says
// why. With Shut::kReceiving only the receiving side is shut: the session
// may still send its last line (an IMAP "* BYE", a POP3 "-ERR") before it
// closes. Disarm (and the destructor) end the limit; after Disarm returns
// the watchdog never touches the socket again, so the owner may close it.
// Disarm before closing the socket: a number reused by another connection
// must never be shut down.
//
// Time: by default the monotonic clock (a limit on real waiting). With
// Clock::kSuite the limit follows the suite's clock (zr::sys::NowMs), which
// tests move from outside: the watchdog then looks at it at least every
// 100 ms while the clock is moved, every second otherwise. seconds <= 0
// arms nothing.
//
// Ownership: the object is its owner's; the watchdog holds only the socket
// number and a pointer it drops under its lock in Disarm. Thread-safety:
// Arm and Disarm from the owning thread; Expired from any thread.
#pragma once

#include <atomic>
#include <cstdint>

class ZRSocketDeadline {
 public:
  enum class Clock { kMonotonic, kSuite };
  enum class Shut { kBoth, kReceiving };

  ZRSocketDeadline() = default;
  ~ZRSocketDeadline() { Disarm(); }
  ZRSocketDeadline(const ZRSocketDeadline&) = delete;
  ZRSocketDeadline& operator=(const ZRSocketDeadline&) = delete;

  void Arm(int socket, int seconds, Clock clock = Clock::kMonotonic, Shut shut = Shut::kBoth);
  void Disarm();
  bool Armed() const { return m_Id != 0; }
  // True once the limit passed while armed (stays true after Disarm; a
  // new Arm clears it).
  bool Expired() const { return m_bExpired.load(std::memory_order_acquire); }

  // Called by the watchdog with its lock held.
  void Fire() { m_bExpired.store(true, std::memory_order_release); }

 private:
  uint64_t m_Id = 0;
  std::atomic<bool> m_bExpired{false};
};
