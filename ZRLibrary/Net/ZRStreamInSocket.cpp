// Input stream over a socket (see ZRStreamInSocket.h).
#include "ZRStreamInSocket.h"

#include "ZRGlobalPop3.h"
#include "ZRLibOutput.h"
#include "ZRLibTrace.h"
#include "ZRRtlNet.h"
#include "ZRSSLSession.h"
#include "ZRNetSys.h"
#include "ZRSocketError.h"
#include "ZRSys.h"

ZRStreamInSocket::ZRStreamInSocket(size_t size) : ZRStreamIn(size) {}
ZRStreamInSocket::~ZRStreamInSocket() { Close(); }

bool ZRStreamInSocket::Open(int socket, bool tls, ZRSSLSession* session) {
  m_iSocket = socket;
  m_bTLS = tls;
  m_pSession = session;
  return true;
}

bool ZRStreamInSocket::SetSSL(bool tls, ZRSSLSession* session) {
  m_bTLS = tls;
  m_pSession = session;
  return true;
}

// Only the number is forgotten: the socket stays open for its owner, and bytes already held can
// still be read as lines.
bool ZRStreamInSocket::Close() {
  m_iSocket = -1;
  return true;
}

void ZRStreamInSocket::StartLineClock(int64_t milliseconds) {
  m_iLineLimitMs = milliseconds > 0 ? milliseconds : 0;
  // With nothing held the deadline stays 0, and SourceRead sets it when the first byte arrives.
  m_iLineDeadline = m_iLineLimitMs && Buffered() ? zr::sys::MonotonicMs() + m_iLineLimitMs : 0;
}

bool ZRStreamInSocket::WaitWithinLine() {
  // The limit has to be tested as well as the deadline, because StopLineClock clears only the
  // limit.
  if (m_iLineLimitMs == 0 || m_iLineDeadline == 0) return true;
  // Bytes the session has already decrypted no longer show on the socket, so waiting there could
  // time out with input at hand.
  if (UsesTLS() && m_pSession->Pending() > 0) return true;
  int64_t left = m_iLineDeadline - zr::sys::MonotonicMs();
  if (left > 0) {
    zr::sys::InputState state = zr::sys::WaitForInput(m_iSocket, int(left > INT32_MAX ? INT32_MAX : left));
    // Every state but a time-out lets the read go ahead, and that read then reports data, end or
    // error itself.
    if (state != zr::sys::InputState::TimedOut) return true;
  }
  zr::sys::SetLastSocketError(zr::sys::kWsaETimedOut);
  return false;
}

int ZRStreamInSocket::SourceRead(char* buffer, int size) {
  // Runs before the wait, so that output held by the session reaches a client that must answer it
  // first.
  if (m_BeforeRead) m_BeforeRead();
  if (!WaitWithinLine()) return -1;
  int n = SourceReadNow(buffer, size);
  // Set once per line and not moved by later reads: with a limit of 60000 and a first byte at
  // 1000, the line must end by 61000 however many reads it takes.
  if (n > 0 && m_iLineLimitMs && m_iLineDeadline == 0) m_iLineDeadline = zr::sys::MonotonicMs() + m_iLineLimitMs;
  return n;
}

int ZRStreamInSocket::SourceReadNow(char* buffer, int size) {
  if (UsesTLS()) {
    if (size <= 0) return -1;
    // The session reads at most size-1 bytes; one byte of room still gets one.
    if (size == 1) {
      char two[2];
      int n = m_pSession->Read(two, 2);
      if (n > 0) buffer[0] = two[0];
      return n;
    }
    return m_pSession->Read(buffer, size);
  }
  int n = ZRRecvWSizeT(m_iSocket, buffer, size_t(size), 0);
  if (n < 0 && ZRGlobalPop3::GetInstance()->m_EnableSocketDebug != 0) {
    WriteLogWSAErrorDll(__FILE__, __LINE__, "ZRStreamInSocket::Read", "IS: Read");
    ZRLibWriteLog(__FILE__, __LINE__, "ZRStreamInSocket::Read", "IS: Socket Read #%05d", m_iSocket);
  }
  return n;
}

int ZRStreamInSocket::Read(char* buffer, int size) {
  if (m_iSocket == -1) return -1;
  return SourceRead(buffer, size);
}

int ZRStreamInSocket::ReadFixed(char* buffer, int size) {
  if (m_iSocket == -1 || size <= 0 || !buffer) return -1;
  // Bytes the stream already received come first, in order.
  int total = HasBuffer() ? TakeHeld(buffer, size) : 0;
  int last = total;
  while (total < size) {
    last = SourceRead(buffer + total, size - total);
    if (last <= 0) break;
    total += last;
  }
  // A failure or end after some bytes gives the short count, and last is returned only when
  // nothing came: 10 asked, 4 held and 3 received before the end give 7.
  return total > 0 ? total : last;
}

int ZRStreamInSocket::PendingInput() const {
  int pending = GetFilled();
  if (UsesTLS()) pending += m_pSession->Pending();
  return pending;
}
