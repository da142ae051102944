// ZRStreamInSocket: an input stream whose source is a connected socket,
// read in plain TCP or through a TLS session.
//
// Open binds the stream to a socket, a TLS flag and a session; SetSSL
// switches an open stream to (or from) TLS without touching its buffer
// (a STARTTLS upgrade empties it first: see ZRThreadSocketAccept). Read and
// write errors of the plain socket are logged when the mail-access setting
// "Enable Socket Debug" is not 0 ("IS: Read"); TLS errors are logged by the
// session.
//
// Line clock (StartLineClock): a protocol that gives a whole command line a
// time limit, rather than each read, starts the clock before reading the
// line: the line must then be complete within the limit counted from its
// first byte (bytes already held count as arrived now). A read that would
// pass the limit fails as a receive time-out (the thread's socket error
// kWsaETimedOut), so a client that sends a byte now and then cannot hold a
// session forever. The wait for the first byte keeps the socket's own
// receive time-out. With TLS the limit is kept between records.
//
// Ownership: the socket and the session belong to the caller. Thread-safety:
// one thread at a time. Failure form: -1 while closed.
#pragma once

#include <cstdint>
#include <functional>

#include "ZRStreamIn.h"

class ZRSSLSession;

class ZRStreamInSocket : public ZRStreamIn {
 public:
  explicit ZRStreamInSocket(size_t size);
  ~ZRStreamInSocket() override;

  bool Open(int socket, bool tls, ZRSSLSession* session);
  bool SetSSL(bool tls, ZRSSLSession* session);
  bool Close();

  int ReadFixed(char* buffer, int size) override;
  int Read(char* buffer, int size) override;

  int GetSocket() const { return m_iSocket; }
  bool GetTLS() const { return m_bTLS; }
  ZRSSLSession* GetSession() const { return m_pSession; }
  // Bytes waiting to be read: held by the stream or decrypted by TLS.
  int PendingInput() const;

  // See above; milliseconds, 0 stops the clock.
  void StartLineClock(int64_t milliseconds);
  void StopLineClock() { m_iLineLimitMs = 0; }

  // Called before every read of the socket (when the stream holds too
  // little): a session that holds its output sends it there, before it
  // waits for the client's next bytes. Empty: nothing.
  void SetBeforeRead(std::function<void()> call) { m_BeforeRead = std::move(call); }

 private:
  bool UsesTLS() const { return m_bTLS && m_pSession; }
  int SourceRead(char* buffer, int size);
  int SourceReadNow(char* buffer, int size);

  // A read under the line clock: false when the limit has passed.
  bool WaitWithinLine();

  int m_iSocket = -1;
  int64_t m_iLineLimitMs = 0;
  int64_t m_iLineDeadline = 0;  // 0: the line's first byte has not come
  bool m_bTLS = false;
  ZRSSLSession* m_pSession = nullptr;
  std::function<void()> m_BeforeRead;
};
