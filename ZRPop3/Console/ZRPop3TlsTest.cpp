// The console's TLS self-tests (see ZRPop3TlsTest.h).
#include "ZRSSLFunctions.h"  // first: it decides how OpenSSL's headers are read

#include "ZRPop3TlsTest.h"

#include <string>

#include "ZRGlobalPop3.h"
#include "ZRSSLContext.h"

namespace {

// Both paths may name the same file, when it holds the certificate and the key together.
struct Files {
  std::string certificate;
  std::string key;
};

// Command words and settings are never mixed: once word 2 is given, a missing word 3 means the key
// is looked for in the certificate's file, not in the configured key file.
Files CertificateFiles(int argc, char** argv, FILE* out) {
  if (argc >= 3) {
    fprintf(out, "Using : <%s>\r\n", argv[2]);
    return {argv[2], argc >= 4 ? argv[3] : argv[2]};
  }
  ZRGlobalPop3* settings = ZRGlobalPop3::GetInstance();
  return {settings->m_CertPop3s, settings->m_KeyPop3s};
}

// Owns one OpenSSL connection.
struct Connection {
  // Freed by the destructor on every early return of the test. SSL_free also releases the BIO
  // attached to the connection. A copy of this struct would free it twice.
  SSL* ssl = nullptr;
  ~Connection() {
    if (ssl) ZRSSL().SSL_free(ssl);
  }
};

// A failed step: its report goes where errors go.
bool Fail(FILE*, const char* step) {
  // Status 0 makes PrintSystemError take the code from OpenSSL's error queue. The constant false
  // lets a bool caller return this call directly.
  ZRPop3TlsTest::PrintSystemError(stderr, step, 0);
  return false;
}

// Both sides' handshake steps in turn until both are done or one fails
// (the BIO pair carries the bytes between them).
bool Handshake(SSL* client, SSL* server, FILE* out) {
  ZRSSLFunctions& f = ZRSSL();
  bool clientDone = false, serverDone = false;
  // The client steps first, since the server has nothing to read until the ClientHello is in the
  // pair. WANT_READ and WANT_WRITE only mean that the other side must move. The limit of 64 rounds
  // ends an exchange in which neither side gets further.
  for (int round = 0; round < 64 && !(clientDone && serverDone); ++round) {
    if (!clientDone) {
      int r = f.SSL_do_handshake(client);
      // SSL_get_error also looks at the thread's error queue, so it has to follow the handshake
      // call directly, with no other OpenSSL call between.
      int e = r == 1 ? SSL_ERROR_NONE : f.SSL_get_error(client, r);
      if (e != SSL_ERROR_NONE && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
        return Fail(out, "\"SSL_do_handshake (client)\"");
      clientDone = r == 1;
    }
    if (!serverDone) {
      int r = f.SSL_do_handshake(server);
      int e = r == 1 ? SSL_ERROR_NONE : f.SSL_get_error(server, r);
      if (e != SSL_ERROR_NONE && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
        return Fail(out, "\"SSL_do_handshake (server)\"");
      serverDone = r == 1;
    }
  }
  return (clientDone && serverDone) || Fail(out, "\"SSL_do_handshake\"");
}

void PrintName(FILE* out, const char* label, X509_NAME* name) {
  ZRSSLFunctions& f = ZRSSL();
  char text[288] = {};
  // The size limit cuts a long name to fit; a null name prints as ''.
  if (name) f.X509_NAME_oneline(name, text, int(sizeof text - 1));
  fprintf(out, "%s'%s'\r\n", label, text);
}

}  // namespace

void ZRPop3TlsTest::PrintSystemError(FILE* out, const char* name, unsigned long status) {
  ZRSSLFunctions& f = ZRSSL();
  // ERR_get_error removes the oldest entry it returns, so a second report would show the next one.
  // A status passed in leaves the queue untouched.
  unsigned long code = status ? status : f.ERR_get_error();
  char text[256] = {};
  if (code) f.ERR_error_string_n(code, text, sizeof text);
  if (text[0]) {
    fprintf(out, "%s - %s\r\n", name, text);
    fprintf(out, "%s - Error: 0x%08lx - Status : 0x%08lx\r\n", name, code, status);
  } else {
    fprintf(out, "%s - Unknown Error : 0x%08lx\r\n", name, code);
  }
}

int ZRPop3TlsTest::TestServer(int argc, char** argv, FILE* out) {
  Files files = CertificateFiles(argc, argv, out);
  ZRSSLContext::InitializeSSL();
  ZRSSLFunctions& f = ZRSSL();
  ZRSSLContext server(files.certificate.c_str(), files.key.c_str(), true);
  // Fail returns false, which as an exit code would be 0 and mean success; the comma operator puts
  // 1 in its place.
  if (!server.IsValid()) return Fail(out, "\"SSL_CTX_use_certificate_file\""), 1;
  ZRSSLContext client(true);
  if (!client.IsValid()) return Fail(out, "\"SSL_CTX_new\""), 1;
  Connection serverSide{f.SSL_new(server.GetContext())};
  Connection clientSide{f.SSL_new(client.GetContext())};
  if (!serverSide.ssl || !clientSide.ssl) return Fail(out, "\"SSL_new\""), 1;
  BIO* clientBio = nullptr;
  BIO* serverBio = nullptr;
  // Size 0 selects OpenSSL's default buffer size for each direction.
  if (f.BIO_new_bio_pair(&clientBio, 0, &serverBio, 0) != 1) return Fail(out, "\"BIO_new_bio_pair\""), 1;
  // Each connection owns its end of the pair from here.
  f.SSL_set_bio(clientSide.ssl, clientBio, clientBio);
  f.SSL_set_bio(serverSide.ssl, serverBio, serverBio);
  // The roles must be set before SSL_do_handshake, which fails on a connection that is neither
  // client nor server.
  f.SSL_set_connect_state(clientSide.ssl);
  f.SSL_set_accept_state(serverSide.ssl);
  if (!Handshake(clientSide.ssl, serverSide.ssl, out)) return 1;
  // get1 hands over a reference of its own, hence the X509_free below. The issuer and subject
  // names point into the certificate, so they are printed before it is freed.
  X509* certificate = f.SSL_get1_peer_certificate(clientSide.ssl);
  if (!certificate) return Fail(out, "\"SSL_get1_peer_certificate\""), 1;
  fprintf(out, "\r\n");
  PrintName(out, "Issuer:  ", f.X509_get_issuer_name(certificate));
  PrintName(out, "Subject: ", f.X509_get_subject_name(certificate));
  f.X509_free(certificate);
  fprintf(out, "\r\nTestSChannelServer: OK\n");
  return 0;
}

int ZRPop3TlsTest::TestClient(int argc, char** argv, FILE* out) {
  Files files = CertificateFiles(argc, argv, out);
  ZRSSLContext::InitializeSSL();
  ZRSSLContext client(true);
  if (!client.IsValid()) return Fail(out, "\"SSL_CTX_new\""), 1;
  // Only the certificate path is used here, not the key. Loading fails when the file cannot be
  // read or holds no certificate.
  if (ZRSSL().SSL_CTX_load_verify_locations(client.GetContext(), files.certificate.c_str(), nullptr) != 1)
    return Fail(out, "\"SSL_CTX_load_verify_locations\""), 1;
  fprintf(out, "\r\nTestSChannelClient: OK\n");
  return 0;
}
