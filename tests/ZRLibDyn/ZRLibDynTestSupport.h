// The installation every test of the web library runs on: users and a few
// tables written into this test process's Config folder before the
// library's start-up reads them (once per process).
//
// Users (name|password|mailbox|RO|session id|session time|disabled):
// alice and bob (plain), Dave and hank (password changes), erin
// (disabled), frank (read-only), ADMINISTRATOR. Each test that changes a row uses its own
// user, so the tests also pass when one process runs them all.
#pragma once

#include <mutex>
#include <string>

#include "ZRLibDyn.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace zr::test {

inline std::string ConfigFile(const std::string& name) { return Home() + "/Config/" + name; }

inline void StartWebLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    zr::sys::MakeDirs(Home() + "/Config");
    WriteFile(ConfigFile("LocalPop3Users.txt"),
              "! Username|Password|Mailbox|RO|Session ID|Session Time|Disabled|Uid Validity|Limit|\r\n"
              "alice|alice-pw|alice|0||0|0|0||\r\n"
              "bob|bob-pw|bob|0||0|0|0||\r\n"
              "Dave|dave-pw|dave|0||0|0|0||\r\n"
              "erin|erin-pw|erin|0||0|1|0||\r\n"
              "frank|frank-pw|frank|1||0|0|0||\r\n"
              "hank|hank-pw|hank|0||0|0|0||\r\n"
              "ADMINISTRATOR|admin-pw||0||0|0|0||\r\n");
    WriteFile(ConfigFile("InternicRanges.txt"),
              "ripe|RIPE-1|whois.ripe.net|192.0.2.0|192.0.2.255|a@ripe.test|b@ripe.test|NL|7|DENY|1700000000|\r\n");
    WriteFile(ConfigFile("DeniedKeywords.txt"), "");
    LibDynLoaded();
  });
}

}  // namespace zr::test
