// ZRTestPop3Thread: the POP3 load-test thread (see ZRTestThreadBase.h):
// greeting, STLS when asked, USER, PASS, STAT, QUIT. A reply that begins
// with "-" fails the client and becomes the last error. Default port 110;
// 7 progress steps per client, one more with the TLS upgrade.
#pragma once

#include "ZRTestThreadBase.h"

class ZRTestPop3Thread : public ZRTestThreadBase {
 public:
  static constexpr int kStepsPerClient = 7;
  explicit ZRTestPop3Thread(ZRThreadManager* manager = nullptr);

 protected:
  void RunDialogue() override;
  int JudgeLine(const char* tag, const std::string& line) override;
  bool CredentialsFollow() const override { return true; }
};
