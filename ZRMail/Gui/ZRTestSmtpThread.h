// ZRTestSmtpThread: the SMTP load-test thread (see ZRTestThreadBase.h):
// greeting, HELO with the configured host, STARTTLS when asked, MAIL FROM
// (the destination's "Mail From Equivalence" address, else the destination
// itself), RCPT TO the destination, then, unless simulating, DATA, a short
// test message, its end and the reply to it; QUIT. A reply that does not
// begin with "2" or "3" fails the client and becomes the last error.
// Default port 25; 11 progress steps per client (the upgrade adds one,
// simulation takes four away). No credentials go over these connections:
// their TLS stays opportunistic, as between mail servers.
#pragma once

#include "ZRTestThreadBase.h"

class ZRTestSmtpThread : public ZRTestThreadBase {
 public:
  static constexpr int kStepsPerClient = 11;
  explicit ZRTestSmtpThread(ZRThreadManager* manager = nullptr);

  // The test message to the destination, each line ending in CR LF.
  static std::string MessageText(const std::string& destination);

 protected:
  void RunDialogue() override;
  int JudgeLine(const char* tag, const std::string& line) override;
};
