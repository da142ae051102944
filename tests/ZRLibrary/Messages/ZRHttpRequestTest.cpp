// The web server's request reader and decoders: the limits (414 and 431
// past 8,190 octets a line, 431 for too many headers, 400 for a bad
// Content-Length), the grammar of request and header lines (versions,
// blanks before a colon, folding), methods and targets, form values
// decoded once, the path check as a table of targets, the masks of logs,
// and the escaping of text placed into pages and links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRHttpRequest.h"

namespace {

using State = ZRHttpRequest::State;

// Feeds a whole request text line by line, as the socket reader does.
State Feed(ZRHttpRequest& r, const std::string& text, bool body = true) {
  size_t pos = 0;
  State s = r.GetState();
  while (pos < text.size() && (s == State::kRequestLine || s == State::kHeaders)) {
    size_t end = text.find('\n', pos);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    s = r.AddLine(std::string_view(text).substr(pos, next - pos), end != std::string::npos);
    pos = next;
  }
  if (body && s == State::kBody) s = r.AddBody(std::string_view(text).substr(pos, r.BodyLength()));
  return s;
}

TEST(ZRHttpRequest, ReadsARequestWithItsForm) {
  ZRHttpRequest r;
  std::string body = "QVUSERNAME=alice&QVPASSWORD=p%40ss+w%2Brd&x=%zz";
  EXPECT_EQ(Feed(r, "post /webmaillogin.html HTTP/1.1\r\nHost: h:8080\r\nCookie: QVSESSION=ab12; o=1\r\n"
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body),
            State::kDone);
  EXPECT_EQ(r.GetMethod(), ZRHttpRequest::Method::kPost);
  EXPECT_STREQ(r.MethodText(), "POST");
  EXPECT_EQ(r.Target(), "/webmaillogin.html");
  EXPECT_EQ(r.Header("host"), "h:8080");
  EXPECT_EQ(r.Cookie("QVSESSION"), "ab12");
  EXPECT_EQ(r.Form("QVUSERNAME"), "alice");
  EXPECT_EQ(r.Form("QVPASSWORD"), "p@ss w+rd");
  EXPECT_EQ(r.Form("x"), "%zz");
  EXPECT_TRUE(r.HasForm("x"));
  EXPECT_FALSE(r.HasForm("QVSESSION"));
  EXPECT_EQ(r.Cookies("QVSESSION"), std::vector<std::string>{"ab12"});

  // Two front ends on one host name: each cookie of the name, in order.
  ZRHttpRequest two;
  EXPECT_EQ(Feed(two, "GET / HTTP/1.1\r\nHost: h\r\nCookie: QVSESSION=aa11; QVUSERNAME=x; qvsession=bb22\r\n"
                      "Cookie: QVSESSION=cc33\r\n\r\n"),
            State::kDone);
  EXPECT_EQ(two.Cookies("QVSESSION"), (std::vector<std::string>{"aa11", "bb22", "cc33"}));
  EXPECT_EQ(two.Cookies("none"), std::vector<std::string>{});
}

TEST(ZRHttpRequest, LimitsAndRefusals) {
  struct Case {
    const char* what;
    std::string text;
    State state;
    int status;
  };
  std::string headers;
  for (int i = 0; i < 101; ++i) headers += "X-N: " + std::to_string(i) + "\r\n";
  const Case cases[] = {
      {"8190-octet request line", "GET /" + std::string(8185, 'a') + "\r\n\r\n", State::kDone, 0},
      {"8191-octet request line", "GET /" + std::string(8186, 'a') + "\r\n\r\n", State::kFailed, 414},
      {"8190-octet header", "GET / HTTP/1.0\r\nX: " + std::string(8187, 'b') + "\r\n\r\n", State::kDone, 0},
      {"8191-octet header", "GET / HTTP/1.0\r\nX: " + std::string(8188, 'b') + "\r\n\r\n", State::kFailed, 431},
      {"another site's 600-byte cookie", "GET / HTTP/1.1\r\nHost: h\r\nCookie: other=" + std::string(600, 'c') +
       "; QVSESSION=ab\r\n\r\n", State::kDone, 0},
      {"101 headers", "GET / HTTP/1.1\r\n" + headers + "\r\n", State::kFailed, 431},
      {"signed length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", State::kFailed, 400},
      {"text length", "POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", State::kFailed, 400},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", State::kFailed, 400},
      {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", State::kFailed, 400},
      {"same length twice", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
       State::kDone, 0},
      {"unknown method reads no body", "FOO / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\n", State::kDone, 0},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", State::kFailed, 400},
      {"unknown method without Host", "FOO / HTTP/1.1\r\n\r\n", State::kFailed, 400},
      {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", State::kFailed, 400},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", State::kDone, 0},
      {"two Hosts in HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", State::kFailed, 400},
      {"length and chunks", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       State::kFailed, 400},
      {"gzip coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", State::kFailed, 501},
      {"chunked twice", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       State::kFailed, 501},
  };
  for (const Case& c : cases) {
    ZRHttpRequest r;
    EXPECT_EQ(Feed(r, c.text), c.state) << c.what;
    if (c.state == State::kFailed) {
      EXPECT_EQ(r.Status(), c.status) << c.what;
    }
  }
  // A cut piece is a long line, whatever its size.
  ZRHttpRequest r;
  EXPECT_EQ(r.AddLine("GET /abc", false), State::kFailed);
  EXPECT_EQ(r.Status(), 414);
  ZRHttpRequest header;
  header.AddLine("GET / HTTP/1.0\r\n", true);
  EXPECT_EQ(header.AddLine("X: abc", false), State::kFailed);
  EXPECT_EQ(header.Status(), 431);
  // A 1 GiB body is announced, not read: the caller sees its length first.
  ZRHttpRequest big;
  EXPECT_EQ(Feed(big, "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1073741824\r\n\r\n", false), State::kBody);
  EXPECT_EQ(big.BodyLength(), 1073741824u);
  // A chunked body is announced too; the caller reads its chunks.
  ZRHttpRequest chunked;
  EXPECT_EQ(Feed(chunked, "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked \r\n\r\n", false), State::kBody);
  EXPECT_TRUE(chunked.Chunked());
  EXPECT_EQ(chunked.AddBody("QVUSERNAME=alice"), State::kDone);
  EXPECT_EQ(chunked.Form("QVUSERNAME"), "alice");
}

// RFC 9112 2.3, 3, 5.1, 5.2; RFC 9110 5.5: what nginx refuses, refused the
// same way (505 past HTTP/1, 400 for the rest).
TEST(ZRHttpRequest, RequestAndHeaderLineGrammar) {
  struct Case {
    const char* what;
    std::string text;
    int status;  // 0: read
  };
  const std::string host = "Host: h\r\n";
  const Case cases[] = {
      {"HTTP/2.0", "GET / HTTP/2.0\r\n" + host + "\r\n", 505},
      {"HTTP/0.9 named", "GET / HTTP/0.9\r\n" + host + "\r\n", 505},
      {"HTTP/10.1", "GET / HTTP/10.1\r\n" + host + "\r\n", 505},
      {"HTTP/1.2 wants a Host", "GET / HTTP/1.2\r\n\r\n", 400},
      {"HTTP/1.2", "GET / HTTP/1.2\r\n" + host + "\r\n", 0},
      {"lower-case name", "GET / http/1.1\r\n" + host + "\r\n", 400},
      {"version with a tail", "GET / HTTP/1.1x\r\n" + host + "\r\n", 400},
      {"version without minor", "GET / HTTP/1\r\n" + host + "\r\n", 400},
      {"another protocol", "GET / FOO/1.1\r\n" + host + "\r\n", 400},
      {"a fourth word", "GET / HTTP/1.1 x\r\n" + host + "\r\n", 400},
      {"a method alone", "GET\r\n\r\n", 400},
      {"runs of blanks", "GET  /  HTTP/1.1\r\n" + host + "\r\n", 0},
      {"blank before the colon", "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding : chunked\r\n\r\n", 400},
      {"tab before the colon", "GET / HTTP/1.1\r\n" + host + "X-A\t: 1\r\n\r\n", 400},
      {"obsolete folding", "GET / HTTP/1.1\r\n" + host + "X-A: 1\r\n 2\r\n\r\n", 400},
      {"no colon", "GET / HTTP/1.1\r\n" + host + "X-A 1\r\n\r\n", 400},
      {"empty name", "GET / HTTP/1.1\r\n" + host + ": 1\r\n\r\n", 400},
      {"control in a name", "GET / HTTP/1.1\r\n" + host + "X\x01A: 1\r\n\r\n", 400},
      {"NUL in a value", "GET / HTTP/1.1\r\n" + host + std::string("X-A: a\0b\r\n", 10) + "\r\n", 400},
      {"token characters", "GET / HTTP/1.1\r\n" + host + "X_A!#$%&'*+.^`|~: 1\r\n\r\n", 0},
  };
  for (const Case& c : cases) {
    ZRHttpRequest r;
    State s = Feed(r, c.text);
    if (c.status == 0) {
      EXPECT_EQ(s, State::kDone) << c.what;
    } else {
      EXPECT_EQ(s, State::kFailed) << c.what;
      EXPECT_EQ(r.Status(), c.status) << c.what;
    }
  }
}

TEST(ZRHttpRequest, ChunkSizes) {
  struct Case {
    const char* line;
    bool ok;
    uint64_t size;
  } cases[] = {
      {"1a\r\n", true, 26},  {"0\r\n", true, 0},          {"FFfF;name=value\r\n", true, 65535},
      {"10 \r\n", true, 16}, {"\r\n", false, 0},           {"-1\r\n", false, 0},
      {"0x10\r\n", false, 0}, {"g\r\n", false, 0},          {"10000000000\r\n", false, 0},
      {" 5\r\n", false, 0},   {"ffffffffff\r\n", true, 0xffffffffffull},
  };
  for (const Case& c : cases) {
    uint64_t size = 0;
    EXPECT_EQ(ZRHttpRequest::ChunkSize(c.line, &size), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(size, c.size) << c.line;
    }
  }
}

TEST(ZRHttpRequest, PasswordsAreMaskedForLogs) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"QVUSERNAME=alice&QVPASSWORD=p%40ss", "QVUSERNAME=alice&QVPASSWORD=****"},
      {"GET /webmaillogin.html?QVUSERNAME=a&qvpassword=secret HTTP/1.1\r\n",
       "GET /webmaillogin.html?QVUSERNAME=a&qvpassword=**** HTTP/1.1\r\n"},
      {"/x?OLDPASSWORD=a?NEWPASSWORD=b#frag", "/x?OLDPASSWORD=****?NEWPASSWORD=****#frag"},
      {"QV%50ASSWORD=hidden&x=1", "QV%50ASSWORD=****&x=1"},
      {"PASSWORD=&x=PASSWORD", "PASSWORD=&x=PASSWORD"},
      {"/INBOX/x.in?delete", "/INBOX/x.in?delete"},
      // Tokens and session ids are secrets as well.
      {"SUBJECT=x&QVTOKEN=0123abcd&qvsession=ff", "SUBJECT=x&QVTOKEN=****&qvsession=****"},
      {"GET /logout.html?QVTOKEN=ab HTTP/1.1", "GET /logout.html?QVTOKEN=**** HTTP/1.1"},
      {"x=1&csrf_token=t&y=2", "x=1&csrf_token=****&y=2"},
      // The password of a URL's user part.
      {"http://alice:pw@h:80/p?a=b", "http://alice:****@h:80/p?a=b"},
      {"http://alice@h/ ftp://:x@h2/", "http://alice@h/ ftp://:****@h2/"},
      {"http://h:8080/a@b", "http://h:8080/a@b"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRHttpMaskPasswords(c.text), c.masked) << c.text;
}

