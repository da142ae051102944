// The page templates: marker order and replacement (the first inline
// marker of a line wins, every occurrence of it is replaced), escaping of
// every value unless handed in as safe HTML, whole-line markers, the whois
// answer after its line, CR LF read as LF; and the content types.
#include <gtest/gtest.h>

#include <string>

#include "ZRHttpTemplate.h"
#include "ZRThreadHttp.h"

namespace {

// Renders text into a string. The sink refers to sent, so sent is declared before out and outlives
// it.
std::string Render(const std::string& text, const ZRHttpPage& page) {
  std::string sent;
  ZRHttpOutput out([&sent](std::string_view bytes) {
    sent.append(bytes);
    return true;
  });
  EXPECT_TRUE(ZRHttpTemplate::Render(text, page, out));
  return sent;
}

TEST(ZRHttpTemplate, Markers) {
  ZRHttpPage page;
  page.SetText("[[Server]]", "whois.example");
  page.SetText("[[IPAddress]]", "192.0.2.1");
  page.SetText("[[Subject]]", "\"><script>alert(1)</script>");
  page.SetHtml("[[Folder]]", "<b>INBOX</b>");
  // The writer stands in for the whole line, so "before " and " after" in the case below vanish
  // along with the marker.
  page.SetLine("<message/>", [](ZRHttpOutput& out) { return out.Html("<p>rendered</p>\n"); });
  struct Case {
    const char* line;
    const char* sent;
  };
  // In the first row [[Server]] stands first in the line and was set first, yet [[IPAddress]] is
  // the one replaced. The order that counts is therefore neither that of the line nor that of the
  // Set calls.
  const Case cases[] = {
      {"[[Server]] [[IPAddress]]\n", "[[Server]] 192.0.2.1\n"},
      {"a [[ipaddress]] b [[IPADDRESS]]\n", "a 192.0.2.1 b 192.0.2.1\n"},
      {"<input value=\"[[Subject]]\">\n", "<input value=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">\n"},
      {"before <MESSAGE/> after\n", "<p>rendered</p>\n"},
      {"<messageslist/>\n", ""},  // no writer: nothing
      {"[[Version]]\n", "4.9.07.020\n"},
      {"[[From]] [[NewPassword]]\n", " [[NewPassword]]\n"},  // no value: empty
      {"<h1>[[Folder]]</h1>\r\n", "<h1><b>INBOX</b></h1>\n"},
      {"plain [[Unknown]]", "plain [[Unknown]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.line, page), c.sent) << c.line;
  // The marker is cut from its line and the escaped answer follows that line, so "<pre>" ends up
  // on a line of its own.
  EXPECT_EQ(Render("<pre>[[WhoIsResult]]\n</pre>\n", [] {
              ZRHttpPage p;
              p.SetText("[[WhoIsResult]]", "<b>bold</b>\n");
              return p;
            }()),
            "<pre>\n&lt;b&gt;bold&lt;/b&gt;\n</pre>\n");
}

// A failure has to stick. "a" is merely buffered and succeeds, and Flush makes the one sink call,
// which fails. The later block, one byte over kFlush, must then fail without a second call, which
// the count of 1 proves.
TEST(ZRHttpTemplate, OutputStopsAtAFailedSink) {
  int calls = 0;
  ZRHttpOutput out([&calls](std::string_view) {
    ++calls;
    return false;
  });
  EXPECT_TRUE(out.Html("a"));
  EXPECT_FALSE(out.Flush());
  EXPECT_FALSE(out.Html(std::string(ZRHttpOutput::kFlush + 1, 'x')));
  EXPECT_EQ(calls, 1);
  ZRHttpPage page;
  EXPECT_FALSE(ZRHttpTemplate::Render("line\n", page, out));
}

TEST(ZRHttpTemplate, ContentTypes) {
  struct Case {
    const char* name;
    const char* type;
  };
  // The last extension decides, whatever its case. Types not known to the table, .svg among them,
  // come out as octet-stream.
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"}, {"a/B.HTM", "text/html; charset=utf-8"},
      {"x.jpg", "image/jpeg"},                    {"i.p.new.gif", "image/gif"},
      {"app.js", "application/javascript"},       {"favicon.ico", "image/x-icon"},
      {"OvaStats.xsl", "text/xml; charset=utf-8"}, {"INBOX/m.in_s", "text/plain"},
      {"run.exe", "application/octet-stream"},    {"noext", "application/octet-stream"},
      {"evil.svg", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRThreadHttp::ContentType(c.name), c.type) << c.name;
  EXPECT_EQ(ZRThreadHttp::HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // 1797235200 is 20801 days and 8 hours after the epoch, which gives the 08:00:00.
  EXPECT_EQ(ZRThreadHttp::HttpDate(1797235200), "Mon, 14 Dec 2026 08:00:00 GMT");
}

}  // namespace
