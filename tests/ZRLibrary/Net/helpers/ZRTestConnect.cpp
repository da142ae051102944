// ZRTestConnect: an outgoing client of the suite (ZRSocketConnect), for
// tests of what a connection leaves in the tables.
//
//   ZRTestConnect --port P [--host H] [--count N] [--implicit-tls]
//
// Runs as the SMTP side (its program identity; the outbound mailer's),
// reads both settings objects from $ZR_HOME, then connects N times (1 by
// default) to H (127.0.0.1) at P, reads one line and closes; prints
// "line <text>" for each. Exit code 0 when every connection read its line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRProgramIdentity.h"
#include "ZRSocketConnect.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentitySmtp;

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0, count = 1;
  bool implicitTLS = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--port") port = atoi(value), ++i;
    else if (a == "--host") host = value, ++i;
    else if (a == "--count") count = atoi(value), ++i;
    else if (a == "--implicit-tls") implicitTLS = true;
    else {
      fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (port <= 0 || count < 1) return 2;
  ZRGlobalSmtp::GetInstance()->ReadParameters("ZRSmtpServer", true, false);
  ZRGlobalPop3::GetInstance()->ReadParameters("ZRPop3Server", true, false);

  for (int i = 0; i < count; ++i) {
    ZRSocketConnect client;
    if (!client.Connect(port, host.c_str(), implicitTLS, 30, 30, ZRSocket::kRestrictNone)) return 1;
    char line[1024] = {};
    int n = client.ReadLine(line, sizeof(line));
    if (n <= 0) return 1;
    std::string text(line, strnlen(line, sizeof(line)));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    printf("line %s\n", text.c_str());
    fflush(stdout);
  }
  return 0;
}
