// The buffered response: cookies, redirects, refused header texts, and
// the headers every answer carries.
#include <gtest/gtest.h>

#include "ZRWebFakeContext.h"
#include "ZRWebResponseBuffer.h"

namespace {

TEST(ZRWebResponseBuffer, CookiesCarryTheirScopeAndTheLastSetWins) {
  ZRWebResponseBuffer response;
  response.SetCookieScope("/zrweb/", false);
  // Deleting and then setting QVSESSION must leave one line, with the new value. Two lines for one
  // name would leave the outcome to the browser's handling of their order.
  response.DeleteCookie("QVSESSION");
  EXPECT_TRUE(response.SetCookie("QVSESSION", "0123456789abcdef"));
  response.DeleteCookie("QVUSERNAME");
  EXPECT_EQ(response.CookieLines(),
            (std::vector<std::string>{"QVSESSION=0123456789abcdef; Path=/zrweb/; HttpOnly; SameSite=Strict",
                                      "QVUSERNAME=; Path=/zrweb/; Max-Age=0; HttpOnly; SameSite=Strict"}));
  // These characters could end or split the value in the header, so SetCookie returns false
  // instead of escaping them. Callers have to encode such a value first.
  for (const char* value : {"a b", "a;b", "a,b", "a\"b", "a\\b", "a\r\nSet-Cookie: x=1"})
    EXPECT_FALSE(response.SetCookie("QVSESSION", value)) << value;
  EXPECT_FALSE(response.SetCookie("bad name", "1"));

  ZRWebResponseBuffer secure;
  secure.SetCookieScope("/zrweb/", true);
  secure.SetCookie("QVSESSION", "1");
  EXPECT_EQ(secure.CookieLines()[0], "QVSESSION=1; Path=/zrweb/; HttpOnly; SameSite=Strict; Secure");
}

TEST(ZRWebResponseBuffer, HeaderTextsWithLineBreaksAreRefused) {
  ZRWebResponseBuffer response;
  // Each refused text must leave the response as it was. The search for "evil" at the end of the
  // test confirms that no part of one was kept.
  EXPECT_FALSE(response.SetHeader("X-Test", "a\r\nSet-Cookie: evil=1"));
  EXPECT_FALSE(response.SetHeader("X-Test", "a\nb"));
  EXPECT_FALSE(response.SetHeader("X Test", "a"));
  EXPECT_FALSE(response.SetContentType("text/html\r\nX: y"));
  EXPECT_FALSE(response.Redirect("a.srf\r\nSet-Cookie: evil=1", false));
  // A refused redirect does not count as one, so the page can still be written.
  EXPECT_FALSE(response.Redirected());
  EXPECT_TRUE(response.SetHeader("X-Test", "one"));
  // Header names compare without case, so this replaces the first value instead of adding a second
  // line.
  EXPECT_TRUE(response.SetHeader("x-test", "two"));
  EXPECT_EQ(response.Header("X-Test"), "two");
  EXPECT_EQ(response.HeaderText().find("evil"), std::string::npos);
}

TEST(ZRWebResponseBuffer, ARedirectEndsThePage) {
  ZRWebResponseBuffer response;
  // This text must vanish: a redirect throws away what was written and puts a short page with a
  // link to the target in its place.
  response.Write("<p>before</p>");
  EXPECT_TRUE(response.Redirect("first.srf", false));
  // The later redirect wins, for the target as well as the status: true asks for 303, which makes
  // the browser fetch the target with GET after a POST.
  EXPECT_TRUE(response.Redirect("listofmessages.srf?QVFOLDER=a%26b", true));
  // Once redirected, the response takes no more text, and Write reports it by returning false.
  EXPECT_FALSE(response.Write("after"));
  EXPECT_EQ(response.Status(), 303);
  EXPECT_EQ(response.Header("Location"), "listofmessages.srf?QVFOLDER=a%26b");
  EXPECT_EQ(response.Body().find("before"), std::string::npos);
  EXPECT_NE(response.Body().find("href=\"listofmessages.srf?QVFOLDER=a%26b\""), std::string::npos);

  ZRWebFakeContext context;
  ASSERT_TRUE(response.Send(&context));
  EXPECT_EQ(context.status, "303 See Other");
  // The first and last match fall at the same place, so the target of the first redirect was
  // replaced, not sent along with the second.
  EXPECT_EQ(context.headers.find("Location: "), context.headers.rfind("Location: ")) << "one Location";
}

TEST(ZRWebResponseBuffer, EveryAnswerCarriesTheStandardHeaders) {
  // A null type leaves SetContentType uncalled and shows the default. A text type without a
  // charset gets utf-8, one that names its charset keeps it, and a binary type gets none.
  struct Case {
    const char* type;
    const char* sent;
  } cases[] = {
      {nullptr, "text/html; charset=utf-8"},
      {"text/plain", "text/plain; charset=utf-8"},
      {"text/plain; charset=iso-8859-1", "text/plain; charset=iso-8859-1"},
      {"application/octet-stream", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    ZRWebResponseBuffer response;
    if (c.type) response.SetContentType(c.type);
    response.Write("body");
    ZRWebFakeContext context;
    ASSERT_TRUE(response.Send(&context));
    EXPECT_EQ(context.status, "200 OK");
    EXPECT_EQ(context.Header("Content-Type"), c.sent);
    EXPECT_EQ(context.Header("Content-Length"), "4");
    EXPECT_EQ(context.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(context.Header("X-Frame-Options"), "SAMEORIGIN");
    EXPECT_EQ(context.Header("Referrer-Policy"), "same-origin");
    EXPECT_EQ(context.sentBody, "body");
  }
}

}  // namespace
