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
// Ownership: the socket and the session belong to the caller. Thread-safety:
// one thread at a time. Failure form: -1 while closed.
#pragma once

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

 private:
  bool UsesTLS() const { return m_bTLS && m_pSession; }
  int SourceRead(char* buffer, int size);

  int m_iSocket = -1;
  bool m_bTLS = false;
  ZRSSLSession* m_pSession = nullptr;
};