TEST(ZRHttpRequest, CredentialsOfHeadersAreMaskedForLogs) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"Cookie: QVSESSION=0123abcd; other=x=y\r\n", "Cookie: QVSESSION=****; other=****\r\n"},
      {"cookie:QVSESSION=ab\n", "cookie:QVSESSION=****\n"},
      {"Cookie: QVSESSION=; flag\r\n", "Cookie: QVSESSION=; flag\r\n"},
      {"Set-Cookie: QVSESSION=0123abcd; Path=/; HttpOnly\r\n", "Set-Cookie: QVSESSION=****; Path=/; HttpOnly\r\n"},
      {"Authorization: Basic YWxpY2U6cHc=\r\n", "Authorization: Basic ****\r\n"},
      {"Proxy-Authorization: secret\r\n", "Proxy-Authorization: ****\r\n"},
      {"Cookies: a=b\r\n", "Cookies: a=b\r\n"},
      {"X-Cookie: a=b\r\n", "X-Cookie: a=b\r\n"},
      {"HTTP/1.1 200 OK\r\nSet-Cookie: QVSESSION=ff; Path=/\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nSet-Cookie: QVSESSION=****; Path=/\r\nContent-Length: 0\r\n\r\n"},
      // Every other line as a query or a form: the request line, Referer,
      // Origin, Location, a form body.
      {"POST /changepassword.html?OLDPASSWORD=a HTTP/1.1\r\n", "POST /changepassword.html?OLDPASSWORD=**** HTTP/1.1\r\n"},
      {"Referer: http://h:81/changepassword.html?OLDPASSWORD=old&NEWPASSWORD=new&x=1\r\n",
       "Referer: http://h:81/changepassword.html?OLDPASSWORD=****&NEWPASSWORD=****&x=1\r\n"},
      {"Origin: http://u:pw@h:81\r\n", "Origin: http://u:****@h:81\r\n"},
      {"Location: /x?QVTOKEN=ab\r\n", "Location: /x?QVTOKEN=****\r\n"},
      {"QVUSERNAME=a&QVPASSWORD=b:c&QVTOKEN=d", "QVUSERNAME=a&QVPASSWORD=****&QVTOKEN=****"},
      {"Host: h:81\r\nUser-Agent: curl/7\r\n", "Host: h:81\r\nUser-Agent: curl/7\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRHttpMaskCredentials(c.text), c.masked) << c.text;
}

