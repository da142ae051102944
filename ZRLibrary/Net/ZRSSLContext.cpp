// One TLS context (see ZRSSLContext.h).
#include "ZRSSLFunctions.h"

#include "ZRSSLContext.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ZRFileSys.h"
#include "ZRGlobalData.h"
#include "ZRLibOutput.h"
#include "ZRSys.h"

namespace {

// Waits for the cross-process mutexes of TLS set-up (ms); a wait that runs
// out never blocks TLS: the step runs without the mutex.
constexpr int32_t kInitWaitMs = 5000;

void CopyPath(char* target, const char* source) {
  memset(target, 0, ZRSSLContext::kPathSize);
  if (source) strncpy(target, source, ZRSSLContext::kPathSize - 1);
}

std::once_flag g_initialised;

// The suites a server takes below TLS 1.3, in its own order: ephemeral
// key exchange (forward secrecy) and authenticated encryption only, the
// widely used "intermediate" profile without its finite-field DHE. TLS
// 1.3's own suites are all of that kind and stay OpenSSL's.
constexpr const char* kServerSuites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
// A client offers those first; the others stay behind them for a peer
// that has nothing better (opportunistic delivery is still encrypted),
// and none without authentication or encryption.
// (OpenSSL's DEFAULT may only open a list: its expansion stands here.)
constexpr const char* kClientSuites =
    "ECDHE+AESGCM:ECDHE+CHACHA20:ALL:!COMPLEMENTOFDEFAULT:!aNULL:!eNULL";

// The key that seals session tickets, one for the whole process: a
// session made on one connection resumes on the next, whichever context
// (a listener's, a session's own, one built for STARTTLS) serves it.
struct TicketKeys {
  unsigned char bytes[80] = {};
  bool made = false;
};

const TicketKeys& ProcessTicketKeys() {
  static const TicketKeys keys = [] {
    TicketKeys made;
    made.made = zr::sys::Random(made.bytes, sizeof made.bytes);
    return made;
  }();
  return keys;
}

// What every server context resumes under (the same in every context of
// the suite, so a ticket is taken by whichever context serves it).
constexpr unsigned char kSessionContext[] = "quillmere";

}  // namespace

ZRSSLContext::ZRSSLContext() = default;

ZRSSLContext::ZRSSLContext(bool client) {
  if (client) InitClient();
}

ZRSSLContext::ZRSSLContext(const char* certificateFile, const char* keyFile, bool autoRetry) {
  InitServer(certificateFile, keyFile, autoRetry);
}

ZRSSLContext::~ZRSSLContext() { Clear(); }

void ZRSSLContext::Report(const char* operation) {
  char text[256];
  ZRSSLErrorText(operation, sizeof text, text, nullptr, 0);
  snprintf(m_szErrorText, sizeof m_szErrorText, "%s: %s", operation, text);
}

void ZRSSLContext::LoadLibraries() { ZRSSLBindFunctions(); }

void ZRSSLContext::DummyFunction() {
  ZRLibWriteLog(__FILE__, __LINE__, "ZRSSLContext::DummyFunction",
                "SSL: Error - The Function has not been Found in Dll's");
}

void ZRSSLContext::InitializeSSL() {
  std::call_once(g_initialised, [] {
    ZRMutex& mutex = ZRGlobalData::TlsMutexInit();
    bool locked = mutex.LockOrReturn("ZRSSLContext::InitializeSSL", __LINE__, kInitWaitMs);
    LoadLibraries();
    ZRSSLFunctions& ssl = ZRSSL();
    ssl.OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    ssl.OPENSSL_init_ssl(0, nullptr);
    if (locked) mutex.UnLock();
  });
}

int ZRSSLContext::NoPassPhraseCallback(char*, int, int, void*) {
  ZRLibWriteLog(__FILE__, __LINE__, "ZRSSLContext::NoPassPhraseCallback",
                "SSL: NoPassPhraseCallback has been invoked");
  return -1;
}

