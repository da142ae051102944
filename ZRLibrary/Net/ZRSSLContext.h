// ZRSSLContext: one TLS context of OpenSSL, built as a server context from
// a certificate file and a key file, or as a client context.
//
// OpenSSL is loaded on the first context build (InitializeSSL, once per
// process, also serialised with the other programs by the named mutex
// "ZROva - OpenSSL Mutex Init"). Every context negotiates TLS 1.2 or 1.3
// and treats a peer that closes without a TLS close_notify as an ordinary
// end of connection. A server context takes only forward-secret AEAD
// suites (ECDHE with AES-GCM or ChaCha20-Poly1305 below TLS 1.3), chosen
// in its own order, and resumes sessions by tickets sealed with one key
// per process, so a resumed session works whichever context of the
// process serves the next connection. A client context offers those
// suites first and falls back to OpenSSL's other authenticated suites
// only for a peer that has none of them. A server context refuses
// a key protected by a pass phrase ("SSL: NoPassPhraseCallback has been
// invoked"). A client context verifies nothing unless built with
// verification, which checks the server's chain against the system's
// trusted authorities (the host name is checked by the session).
//
// Failure form: a build that fails leaves the context not valid, with the
// reason in the daily log ("SSL: <OpenSSL function> : ..."); nothing else
// fails. Ownership: the object owns its OpenSSL context. Thread-safety: a
// context is built by one thread; a built server context may be shared by
// session threads for ZRSSLSession::New.
#pragma once

#include <cstdint>
#include <string>

#include "ZRObject.h"

struct ssl_ctx_st;
struct ssl_method_st;

class ZRSSLContext : public ZRObject {
 public:
  static constexpr int kPathSize = 288;

  ZRSSLContext();
  // A client context at once when client is true (no verification).
  explicit ZRSSLContext(bool client);
  // A server context at once.
  ZRSSLContext(const char* certificateFile, const char* keyFile, bool autoRetry);
  ~ZRSSLContext() override;
  ZRSSLContext(const ZRSSLContext&) = delete;
  ZRSSLContext& operator=(const ZRSSLContext&) = delete;

  // Binds the OpenSSL functions (logged; see ZRSSLFunctions.h).
  static void LoadLibraries();
  // The stand-in of a function that could not be bound: logs.
  static void DummyFunction();
  // Loads and initialises OpenSSL once per process.
  static void InitializeSSL();
  // The pass-phrase callback of every server context: refuses (-1).
  static int NoPassPhraseCallback(char* buffer, int size, int rwflag, void* data);

  void InitServerMethod(bool tlsV1Only);
  void InitClientMethod(bool tlsV1Only);
  // Builds the server context; returns this object (see IsValid).
  ZRSSLContext* InitServer(const char* certificateFile, const char* keyFile, bool autoRetry);
  // Builds the client context; with verifyPeer the server's chain must
  // lead to a trusted authority.
  ZRSSLContext* InitClient(bool verifyPeer = false);

  bool IsValid() const { return m_pContext && m_bValid; }
  ssl_ctx_st* GetContext() const { return m_pContext; }
  bool GetVerifyPeer() const { return m_bVerifyPeer; }
  const char* GetCertificateFile() const { return m_szCertificateFile; }
  const char* GetKeyFile() const { return m_szKeyFile; }
  // The failed OpenSSL function and OpenSSL's reason of the last build
  // that failed ("" after one that succeeded).
  const char* GetErrorText() const { return m_szErrorText; }

 private:
  static constexpr int kErrorTextSize = 320;
  // Logs a failed OpenSSL call and keeps its reason.
  void Report(const char* operation);
  // Frees the OpenSSL context and clears the object.
  void Clear();
  // Options every context gets.
  void SetCommonOptions();
  // Reads the certificate file (the certificate, then any authorities of
  // its chain) and the key file into memory, each only from a regular
  // file, and gives them to the context; false with the reason kept.
  bool UseKeyPair();
  // Logs and keeps the reason a key-pair file could not be read.
  void ReportFile(const char* operation, const std::string& why);
  // A server's suites, their order and resumption.
  void SetServerOptions();

  ssl_ctx_st* m_pContext = nullptr;
  const ssl_method_st* m_pMethod = nullptr;
  bool m_bValid = false;
  bool m_bVerifyPeer = false;
  char m_szCertificateFile[kPathSize] = {};
  char m_szKeyFile[kPathSize] = {};
  char m_szErrorText[kErrorTextSize] = {};
};
