// A scripted POP3, IMAP4 or SMTP server (protocol_fake.py) for the tests of
// the load tests and the send conversation: started on 127.0.0.1 at a port
// the kernel picks; what clients sent is read back from its folder.
#pragma once

#include <csignal>
#include <string>
#include <unistd.h>
#include <vector>

#include "ZRTestSupport.h"

namespace zr::test {

class ProtocolFake {
 public:
  // mode: "pop3", "imap" or "smtp"; extra: "--implicit", "--cert" ... .
  explicit ProtocolFake(const std::string& mode, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(ZR_SOURCE_DIR) + "/tests/ZRMail/Gui/protocol_fake.py",
                                     folder, mode};
    argv.insert(argv.end(), extra.begin(), extra.end());
    m_Pid = Spawn(argv);
    for (int i = 0; i < 400 && ReadFile(folder + "/port").empty(); ++i) usleep(25000);
    std::string text = ReadFile(folder + "/port");
    port = text.empty() ? 0 : std::stoi(text);
  }
  ~ProtocolFake() {
    if (m_Pid > 0) {
      kill(m_Pid, SIGTERM);
      WaitChild(m_Pid, 10000);
    }
  }
  ProtocolFake(const ProtocolFake&) = delete;
  ProtocolFake& operator=(const ProtocolFake&) = delete;

  // The replies by verb, as JSON ({"PASS": ["-ERR no"], "RCPT#3": ["550 no"]}).
  void Script(const std::string& json) { WriteFile(folder + "/script.json", json); }
  // "<connection> <line>" for every line received, in arrival order.
  std::string Lines() { return ReadFile(folder + "/lines.log"); }
  std::string Message(int connection) { return ReadFile(folder + "/message-" + std::to_string(connection) + ".txt"); }

  std::string folder = MakeTempDir("fake");
  int port = 0;

 private:
  pid_t m_Pid = -1;
};

}  // namespace zr::test
