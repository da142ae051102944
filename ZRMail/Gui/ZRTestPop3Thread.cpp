// The POP3 load-test dialogue (see ZRTestPop3Thread.h).
#include "ZRTestPop3Thread.h"

// Runs a short POP3 session for a load test, with the TLS upgrade, when asked, before USER and
// PASS so that the password follows it.
ZRTestPop3Thread::ZRTestPop3Thread(ZRThreadManager* manager) : ZRTestThreadBase(manager, 110) {}

void ZRTestPop3Thread::RunDialogue() {
  OpenClients();
  if (m_bTLS) UpgradeClients("[STLS]", "STLS");
  RunStep("[USER]", "USER " + m_UserName, true);
  RunStep("[PASS]", "PASS " + m_Password, true);
  RunStep("[STAT]", "STAT", true);
  Pause();
  RunStep("[QUIT]", "QUIT", true);
  CloseClients();
}

int ZRTestPop3Thread::JudgeLine(const char*, const std::string& line) {
  // Only a leading '-' refuses, so "-ERR" fails and "+OK" passes.
  if (!line.empty() && line[0] == '-') {
    SetLastError(line);
    return -1;
  }
  return int(line.size());
}
