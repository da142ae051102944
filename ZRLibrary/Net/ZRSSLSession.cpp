// One TLS connection (see ZRSSLSession.h).
#include "ZRSSLFunctions.h"

#include "ZRSSLSession.h"

#include <cerrno>
#include <cstring>

#include "ZRGlobalPop3.h"
#include "ZRLibOutput.h"
#include "ZRLibTrace.h"
#include "ZRLockWaitCheck.h"
#include "ZRNetTables.h"
#include "ZRRtlNet.h"
#include "ZRRtlText.h"
#include "ZRSSLContext.h"
#include "ZRSocketError.h"
#include "ZRSys.h"

namespace {

constexpr const char* kWhere = "ZRSSLSession";
constexpr int kSerialSize = 64;

int SocketDebug() { return ZRGlobalPop3::GetInstance()->m_EnableSocketDebug; }

// A name that may go out as SNI: not empty and not an address.
bool IsHostName(const char* name) { return name && *name && !ZRIsIPNumeric(name); }

}  // namespace

ZRSSLSession::ZRSSLSession() = default;

ZRSSLSession::~ZRSSLSession() {
  Shutdown();
  Free();
}

bool ZRSSLSession::New(ZRSSLContext* context) {
  Shutdown();
  Free();
  if (!context) return false;
  m_pContext = context;
  ZRSSLFunctions& ssl = ZRSSL();
  m_pConnection = ssl.SSL_new(context->GetContext());
  if (!m_pConnection) {
    ZRSSLErrorText("SSL_new", kErrorSize, m_szError, nullptr, 0);
    return false;
  }
  ssl.SSL_set_quiet_shutdown(m_pConnection, 1);
  m_bValid = true;
  return true;
}

bool ZRSSLSession::Connect(int socket, const char* serverName) {
  m_iSocket = socket;
  m_bValid = false;
  if (!m_pConnection) return false;
  ZRSSLFunctions& ssl = ZRSSL();
  int result = ssl.SSL_set_fd(m_pConnection, socket);
  if (result != 1) {
    ZRSSLErrorText("SSL_set_fd", kErrorSize, m_szError, m_pConnection, result);
    return false;
  }
  if (IsHostName(serverName))
    ssl.SSL_ctrl(m_pConnection, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(serverName));
  if (m_pContext && m_pContext->GetVerifyPeer()) {
    // Without a name to check, a valid chain alone would accept any
    // server holding any trusted certificate: refuse.
    if (!serverName || !*serverName || ssl.SSL_set1_host(m_pConnection, serverName) != 1) {
      ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SSL: No Host Name to Verify <%s>", serverName ? serverName : "");
      return false;
    }
  }
  zr::sys::NetworkWait("TLS handshake (client)");
  result = ssl.SSL_connect(m_pConnection);
  if (result != 1) {
    ZRSSLErrorText("SSL_connect", kErrorSize, m_szError, m_pConnection, result);
    long verify = ssl.SSL_get_verify_result(m_pConnection);
    if (m_pContext && m_pContext->GetVerifyPeer() && verify != X509_V_OK)
      ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SSL: Server Certificate Not Verified <%s> : %s",
                    serverName ? serverName : "", ssl.X509_verify_cert_error_string(verify));
    return false;
  }
  m_bValid = true;
  m_bHandshakeDone = true;
  return true;
}

bool ZRSSLSession::Accept(int socket) {
  m_iSocket = socket;
  m_bValid = false;
  if (!m_pConnection) return false;
  ZRSSLFunctions& ssl = ZRSSL();
  int result = ssl.SSL_set_fd(m_pConnection, socket);
  if (result != 1) {
    ZRSSLErrorText("SSL_set_fd", kErrorSize, m_szError, m_pConnection, result);
    return false;
  }
  ssl.SSL_set_accept_state(m_pConnection);
  ssl.ERR_clear_error();
  zr::sys::NetworkWait("TLS handshake (server)");
  result = ssl.SSL_accept(m_pConnection);
  if (result != 1) {
    ZRSSLErrorText("SSL_accept", kErrorSize, m_szError, m_pConnection, result);
    return false;
  }
  m_bValid = true;
  m_bHandshakeDone = true;
  return true;
}

void ZRSSLSession::Shutdown() {
  if (m_pConnection && m_bHandshakeDone) {
    int result = ZRSSL().SSL_shutdown(m_pConnection);
    // With quiet shutdown on, 1 is the answer; anything else is logged.
    if (result != 1) ZRSSLErrorText("SSL_shutdown", kErrorSize, m_szError, nullptr, result);
  }
  m_bHandshakeDone = false;
}

