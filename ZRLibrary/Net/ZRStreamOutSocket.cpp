// Output stream over a socket (see ZRStreamOutSocket.h).
#include "ZRStreamOutSocket.h"

#include "ZRGlobalPop3.h"
#include "ZRLibOutput.h"
#include "ZRLibTrace.h"
#include "ZRRtlNet.h"
#include "ZRSSLSession.h"

// Sends a stream's bytes through a TLS session or straight to the socket. Open and SetSSL choose
// which, and Write looks at that choice on each call, so a switch in mid-connection takes effect
// with the next write.
ZRStreamOutSocket::ZRStreamOutSocket(size_t size) : ZRStreamOut(size) {}
ZRStreamOutSocket::~ZRStreamOutSocket() { Close(); }

bool ZRStreamOutSocket::Open(int socket, bool tls, ZRSSLSession* session) {
  m_iSocket = socket;
  m_bTLS = tls;
  m_pSession = session;
  return true;
}

bool ZRStreamOutSocket::SetSSL(bool tls, ZRSSLSession* session) {
  m_bTLS = tls;
  m_pSession = session;
  return true;
}

bool ZRStreamOutSocket::Close() {
  m_iSocket = -1;
  return true;
}

int ZRStreamOutSocket::Write(const char* data, int size) {
  if (m_iSocket == -1) return -1;
  if (m_bTLS && m_pSession) return size == 0 ? 0 : m_pSession->Write(data, size);
  // A negative size goes out as 0 bytes, since the cast to size_t would turn -1 into a huge count.
  int n = ZRSendWSizeT(m_iSocket, data, size_t(size < 0 ? 0 : size), 0);
  if (n < 0 && ZRGlobalPop3::GetInstance()->m_EnableSocketDebug != 0) {
    WriteLogWSAErrorDll(__FILE__, __LINE__, "ZRStreamOutSocket::Write", "OS: Write");
    ZRLibWriteLog(__FILE__, __LINE__, "ZRStreamOutSocket::Write", "OS: Socket Write #%05d - Size %d", m_iSocket,
                  size);
  }
  return n;
}
