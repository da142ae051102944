// ZRPop3TlsTest: the console's TLS self-tests ("-testschannelserver",
// "-testschannelclient"), OpenSSL's counterparts of the two provider
// checks the switches are named after.
//
//   Server  builds a server context from the POP3S certificate and key
//           ("CA - Cert Auth POP3S Cert/Key"), or from word 2 (a
//           certificate file) and word 3 (its key; word 2 again when
//           absent), and a client context, runs a handshake between the
//           two in memory (a BIO pair: no socket, no port), prints the
//           issuer and subject of the certificate the client received, then
//           "\r\nTestSChannelServer: OK\n".
//   Client  builds a client context that trusts that certificate as its
//           root, then "\r\nTestSChannelClient: OK\n". No handshake.
//
// A step that fails prints "\"<step>\" - <OpenSSL's text>\r\n" and
// "\"<step>\" - Error: 0x%08x - Status : 0x%08x\r\n" (or "\"<step>\" -
// Unknown Error : 0x%08x\r\n" when OpenSSL queued no text) on stderr and
// ends the test; what succeeds goes to out. Each returns the exit code (0 OK, 1 failed). Settings must have
// been read. One thread.
#pragma once

#include <cstdio>

class ZRPop3TlsTest {
 public:
  static int TestServer(int argc, char** argv, FILE* out);
  static int TestClient(int argc, char** argv, FILE* out);
  // The console's report of a failed call (PrintSystemError).
  static void PrintSystemError(FILE* out, const char* name, unsigned long status);
};