void ZRSSLContext::InitServerMethod(bool tlsV1Only) {
  InitializeSSL();
  ZRSSLFunctions& ssl = ZRSSL();
  m_pMethod = tlsV1Only ? ssl.TLSv1_server_method() : ssl.TLS_server_method();
}

void ZRSSLContext::InitClientMethod(bool tlsV1Only) {
  InitializeSSL();
  ZRSSLFunctions& ssl = ZRSSL();
  m_pMethod = tlsV1Only ? ssl.TLSv1_client_method() : ssl.TLS_client_method();
}

void ZRSSLContext::Clear() {
  if (m_pContext) ZRSSL().SSL_CTX_free(m_pContext);
  m_pContext = nullptr;
  m_pMethod = nullptr;
  m_bValid = false;
  m_bVerifyPeer = false;
  memset(m_szCertificateFile, 0, sizeof(m_szCertificateFile));
  memset(m_szKeyFile, 0, sizeof(m_szKeyFile));
  memset(m_szErrorText, 0, sizeof(m_szErrorText));
}

void ZRSSLContext::SetCommonOptions() {
  ZRSSLFunctions& ssl = ZRSSL();
  ssl.SSL_CTX_set_quiet_shutdown(m_pContext, 1);
  // A peer that closes without close_notify ends the connection like any
  // other end (0 from a read), not with an error.
  ssl.SSL_CTX_set_options(m_pContext, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // TLS 1.0 and 1.1 stay refused whatever the system's configuration says.
  ssl.SSL_CTX_ctrl(m_pContext, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
}

void ZRSSLContext::SetServerOptions() {
  ZRSSLFunctions& ssl = ZRSSL();
  if (ssl.SSL_CTX_set_cipher_list(m_pContext, kServerSuites) != 1) Report("SSL_CTX_set_cipher_list");
  // The server's order decides, not the client's: a client that lists a
  // weaker suite first still gets the strongest both have.
  ssl.SSL_CTX_set_options(m_pContext, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Resumption by ticket, sealed with the process's key; the in-memory
  // cache of one context is of no use where contexts are built per
  // session, so the ticket carries the session.
  ssl.SSL_CTX_set_session_id_context(m_pContext, kSessionContext, sizeof kSessionContext - 1);
  const TicketKeys& keys = ProcessTicketKeys();
  if (keys.made)
    ssl.SSL_CTX_ctrl(m_pContext, SSL_CTRL_SET_TLSEXT_TICKET_KEYS, long(sizeof keys.bytes),
                     const_cast<unsigned char*>(keys.bytes));
  ssl.ERR_clear_error();
}

ZRSSLContext* ZRSSLContext::InitServer(const char* certificateFile, const char* keyFile, bool autoRetry) {
  Clear();
  CopyPath(m_szCertificateFile, certificateFile);
  CopyPath(m_szKeyFile, keyFile);
  InitServerMethod(false);
  ZRSSLFunctions& ssl = ZRSSL();
  m_pContext = ssl.SSL_CTX_new(m_pMethod);
  if (!m_pContext) {
    Report("SSL_CTX_new");
    return this;
  }
  SetCommonOptions();
  SetServerOptions();
  ssl.SSL_CTX_set_default_passwd_cb(m_pContext, &NoPassPhraseCallback);
  ssl.ERR_clear_error();
  if (autoRetry) {
    ssl.SSL_CTX_ctrl(m_pContext, SSL_CTRL_MODE, SSL_MODE_AUTO_RETRY, nullptr);
    ssl.ERR_clear_error();
  }
  if (!UseKeyPair()) return this;
  if (ssl.SSL_CTX_check_private_key(m_pContext) != 1) {
    Report("SSL_CTX_check_private_key");
    return this;
  }
  m_bValid = true;
  return this;
}

namespace {

// Certificate and key files are a few kilobytes; a chain of authorities
// a few more.
constexpr size_t kKeyPairFileLimit = 1 << 20;

// The whole of a certificate or key file, read only from a regular file
// (a link is followed: certificates are often linked into place) and
// never from a FIFO or device put in its place; false with the reason.
bool ReadPemFile(const char* path, std::string* text, std::string* why) {
  if (!zr::sys::ReadSmallFile(path, *text, kKeyPairFileLimit + 1)) {
    *why = std::string(path) + ": " + zr::sys::OpenRegularFileError(errno);
    return false;
  }
  if (text->size() > kKeyPairFileLimit) {
    *why = std::string(path) + " is larger than " + std::to_string(kKeyPairFileLimit) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

void ZRSSLContext::ReportFile(const char* operation, const std::string& why) {
  ZRLibWriteLog(__FILE__, __LINE__, "ZRSSLContext::UseKeyPair", "SSL: %s : %s", operation, why.c_str());
  snprintf(m_szErrorText, sizeof m_szErrorText, "%s: %s", operation, why.c_str());
}

// The steps keep the names of the file loads they stand for in the log
// ("SSL_CTX_use_certificate_file", "SSL_CTX_use_PrivateKey_file").
bool ZRSSLContext::UseKeyPair() {
  ZRSSLFunctions& ssl = ZRSSL();
  std::string certificates, key, why;
  if (!ReadPemFile(m_szCertificateFile, &certificates, &why)) {
    ReportFile("SSL_CTX_use_certificate_file", why);
    return false;
  }
  bio_st* in = ssl.BIO_new_mem_buf(certificates.data(), int(certificates.size()));
  x509_st* certificate = in ? ssl.PEM_read_bio_X509_AUX(in, nullptr, nullptr, nullptr) : nullptr;
  if (!certificate || ssl.SSL_CTX_use_certificate(m_pContext, certificate) != 1) {
    Report("SSL_CTX_use_certificate_file");
    if (certificate) ssl.X509_free(certificate);
    if (in) ssl.BIO_free(in);
    return false;
  }
  // Every certificate of the file, the chain's authorities with it, goes
  // into the context's store, from which the chain sent is built; a file
  // without authorities is still a usable certificate.
  x509_store_st* store = ssl.SSL_CTX_get_cert_store(m_pContext);
  if (store) ssl.X509_STORE_add_cert(store, certificate);
  ssl.X509_free(certificate);
  while (store) {
    x509_st* authority = ssl.PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    if (!authority) break;
    ssl.X509_STORE_add_cert(store, authority);
    ssl.X509_free(authority);
  }
  ssl.BIO_free(in);
  ssl.ERR_clear_error();  // the end of the file, read as "no start line"
  if (!ReadPemFile(m_szKeyFile, &key, &why)) {
    ReportFile("SSL_CTX_use_PrivateKey_file", why);
    return false;
  }
  in = ssl.BIO_new_mem_buf(key.data(), int(key.size()));
  evp_pkey_st* privateKey = in ? ssl.PEM_read_bio_PrivateKey(in, nullptr, &NoPassPhraseCallback, nullptr) : nullptr;
  if (in) ssl.BIO_free(in);
  explicit_bzero(key.data(), key.size());
  bool used = privateKey && ssl.SSL_CTX_use_PrivateKey(m_pContext, privateKey) == 1;
  if (privateKey) ssl.EVP_PKEY_free(privateKey);
  if (!used) Report("SSL_CTX_use_PrivateKey_file");
  return used;
}

ZRSSLContext* ZRSSLContext::InitClient(bool verifyPeer) {
  Clear();
  InitClientMethod(false);
  ZRSSLFunctions& ssl = ZRSSL();
  m_pContext = ssl.SSL_CTX_new(m_pMethod);
  if (!m_pContext) {
    Report("SSL_CTX_new");
    return this;
  }
  SetCommonOptions();
  if (ssl.SSL_CTX_set_cipher_list(m_pContext, kClientSuites) != 1) Report("SSL_CTX_set_cipher_list");
  if (verifyPeer) {
    if (ssl.SSL_CTX_set_default_verify_paths(m_pContext) != 1) Report("SSL_CTX_set_default_verify_paths");
    ssl.SSL_CTX_set_verify(m_pContext, SSL_VERIFY_PEER, nullptr);
    m_bVerifyPeer = true;
  }
  m_bValid = true;
  return this;
}
