// The handler skeleton: cross-site POSTs refused, cookie scope, the page
// rendered unless the handler redirected or failed.
#include <gtest/gtest.h>

#include "ZRWebFakeContext.h"
#include "ZRWebRequestHandlerBase.h"
#include "ZRWebTemplate.h"

namespace {

// A handler whose outcome each test sets beforehand through status and redirect. The validated
// counter tells whether the skeleton got as far as calling it, and RenderTag leaves a visible mark
// for each tag in the body.
class TestHandler final : public ZRWebRequestHandlerBase {
 public:
  int status = 0;
  bool redirect = false;
  int validated = 0;
  bool RenderTag(std::string_view name, ZRWebResponse* response) override {
    response->Write("<" + std::string(name) + ">");
    return true;
  }

 protected:
  int ValidateAndExchange() override {
    ++validated;
    // The redirect does not change the returned status, which stays 0 in the redirect cases. The
    // skeleton therefore has to ask the response whether the page is still wanted. The second
    // argument picks 303 for a POST and 302 otherwise.
    if (redirect) Response().Redirect("loginfailure.srf", Request().IsPost());
    return status;
  }
};

TEST(ZRWebRequestHandlerBase, SameHostComparesTheAuthorityOnly) {
  // The separate port is used only when the host text has none: "[::1]:8080" matches although the
  // port says 9. A URL without a port stands for its scheme's default, so http matches 80 and
  // https matches 443 but not 8443. Host names compare without regard to case, and an empty host
  // matches nothing here.
  struct Case {
    const char* url;
    const char* host;
    const char* port;
    bool same;
  } cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", "", true},
      {"https://Mail.Example:443/zrweb/index.srf?x", "mail.example:443", "", true},
      {"http://127.0.0.1:8080.evil.test/", "127.0.0.1:8080", "", false},
      {"http://evil.test", "127.0.0.1:8080", "", false},
      {"http://127.0.0.1", "127.0.0.1:8080", "", false},
      {"null", "127.0.0.1:8080", "", false},
      {"//127.0.0.1:8080/", "127.0.0.1:8080", "", false},
      {"http://127.0.0.1:8080", "", "8080", false},
      // nginx passes the host without its port, and the port apart.
      {"http://127.0.0.1:8080/x", "127.0.0.1", "8080", true},
      {"http://127.0.0.1:8081/x", "127.0.0.1", "8080", false},
      {"http://mail.example/x", "mail.example", "80", true},
      {"https://mail.example", "mail.example", "443", true},
      {"https://mail.example", "mail.example", "8443", false},
      {"http://evil.test:8080", "127.0.0.1", "8080", false},
      {"http://[::1]:8080/", "[::1]", "8080", true},
      {"http://[::1]:8080/", "[::1]:8080", "9", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRWebRequestHandlerBase::SameHost(c.url, c.host, c.port), c.same) << c.url;
}

TEST(ZRWebRequestHandlerBase, ForeignPostsAreRefusedBeforeTheHandlerRuns) {
  // Origin decides when it is present, and Referer is looked at only without it: the fourth row
  // passes with a foreign Referer because its Origin is the host's own. A POST with neither header
  // is let through, and a GET is not checked.
  struct Case {
    const char* method;
    const char* origin;
    const char* referer;
    const char* status;
  } cases[] = {
      {"POST", "http://evil.test", nullptr, "403 Forbidden"},
      {"POST", "null", nullptr, "403 Forbidden"},
      {"POST", nullptr, "http://evil.test/page", "403 Forbidden"},
      {"POST", "http://127.0.0.1:8080", "http://evil.test/", "200 OK"},
      {"POST", nullptr, "http://127.0.0.1:8080/zrweb/index.srf", "200 OK"},
      {"POST", nullptr, nullptr, "200 OK"},
      {"GET", "http://evil.test", nullptr, "200 OK"},
  };
  auto page = ZRWebTemplate::Parse("{{handler ZRWeb/Default}}a{{T}}b", nullptr);
  for (const Case& c : cases) {
    ZRWebFakeContext context;
    context.method = c.method;
    context.variables["HTTP_HOST"] = "127.0.0.1:8080";
    if (c.origin) context.variables["HTTP_ORIGIN"] = c.origin;
    if (c.referer) context.variables["HTTP_REFERER"] = c.referer;
    TestHandler handler;
    handler.HandleRequest(&context, page.get());
    EXPECT_EQ(context.status, c.status) << c.method << " " << (c.origin ? c.origin : "") << (c.referer ? c.referer : "");
    // A refused POST must not reach ValidateAndExchange, where a real handler would already act on
    // the form. The next check makes sure the refusal is sent once, with no page after it.
    EXPECT_EQ(handler.validated, context.status == "403 Forbidden" ? 0 : 1);
    EXPECT_EQ(context.sends, 1);
  }
}

TEST(ZRWebRequestHandlerBase, RendersUnlessRedirectedOrFailed) {
  auto page = ZRWebTemplate::Parse("{{handler ZRWeb/Default}}a{{T}}b", nullptr);
  struct Case {
    int status;
    bool redirect;
    const char* method;
    const char* sent;
    bool rendered;
  } cases[] = {
      {0, false, "GET", "200 OK", true},
      {0, true, "GET", "302 Found", false},
      {0, true, "POST", "303 See Other", false},
      {500, false, "GET", "500 Internal Server Error", false},
  };
  for (const Case& c : cases) {
    ZRWebFakeContext context;
    context.method = c.method;
    // The folder of this path becomes the cookie's scope, /zrweb/sub/, and HTTPS set to "on" adds
    // Secure.
    context.pathInfo = "/zrweb/sub/page.srf";
    context.variables["HTTPS"] = "on";
    TestHandler handler;
    handler.status = c.status;
    handler.redirect = c.redirect;
    // The cookie is set before the handler has seen the context, so its scope is not known yet.
    // The expected line shows that the scope is applied later and that HandleRequest keeps what
    // the response already holds.
    handler.Response().SetCookie("probe", "1");
    handler.HandleRequest(&context, page.get());
    EXPECT_EQ(context.status, c.sent);
    // Only the page text is ruled out for redirects and failures; they may send a body of their
    // own.
    EXPECT_EQ(context.sentBody == "a<T>b", c.rendered) << context.sentBody;
    // This takes in the two redirect rows, so a cookie set by a handler must go out with a
    // redirect too.
    if (c.status == 0) {
      EXPECT_EQ(context.Header("Set-Cookie"), "probe=1; Path=/zrweb/sub/; HttpOnly; SameSite=Strict; Secure");
    }
  }
}

}  // namespace
