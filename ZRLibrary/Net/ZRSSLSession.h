// ZRSSLSession: one TLS connection of OpenSSL over a connected socket,
// created from a ZRSSLContext.
//
// The server side runs Accept, the client side Connect. A client names the
// server it expects: the name goes out as SNI (host names only: an address
// is never sent as a name), and when the context verifies, the server's
// certificate must carry that name. After a client handshake,
// ShowCertificate logs the server's certificate and records its serial in
// the certificate table ("SSL Infos").
//
// Reads return what OpenSSL's read gives: the count, 0 when the peer ended
// the connection, -1 on failure (a receive time-out then leaves
// kWsaETimedOut as the thread's last socket error). Errors are logged
// through ZRSocket's TLS reporter, read and write errors only when the
// mail-access setting "Enable Socket Debug" is not 0.
//
// Ownership: the session owns its OpenSSL connection, not the context (which
// must outlive it) nor the socket. Thread-safety: one thread at a time.
#pragma once

#include "ZRObject.h"

struct ssl_st;
class ZRSSLContext;

class ZRSSLSession : public ZRObject {
 public:
  static constexpr int kErrorSize = 256;

  ZRSSLSession();
  ~ZRSSLSession() override;
  ZRSSLSession(const ZRSSLSession&) = delete;
  ZRSSLSession& operator=(const ZRSSLSession&) = delete;

  // A new connection on the context (any previous one is shut down and
  // freed); nothing for a null context. True when the session is valid.
  bool New(ZRSSLContext* context);
  bool IsValid() const { return m_pConnection && m_bValid; }

  // Client handshake. serverName (may be null) is sent as SNI and, with a
  // verifying context, checked against the certificate.
  bool Connect(int socket, const char* serverName = nullptr);
  // Server handshake.
  bool Accept(int socket);
  // close_notify when a handshake was done.
  void Shutdown();
  void Free();

  // At most size-1 bytes; -1 without a connection.
  int Read(char* buffer, int size);
  int Write(const char* buffer, int size);
  // Bytes OpenSSL holds already decrypted (0 without a connection).
  int Pending() const;
  // Off: a read that only took a record carrying no data (a session
  // ticket, a key update) returns -1 with WouldBlock() true instead of
  // waiting for data on a blocking socket; a relay that waits on two
  // sockets needs that. On by default.
  void SetAutoRetry(bool on);
  // True when the last failed Read wants more input before it can give data.
  bool WouldBlock() const { return m_bWouldBlock; }

  void ShowCertificate();

  ssl_st* GetConnection() const { return m_pConnection; }
  ZRSSLContext* GetContext() const { return m_pContext; }
  int GetSocket() const { return m_iSocket; }
  const char* GetErrorText() const { return m_szError; }

 private:
  // A failed read or write: the thread's socket error, and the log lines
  // when socket debugging is on.
  void ReportIo(bool reading, int result);

  ssl_st* m_pConnection = nullptr;
  ZRSSLContext* m_pContext = nullptr;
  char m_szError[kErrorSize] = {};
  bool m_bValid = false;
  bool m_bWouldBlock = false;
  bool m_bHandshakeDone = false;
  int m_iSocket = -1;
};