void ZRSSLSession::Free() {
  if (m_pConnection) ZRSSL().SSL_free(m_pConnection);
  m_pConnection = nullptr;
  m_bValid = false;
}

void ZRSSLSession::ReportIo(bool reading, int result) {
  int error = errno;
  int code = ZRSSL().SSL_get_error(m_pConnection, result);
  if (code == SSL_ERROR_SYSCALL || code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE)
    zr::sys::SetLastSocketError(error ? zr::sys::SocketErrorFromErrno(error) : zr::sys::kWsaEConnReset);
  else
    zr::sys::SetLastSocketError(zr::sys::kWsaEConnAborted);
  if (SocketDebug() == 0) {
    ZRSSL().ERR_clear_error();
    return;
  }
  char text[kErrorSize];
  ZRSSLErrorText(reading ? "SSL_read" : "SSL_write", kErrorSize, text, m_pConnection, result);
  WriteLogWSAErrorDll(__FILE__, __LINE__, kWhere, reading ? "SSL: Read" : "SSL: Write");
  if (reading)
    ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SSL: Socket Read #%05d", m_iSocket);
  else
    ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SSL: Socket Write #%05d", m_iSocket);
}

int ZRSSLSession::Read(char* buffer, int size) {
  if (!m_pConnection) return -1;
  if (!buffer || size < 2) return -1;
  errno = 0;
  m_bWouldBlock = false;
  zr::sys::NetworkWait("TLS read");
  int result = ZRSSL().SSL_read(m_pConnection, buffer, size - 1);
  if (result < 0) {
    int code = ZRSSL().SSL_get_error(m_pConnection, result);
    if (code == SSL_ERROR_WANT_READ && errno == 0) {
      // A record without data was taken; nothing failed.
      m_bWouldBlock = true;
      ZRSSL().ERR_clear_error();
      return -1;
    }
    ReportIo(true, result);
  }
  return result;
}

void ZRSSLSession::SetAutoRetry(bool on) {
  if (!m_pConnection) return;
  ZRSSL().SSL_ctrl(m_pConnection, on ? SSL_CTRL_MODE : SSL_CTRL_CLEAR_MODE, SSL_MODE_AUTO_RETRY, nullptr);
}

int ZRSSLSession::Write(const char* buffer, int size) {
  if (!m_pConnection) return -1;
  errno = 0;
  zr::sys::NetworkWait("TLS write");
  int result = ZRSSL().SSL_write(m_pConnection, buffer, size);
  if (result < 0) ReportIo(false, result);
  return result;
}

int ZRSSLSession::Pending() const { return m_pConnection ? ZRSSL().SSL_pending(m_pConnection) : 0; }

void ZRSSLSession::ShowCertificate() {
  if (!m_pConnection) return;
  ZRSSLFunctions& ssl = ZRSSL();
  if (const SSL_CIPHER* cipher = ssl.SSL_get_current_cipher(m_pConnection))
    ZRLibWriteLog(__FILE__, __LINE__, "ZRSSLSession::ShowCertificate", "SSL: SSL connection using <%s>",
                  ssl.SSL_CIPHER_get_name(cipher));
  if (X509* certificate = ssl.SSL_get1_peer_certificate(m_pConnection)) {
    char serial[kSerialSize] = {};
    if (const ASN1_INTEGER* number = ssl.X509_get_serialNumber(certificate)) {
      const unsigned char* bytes = ssl.ASN1_STRING_get0_data(number);
      int count = ssl.ASN1_STRING_length(number);
      if (bytes && count > 0) ZRConvertToHexaSep(bytes, size_t(count), serial, sizeof(serial), ':');
    }
    ZRLibWriteLog(__FILE__, __LINE__, "ZRSSLSession::ShowCertificate", "SCO: Server Serial: <%s>", serial);
    char* subject = ssl.X509_NAME_oneline(ssl.X509_get_subject_name(certificate), nullptr, 0);
    char* issuer = ssl.X509_NAME_oneline(ssl.X509_get_issuer_name(certificate), nullptr, 0);
    if (subject)
      ZRLibWriteLog(__FILE__, __LINE__, "ZRSSLSession::ShowCertificate",
                    "SSL: Server certificate Subject: <%s>", subject);
    if (issuer)
      ZRLibWriteLog(__FILE__, __LINE__, "ZRSSLSession::ShowCertificate",
                    "SSL: Server certificate Issuer: <%s>", issuer);
    if (subject && issuer && *serial) ZRGetNetTables().RecordCertificate(serial, subject, issuer);
    if (subject) ssl.CRYPTO_free(subject, __FILE__, __LINE__);
    if (issuer) ssl.CRYPTO_free(issuer, __FILE__, __LINE__);
    ssl.X509_free(certificate);
  }
  ssl.ERR_clear_error();
}
