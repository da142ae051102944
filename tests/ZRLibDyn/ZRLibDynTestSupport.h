// The installation every test of the web library runs on: users and a few
// tables written into this test process's Config folder before the
// library's start-up reads them (once per process).
//
// Users (name|password|mailbox|RO|session id|session time|disabled):
// alice and bob (plain), Dave and hank (password changes), erin
// (disabled), frank (read-only), ADMINISTRATOR, and for the mail pages
// carol (mailbox "carolbox", three SMTP addresses), gina (mailbox "ginabox")
// and ivan (read-only mailbox "ivanbox"). Each test that changes a row uses
// its own user, so the tests also pass when one process runs them all.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "ZRLibDyn.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "ZRWebResponse.h"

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
              "ADMINISTRATOR|admin-pw||0||0|0|0||\r\n"
              "carol|carol-pw|carolbox|0||0|0|0||\r\n"
              "gina|gina-pw|ginabox|0||0|0|0||\r\n"
              "ivan|ivan-pw|ivanbox|1||0|0|0||\r\n");
    WriteFile(ConfigFile("LocalUsers.txt"),
              "carol@example.test|carolbox|||0||\r\n"
              "carol.two@example.test|CAROLBOX|||0||\r\n"
              "c3@other.test|carolbox|||0||\r\n"
              "gina@example.test|ginabox|||0||\r\n");
    WriteFile(ConfigFile("InternicRanges.txt"),
              "ripe|RIPE-1|whois.ripe.net|192.0.2.0|192.0.2.255|a@ripe.test|b@ripe.test|NL|7|DENY|1700000000|\r\n");
    WriteFile(ConfigFile("DeniedKeywords.txt"), "");
    LibDynLoaded();
  });
}

// A response that keeps what a page writes.
class StringResponse final : public ZRWebResponse {
 public:
  std::string body, contentType = "text/html";
  std::map<std::string, std::string> headers;
  int status = 200;
  bool Write(const char* data, size_t size) override {
    body.append(data, size);
    return true;
  }
  using ZRWebResponse::Write;
  void ClearContent() override { body.clear(); }
  void ClearHeaders() override { headers.clear(); }
  bool SetContentType(const char* type) override {
    contentType = type;
    return true;
  }
  bool SetHeader(const char* name, const char* value) override {
    headers[name] = value;
    return true;
  }
  void SetStatus(int code) override { status = code; }
  const char* FormToken() const override { return token.c_str(); }
  std::string token;
};

}  // namespace zr::test
