// Both services of the test process's own installation, installed through
// the local service manager and started for one test (the desktop programs'
// tests against the real services), and what such tests ask of them:
// free loopback ports, the build's programs, Python clients run until they
// succeed. The services share the process's ZR_HOME and ZR_SYSROOT, so the
// programs' objects in the test see their settings, tables and counters.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ZRIni.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace zr::test {

inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  close(fd);
  return ntohs(address.sin_port);
}

inline std::string Program(const char* name) { return std::string(ZR_BUILD_DIR) + "/bin/" + name; }

// Runs a Python snippet until it exits with 0 or the time is up.
inline bool PythonSucceeds(const std::string& script, int seconds) {
  int64_t deadline = zr::sys::MonotonicMs() + seconds * 1000;
  do {
    if (Run({"/usr/bin/python3", "-c", script}, {}, 15000) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  } while (zr::sys::MonotonicMs() < deadline);
  return false;
}

// Both services installed and started in this process's installation, and
// stopped again at the end: SMTP and POP3 on free loopback ports, IMAP,
// HTTP and news off and no block-list look-ups, unless the keys given
// (settings file "ZRSmtpServer" or "ZRPop3Server", key, value; written
// after these) say otherwise. Before the start, `prepare` runs (adding
// mailboxes through the programs' own command lines, for one).
struct Services {
  struct Key {
    const char* settings;
    const char* key;
    std::string value;
  };
  int smtpPort = FreePort();
  int newSmtpPort = FreePort();
  int pop3Port = FreePort();
  explicit Services(const std::vector<Key>& more = {}, const std::function<void()>& prepare = nullptr) {
    setenv("ZR_SERVICE_BACKEND", "local", 1);
    std::string config = Home() + "/Config";
    Run({"/bin/mkdir", "-p", config});
    // The settings files get their bytes back at the end: later tests of
    // this process read the services' ports from them.
    for (const char* settings : {"ZRSmtpServer", "ZRPop3Server"}) {
      std::string path = config + "/" + settings + ".ini";
      kept.emplace_back(path, access(path.c_str(), F_OK) == 0 ? std::optional(ReadFile(path)) : std::nullopt);
    }
    std::vector<Key> keys = {{"ZRSmtpServer", "port", std::to_string(smtpPort)},
                             {"ZRSmtpServer", "Smtp Service IP", "127.0.0.1"},
                             {"ZRSmtpServer", "Sleep On DNS Black List", "0"},
                             {"ZRSmtpServer", "Check Email DnsBL", "0"},
                             {"ZRSmtpServer", "Pop3 Retrieve Enable", "0"},
                             {"ZRPop3Server", "Pop3 port", std::to_string(pop3Port)},
                             {"ZRPop3Server", "Pop3 Service IP", "127.0.0.1"},
                             {"ZRPop3Server", "Http Enable", "0"},
                             {"ZRPop3Server", "Imap Enable", "0"},
                             {"ZRPop3Server", "News Enable", "0"},
                             {"ZRPop3Server", "Pop3 Enable DNS BL Threading", "0"}};
    keys.insert(keys.end(), more.begin(), more.end());
    for (const Key& k : keys)
      EXPECT_TRUE(zr::sys::IniPutString(k.settings, k.key, k.value.c_str(), config + "/" + k.settings + ".ini"));
    if (prepare) prepare();
    for (const char* name : {"ZRSmtp", "ZRPop3"}) {
      EXPECT_EQ(Run({Program(name), "-installonly"}, {}, 60000), 0) << name;
      EXPECT_EQ(Run({Program(name), "-start"}, {}, 60000), 0) << name;
    }
  }
  // Stopped; their records go with the test's private folder.
  ~Services() {
    for (const char* name : {"ZRPop3", "ZRSmtp"}) Run({Program(name), "-stop"}, {}, 60000);
    for (const auto& [path, bytes] : kept) {
      if (bytes) {
        WriteFile(path, *bytes);
      } else {
        unlink(path.c_str());
      }
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> kept;
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;
};

}  // namespace zr::test