TEST(ZRHttpRequest, MethodsAndTargets) {
  ZRHttpRequest get;
  Feed(get, "gEt //index.html?a?b HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(get.GetMethod(), ZRHttpRequest::Method::kGet);
  EXPECT_EQ(get.Target(), "//index.html?a?b");
  ZRHttpRequest prop;
  Feed(prop, "PROPFIND /x\r\n\r\n");
  EXPECT_EQ(prop.GetMethod(), ZRHttpRequest::Method::kPropfind);
  // Unknown words (501 by the caller) and methods of HTTP and WebDAV we
  // serve nowhere (405); neither reads a body.
  for (const char* word : {"GETX", "FOO", "BREW"}) {
    ZRHttpRequest r;
    EXPECT_EQ(Feed(r, std::string(word) + " / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"), State::kDone);
    EXPECT_EQ(r.GetMethod(), ZRHttpRequest::Method::kNone) << word;
  }
  for (const char* word : {"DELETE", "put", "PATCH", "TRACE", "CONNECT", "MKCOL", "LOCK", "SEARCH"}) {
    ZRHttpRequest r;
    EXPECT_EQ(Feed(r, std::string(word) + " / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"), State::kDone);
    EXPECT_EQ(r.GetMethod(), ZRHttpRequest::Method::kNotAllowed) << word;
  }
  ZRHttpRequest options;
  Feed(options, "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(options.GetMethod(), ZRHttpRequest::Method::kOptions);
  EXPECT_EQ(options.Target(), "*");
  ZRHttpRequest head;
  Feed(head, "HEAD /index.html HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(head.GetMethod(), ZRHttpRequest::Method::kHead);
  EXPECT_STREQ(head.MethodText(), "HEAD");
  EXPECT_TRUE(head.Http11());
}

TEST(ZRHttpRequest, TargetsAndThePathCheck) {
  struct Case {
    const char* target;
    bool ok;
    const char* page;
    const char* extra1;
    const char* extra2;
  };
  const Case cases[] = {
      {"/", true, "", "", ""},
      {"//index.html", true, "index.html", "", ""},
      {"/INBOX/", true, "INBOX/", "", ""},
      {"/a\\b.html", true, "a/b.html", "", ""},
      {"/./a//b", true, "a/b", "", ""},
      {"/%252e%252e/x", true, "%2e%2e/x", "", ""},  // decoded once
      {"/INBOX/m.in?INBOX/m.in?120", true, "INBOX/m.in", "INBOX/m.in", "120"},
      {"/a%20b.html", true, "a b.html", "", ""},
      {"/..a/b..", true, "..a/b..", "", ""},
      {"/../x", false, "", "", ""},
      {"/%2e%2e/x", false, "", "", ""},
      {"/%2e%2e%2fConfig", false, "", "", ""},
      {"/a/%2E%2E\\..\\x", false, "", "", ""},
      {"/x%5c..%5cy", false, "", "", ""},
      {"/a%00.html", false, "", "", ""},
      {"/a%0d%0a.html", false, "", "", ""},
      {"/a%7f", false, "", "", ""},
      {"/m.in?../../bob/x.in", false, "", "", ""},
      {"/m.in?x?1%0a", false, "", "", ""},
  };
  for (const Case& c : cases) {
    ZRHttpTarget t;
    ASSERT_EQ(ZRHttpSplitTarget(c.target, &t), c.ok) << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(t.page, c.page) << c.target;
    EXPECT_EQ(t.extra1, c.extra1) << c.target;
    EXPECT_EQ(t.extra2, c.extra2) << c.target;
  }
}

TEST(ZRHttpRequest, EscapingAndDecoding) {
  EXPECT_EQ(ZRHttpEscapeHtml("\"><script>a&b</script>'"), "&quot;&gt;&lt;script&gt;a&amp;b&lt;/script&gt;&#39;");
  EXPECT_EQ(ZRHttpEncodeUrl("INBOX/a b\"<>?&%.in"), "INBOX/a%20b%22%3C%3E%3F%26%25.in");
  EXPECT_EQ(ZRHttpEncodeUrl("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(ZRHttpDecodePercent("a+b%2", true), "a b%2");
  EXPECT_EQ(ZRHttpDecodePercent("a+b%41%", false), "a+bA%");
  EXPECT_EQ(ZRHttpDecodePercent("", true), "");
}

}  // namespace
