// ZRStreamOutSocket: an output stream whose sink is a connected socket,
// written in plain TCP or through a TLS session.
//
// Plain writes send the whole count (continuing after partial sends, one
// retry after 500 ms on failure); failures are logged when the mail-access
// setting "Enable Socket Debug" is not 0 ("OS: Write"). TLS errors are
// logged by the session.
//
// Ownership: the socket and the session belong to the caller. Thread-safety:
// one thread at a time. Failure form: -1 while closed.
#pragma once

#include "ZRStreamOut.h"

class ZRSSLSession;

class ZRStreamOutSocket : public ZRStreamOut {
 public:
  explicit ZRStreamOutSocket(size_t size);
  ~ZRStreamOutSocket() override;

  bool Open(int socket, bool tls, ZRSSLSession* session);
  bool SetSSL(bool tls, ZRSSLSession* session);
  bool Close();

  int Write(const char* data, int size) override;

  int GetSocket() const { return m_iSocket; }
  bool GetTLS() const { return m_bTLS; }

 private:
  int m_iSocket = -1;
  bool m_bTLS = false;
  ZRSSLSession* m_pSession = nullptr;
};
