// Helper: hands messages over through the SMTP session's spool operations
// in the installation of $ZR_HOME, printing each message's number in
// Received when its hand-over returned, or "FAILED <N>" when it reported
// failure. For the crash tests: it is killed at random moments and every
// number it printed must be a complete pair in Received.
//
//   zrsmtp_spool_driver <count>    count 0: until killed
// Exit code 0 when every hand-over succeeded, 1 otherwise.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZRGlobalSmtp.h"
#include "ZRProgramIdentity.h"
#include "ZRThreadSmtp.h"

extern const ZRProgramIdentity zrProgramIdentity = kZRIdentitySmtp;

namespace {

bool DriverName(const char*, char* name, size_t capacity) {
  snprintf(name, capacity, "driver.local.test");
  return true;
}

std::string BaseName(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  return name.substr(0, name.rfind('.'));
}

}  // namespace

int main(int argc, char** argv) {
  long count = argc > 1 ? atol(argv[1]) : 1;
  ZRGlobalSmtp::GetInstance()->ReadParameters("ZRSmtpServer", true, false);
  ZRThreadSmtp::SetReverseLookup(&DriverName);
  sockaddr_storage peer{};
  auto& loopback = reinterpret_cast<sockaddr_in&>(peer);
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool allOk = true;
  for (long i = 0; count == 0 || i < count; ++i) {
    ZRThreadSmtp session(-1, "driver", nullptr, false);
    session.SetAcceptSocketFrom(peer);
    if (!session.OpenMessage()) {
      printf("FAILED open\n");
      fflush(stdout);
      return 1;
    }
    session.m_Sender = "sender@driver.test";
    session.WriteReceivedFrom();
    session.WriteToRcptFile("<sender@driver.test");
    session.WriteToRcptFile(">rcpt@local.test");
    session.WriteToMsgFileVar("Subject: message %ld", i);
    session.WriteToMsgFile("");
    for (int line = 0; line < 40; ++line)
      session.WriteToMsgFileVar("%04d The quick brown fox jumps over the lazy dog, again and again.", line);
    session.WriteToMsgFile("END OF MESSAGE");
    session.m_iMessageSize = 2800;
    session.m_bMessageComplete = true;
    if (session.HandOverMessage()) {
      printf("%s\n", BaseName(session.ReceivedMessagePath()).c_str());
    } else {
      printf("FAILED %s\n", session.GetMessageNumber().c_str());
      allOk = false;
    }
    fflush(stdout);
    session.CloseMessage();
  }
  return allOk ? 0 : 1;
}
