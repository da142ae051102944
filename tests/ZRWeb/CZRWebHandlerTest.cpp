// The request handler: the request's fields, the page classes, and the
// session decisions (sign-in, the user a session belongs to, failure
// redirects, cookies).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRWebFormToken.h"
#include "ZRWebTestSupport.h"

namespace {

using zr::test::Request;
using zr::test::SessionOf;
using zr::test::WebAnswer;

TEST(CZRWebHandler, FieldsOfTheRequest) {
  // The handler is called directly and without a template, because the test looks at the parsed
  // fields afterwards and not at a page.
  zr::test::StartWebHandlers();
  ZRWebFakeContext context;
  context.pathInfo = "/zrweb/index.srf";
  context.query =
      "QVCOL3=three&QVCOL1=one&QVCOL256=ignored&qvcolx=zero&QVOFFSET=12abc&QVACTION=SHOWMAIL&DELETEMAIL.x=4&"
      "QVNAME7=INBOX%5C123.in&QVNAME8=a/b/456.in&QVFOLDER=kept&REPLYMAIL.y=1&QVACTION=SPAMMAIL";
  // The session id belongs to no session. The fields are filled from the request alone, whether or
  // not the sign-in holds.
  context.variables["HTTP_COOKIE"] = "QVUSERNAME=al%20ice; QVSESSION=0123456789abcdef; other=x";
  CZRWebHandler handler;
  handler.HandleRequest(&context, nullptr);
  const CZRWebHandler::Fields& f = handler.RequestFields();
  // The count is the highest accepted column number plus one: columns 3, 1 and 0 give 4, and 256
  // is out of range. Column 2 was never sent and stays an empty text in between.
  EXPECT_EQ(f.columnCount, 4);
  EXPECT_EQ(f.columns[0], "zero") << "a column number that is no number is 0";
  EXPECT_EQ(f.columns[1], "one");
  EXPECT_EQ(f.columns[2], "");
  EXPECT_EQ(f.columns[3], "three");
  EXPECT_EQ(f.offsetText, "12abc");
  // The number is read from the leading digits, while the text is kept as sent.
  EXPECT_EQ(f.offset, 12);
  EXPECT_EQ(f.action, "SPAMMAIL") << "buttons and QVACTION in request order";
  // The folder follows request order too: QVNAME7 gives INBOX, QVNAME8 gives a/b, and the later
  // QVFOLDER replaces both. It carries no message, so the one from QVNAME8 stays.
  EXPECT_EQ(f.folder, "kept");
  EXPECT_EQ(f.message, "456.in");
  EXPECT_EQ(f.user, "al ice");
  EXPECT_EQ(f.sessionIds, std::vector<std::string>{"0123456789abcdef"});

  std::string folder, message;
  // Backslashes become slashes, leading and doubled separators vanish, and a colon separates as
  // well. So \a\b\\123.in splits into a/b and 123.in.
  struct Split {
    const char* value;
    const char* folder;
    const char* message;
  } splits[] = {
      {"INBOX\\123.in", "INBOX", "123.in"},
      {"a/b/123.in", "a/b", "123.in"},
      {"\\a\\b\\\\123.in", "a/b", "123.in"},
      {"123.in", "", "123.in"},
      {"C:123.in", "C", "123.in"},
  };
  // Both strings are reused from row to row on purpose: the row "123.in" expects an empty folder
  // right after one that left "a/b", so SplitName must clear what it does not find.
  for (const Split& s : splits) {
    CZRWebHandler::SplitName(s.value, &folder, &message);
    EXPECT_EQ(folder, s.folder) << s.value;
    EXPECT_EQ(message, s.message) << s.value;
  }
}

TEST(CZRWebHandler, PagesAreClassedByTheirBaseName) {
  using P = CZRWebHandler::PageClass;
  // A prefix does not decide the class: admin_index.srf is public and admin_state.srf is not. The
  // sign-out pages need a session, and so does an empty name, so a request without a page name is
  // not let through as public.
  struct Case {
    const char* page;
    P cls;
  } cases[] = {
      {"index.srf", P::kPublic}, {"admin_index.srf", P::kPublic}, {"ZRWeb.srf", P::kPublic},
      {"zrweb.srf", P::kPublic}, {"loginfailure.srf", P::kPublic}, {"admin_loginfailure.srf", P::kPublic},
      {"settings_loginfailure.srf", P::kPublic}, {"settings_login.srf", P::kPublic},
      {"ZRWebChangePassword.srf", P::kPublic}, {"ZRWebDoChangePassword.srf", P::kPublic},
      {"httptunnel.srf", P::kPublic}, {"httptunneltest.srf", P::kPublic},
      {"logout.srf", P::kSession}, {"settings_logout.srf", P::kSession}, {"admin_logout.srf", P::kSession},
      {"listofmessages.srf", P::kSession}, {"message.srf", P::kSession}, {"admin_state.srf", P::kSession},
      {"admin_stopsmtp.srf", P::kSession}, {"settings.srf", P::kSession}, {"newmessage.srf", P::kSession},
      {"", P::kSession},
  };
  for (const Case& c : cases) EXPECT_EQ(CZRWebHandler::ClassOf(c.page), c.cls) << c.page;
  // Only the page's own name counts: a folder named like a public page
  // changes nothing.
  EXPECT_EQ(CZRWebHandler::ClassOf(CZRWebHandler::BaseName("/zrweb/index.srf/../listofmessages.srf")), P::kSession);
  EXPECT_EQ(CZRWebHandler::BaseName("/zrweb/index.srf/x.srf"), "x.srf");
}

TEST(CZRWebHandler, SignInSetsBothCookiesOnTheUsersFolder) {
  WebAnswer in = Request("listofmessages.srf", "<p>list</p>", "POST", "QVUSERNAME=alice&QVPASSWORD=alice-pw");
  EXPECT_EQ(in.status, "200 OK");
  EXPECT_EQ(in.body, "<p>list</p>");
  std::string id = SessionOf(in);
  // An assertion, because the rest of the test builds its cookies and tokens from this id.
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // HttpOnly keeps scripts from reading the cookies, and SameSite=Strict keeps browsers from
  // sending them with requests that come from other sites. Without Max-Age they last until the
  // browser closes.
  EXPECT_EQ(in.Cookies(), "QVUSERNAME=alice; Path=/zrweb/; HttpOnly; SameSite=Strict\n"
                          "QVSESSION=" + id + "; Path=/zrweb/; HttpOnly; SameSite=Strict\n");
  EXPECT_EQ(in.Header("Cache-Control"), "no-store");

  // The session carries the next request, and only for alice.
  std::string alice = "QVUSERNAME=alice; QVSESSION=" + id;
  EXPECT_EQ(Request("listofmessages.srf", "ok", "GET", "", alice).body, "ok");
  // The session counts only when its user and the user of the request agree, so a name in the
  // query or the cookie that differs from alice is refused. The password row shows that a sign-in
  // by query string fails even with the right password. The page's own name picks the failure
  // page, hence the administration one for admin_logout.srf.
  struct Refused {
    const char* page;
    std::string query;
    std::string cookies;
    const char* target;
  } refused[] = {
      {"listofmessages.srf", "", "", "loginfailure.srf"},
      {"listofmessages.srf", "", "QVSESSION=" + id, "loginfailure.srf"},
      {"listofmessages.srf", "", "QVUSERNAME=bob; QVSESSION=" + id, "loginfailure.srf"},
      {"listofmessages.srf", "QVUSERNAME=bob", alice, "loginfailure.srf"},
      {"admin_logout.srf", "QVUSERNAME=ADMINISTRATOR", alice, "admin_loginfailure.srf"},
      {"listofmessages.srf", "QVUSERNAME=alice&QVPASSWORD=alice-pw", "", "loginfailure.srf"},
      {"listofmessages.srf", "", "QVUSERNAME=erin; QVSESSION=" + id, "loginfailure.srf"},
  };
  // The word "secret" stands after a tag, so finding it would mean that the page went on despite
  // the refusal.
  for (const Refused& r : refused) {
    WebAnswer answer = Request(r.page, "{{SmtpAction}}secret", "GET", r.query, r.cookies);
    EXPECT_EQ(answer.status, "302 Found") << r.page << " " << r.query << " " << r.cookies;
    EXPECT_EQ(answer.Header("Location"), r.target);
    EXPECT_EQ(answer.body.find("secret"), std::string::npos);
    EXPECT_EQ(answer.Cookies(), "") << "a refusal signs no one out";
  }
  EXPECT_EQ(Request("listofmessages.srf", "ok", "GET", "", alice).body, "ok") << "her session lives on";
  // Her own session with its own token is no administrator's.
  WebAnswer stop = Request("admin_stopsmtp.srf", "{{SmtpAction}}secret", "POST",
                           "QVTOKEN=" + ZRWebFormToken::For(id), alice);
  // The token check passes here, as the answer is a redirect and not 403; what fails is the demand
  // for the administrator. It is 303 because the request was a POST.
  EXPECT_EQ(stop.status, "303 See Other");
  EXPECT_EQ(stop.Header("Location"), "admin_loginfailure.srf");
  EXPECT_EQ(stop.body.find("secret"), std::string::npos);
  // A failed sign-in by POST is sent on with 303.
  EXPECT_EQ(Request("listofmessages.srf", "", "POST", "QVUSERNAME=alice&QVPASSWORD=wrong").status, "303 See Other");

  // A read of a sign-out page (a link in a mail) shows the form that signs
  // out and ends nothing; a POST without the token is refused; the form's
  // own POST ends the session.
  for (const char* page : {"logout.srf", "settings_logout.srf"}) {
    // Even the right token does not let a read sign out.
    WebAnswer read = Request(page, "{{SignOut}}{{Logout}}", "GET", "QVTOKEN=" + ZRWebFormToken::For(id), alice);
    EXPECT_EQ(read.status, "200 OK") << page;
    EXPECT_EQ(read.Cookies(), "") << page;
    EXPECT_NE(read.body.find("<form method=\"post\" action=\"" + std::string(page) + "\""), std::string::npos);
    // The page hands out the token its form must send back, which is the one the POST after this
    // loop uses.
    EXPECT_NE(read.body.find("name=\"QVTOKEN\" value=\"" + ZRWebFormToken::For(id) + "\""), std::string::npos);
    EXPECT_EQ(Request("listofmessages.srf", "ok", "GET", "", alice).body, "ok") << page;
    EXPECT_EQ(Request(page, "{{SignOut}}{{Logout}}", "HEAD", "", alice).Cookies(), "") << page;
    EXPECT_EQ(Request(page, "{{Logout}}", "POST", "QVTOKEN=" + std::string(32, '0'), alice).status,
              "403 Forbidden") << page;
    EXPECT_EQ(Request("listofmessages.srf", "ok", "GET", "", alice).body, "ok") << page;
  }
  // This has to come after the loop, since each round there needs the session alive.
  WebAnswer out = Request("logout.srf", "{{SignOut}}{{Logout}}", "POST", "QVTOKEN=" + ZRWebFormToken::For(id), alice);
  EXPECT_EQ(out.status, "200 OK");
  EXPECT_NE(out.body.find("<h1>Logged out</h1>"), std::string::npos);
  EXPECT_NE(out.body.find("<a href=\"index.srf\">Sign in again</a>"), std::string::npos);
  // An empty value with Max-Age=0 makes the browser drop the cookie. The path must equal the one
  // it was set with, or the browser would treat it as a different cookie.
  EXPECT_NE(out.Cookies().find("QVSESSION=; Path=/zrweb/; Max-Age=0"), std::string::npos);
  // The old cookies are sent again on purpose: the session has ended on the server, so keeping a
  // copy of them does not help.
  EXPECT_EQ(Request("listofmessages.srf", "ok", "GET", "", alice).status, "302 Found");
}

TEST(CZRWebHandler, EachRequestKeepsTheSessionAndIdlenessEndsIt) {
  zr::test::StartWebHandlers();
  // The destructor puts the real clock back however the test ends, so the set time does not reach
  // later tests.
  struct ClockReset {
    ~ClockReset() { zr::sys::ClearNow(); }
  } reset;
  const int64_t t = 1900000000;
  zr::sys::SetNow(t);
  std::string cookie = "QVUSERNAME=bob; QVSESSION=" +
                       SessionOf(Request("listofmessages.srf", "", "POST", "QVUSERNAME=bob&QVPASSWORD=bob-pw"));
  zr::sys::SetNow(t + 119);
  EXPECT_EQ(Request("listofmessages.srf", "ok", "GET", "", cookie).status, "200 OK");
  // This is 238 seconds after the sign-in but only 119 after the last request. With the 120-second
  // limit counted from the sign-in, it would fail.
  zr::sys::SetNow(t + 119 + 119);
  EXPECT_EQ(Request("listofmessages.srf", "ok", "GET", "", cookie).status, "200 OK") << "the last use counts";
  // Exactly 120 idle seconds already end the session, so the limit itself is outside the allowed
  // time.
  zr::sys::SetNow(t + 119 + 119 + 120);
  EXPECT_EQ(Request("listofmessages.srf", "ok", "GET", "", cookie).status, "302 Found");
}

// No read signs anyone out: the sign-in and failure pages and a
// mailbox user's read of an administration page answer without a
// Set-Cookie, and the session lives on.
TEST(CZRWebHandler, TheAdministratorByNameAndNoReadOfAPublicPageTouchesTheCookies) {
  // The administrator's name is accepted in lower case as well, both at the sign-in and in the
  // cookie that follows.
  WebAnswer admin = Request("admin_state.srf", "{{ServiceState}}state", "POST",
                            "QVUSERNAME=administrator&QVPASSWORD=admin-pw");
  EXPECT_EQ(admin.status, "200 OK");
  EXPECT_EQ(admin.body, "state");
  std::string cookie = "QVUSERNAME=administrator; QVSESSION=" + SessionOf(admin);
  for (const char* page : {"admin_index.srf", "index.srf", "loginfailure.srf", "admin_loginfailure.srf",
                           "settings_loginfailure.srf", "ZRWeb.srf"}) {
    for (const char* method : {"GET", "HEAD"}) {
      // The RemoveCookies tag is in the page on purpose: on a read it must not send a Set-Cookie
      // either.
      WebAnswer read = Request(page, "login{{RemoveCookies}}", method, "", cookie);
      EXPECT_EQ(read.status, "200 OK") << page;
      EXPECT_EQ(read.Cookies(), "") << page << " " << method;
    }
  }
  EXPECT_EQ(Request("admin_index.srf", "login", "GET", "", cookie).Header("Cache-Control"), "")
      << "public pages may be kept";
  EXPECT_EQ(Request("admin_state.srf", "state", "GET", "", cookie).body, "state") << "the session lives on";
}

// The mail-access service's web mail on the same host name names its
// cookie "QVSESSION" too (path "/"): every such cookie is tried, in either
// order, and the valid one is the session.
TEST(CZRWebHandler, EverySessionCookieOfTheRequestIsTried) {
  std::string id = SessionOf(Request("listofmessages.srf", "", "POST", "QVUSERNAME=alice&QVPASSWORD=alice-pw"));
  // It has the form of a session id, so it is turned down by the look-up and not for its shape.
  const std::string other = "fedcba9876543210";
  for (const std::string& cookies : {"QVUSERNAME=alice; QVSESSION=" + id + "; QVSESSION=" + other,
                                     "QVSESSION=" + other + "; QVUSERNAME=alice; QVSESSION=" + id}) {
    WebAnswer answer = Request("listofmessages.srf", "{{Token}}", "GET", "", cookies);
    EXPECT_EQ(answer.status, "200 OK") << cookies;
    // The token depends on the session id, so this shows which of the two cookies was taken, not
    // just that the request passed.
    EXPECT_EQ(answer.body, ZRWebFormToken::For(id)) << "the token of the valid session";
    EXPECT_EQ(answer.Cookies(), "");
  }
  // On its own the other id is refused, so the successes above are owed to alice's.
  EXPECT_EQ(Request("listofmessages.srf", "ok", "GET", "", "QVUSERNAME=alice; QVSESSION=" + other).status,
            "302 Found");
}

}  // namespace
