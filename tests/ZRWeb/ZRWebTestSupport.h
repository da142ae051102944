// The request handler on a fake server context: users written before the
// web library's start-up (once per process), and one request through the
// handler and a page made of the given text.
//
// Users: alice, bob, ADMINISTRATOR, erin (disabled), pat and quinn
// (password changes). Each test that changes a row uses its own user.
#pragma once

#include <mutex>
#include <string>

#include "CZRWebHandler.h"
#include "ZRLibDyn.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "ZRWebFakeContext.h"
#include "ZRWebTemplate.h"

namespace zr::test {

inline void StartWebHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    zr::sys::MakeDirs(Home() + "/Config");
    WriteFile(Home() + "/Config/LocalPop3Users.txt",
              "alice|alice-pw|alice|0||0|0|0||\r\n"
              "bob|bob-pw|bob|0||0|0|0||\r\n"
              "ADMINISTRATOR|admin-pw||0||0|0|0||\r\n"
              "erin|erin-pw|erin|0||0|1|0||\r\n"
              "pat|pat-pw|pat|0||0|0|0||\r\n"
              "quinn|quinn-pw|quinn|0||0|0|0||\r\n");
    LibDynLoaded();
  });
}

// One request: what the fake context got back.
struct WebAnswer {
  std::string status;
  std::string headers;
  std::string body;
  std::string Header(const std::string& name) const { return ZRWebFakeContext::HeaderIn(headers, name); }
  // Every Set-Cookie line, each ending in '\n'.
  std::string Cookies() const {
    std::string out, text = headers;
    for (size_t at = text.find("Set-Cookie: "); at != std::string::npos; at = text.find("Set-Cookie: ", at + 1))
      out += text.substr(at + 12, text.find("\r\n", at) - at - 12) + "\n";
    return out;
  }
};

// A GET (query) or a urlencoded POST (body) of /zrweb/<page> with the cookie
// header given, rendered with a page whose text is the handler tag and body.
inline WebAnswer Request(const std::string& page, const std::string& body, const std::string& method = "GET",
                         const std::string& form = "", const std::string& cookies = "") {
  StartWebHandlers();
  WebAnswer answer;
  ZRWebFakeContext c;
  c.method = method;
  c.pathInfo = "/zrweb/" + page;
  c.pathTranslated = "/pages/" + page;
  if (method == "POST") {
    c.contentType = "application/x-www-form-urlencoded";
    c.body = form;
  } else {
    c.query = form;
  }
  c.variables["HTTP_HOST"] = "127.0.0.1:8080";
  if (!cookies.empty()) c.variables["HTTP_COOKIE"] = cookies;
  auto stencil = ZRWebTemplate::Parse("{{handler ZRWeb.dll/Default}}" + body, nullptr);
  auto* handler = new CZRWebHandler;
  handler->HandleRequest(&c, stencil.get());
  handler->Release();
  answer.status = c.status;
  answer.headers = c.headers;
  answer.body = c.sentBody;
  return answer;
}

// The session id a sign-in set ("" when none).
inline std::string SessionOf(const WebAnswer& answer) {
  std::string cookies = answer.Cookies();
  size_t at = cookies.find("QVSESSION=");
  if (at == std::string::npos) return "";
  return cookies.substr(at + 10, cookies.find(';', at) - at - 10);
}

}  // namespace zr::test
