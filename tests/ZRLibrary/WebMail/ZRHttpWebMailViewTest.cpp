// The one message view of both web front ends: the server's header lines
// stand outside the box the mail is drawn in, a multipart/alternative
// shows its richest part only, and each level hands the parts below it to
// the caller's walk with its depth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRHttpWebMailView.h"
#include "ZRMailItem.h"
#include "ZRMailParser.h"
#include "ZRTestSupport.h"

namespace {

// mixed { text, alternative { plain, related { html, png }, calendar }, rfc822 }
const char kNested[] =
    "From: Bob <bob@remote.test>\r\nSubject: nested\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"L0\"\r\n\r\n"
    "--L0\r\nContent-Type: text/plain\r\n\r\nlevel one text\r\n"
    "--L0\r\nContent-Type: multipart/alternative; boundary=\"L1\"\r\n\r\n"
    "--L1\r\nContent-Type: text/plain\r\n\r\nplain alternative\r\n"
    "--L1\r\nContent-Type: multipart/related; boundary=\"L2\"\r\n\r\n"
    "--L2\r\nContent-Type: text/html\r\n\r\n<p>html alternative</p>\r\n"
    "--L2\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
    "--L2--\r\n"
    "--L1\r\nContent-Type: text/calendar\r\n\r\nBEGIN:VCALENDAR\r\n"
    "--L1--\r\n"
    "--L0\r\nContent-Type: message/rfc822\r\n\r\nFrom: inner@remote.test\r\nSubject: inner\r\n\r\ninner body\r\n"
    "--L0--\r\n";

std::string View(const std::string& data, const ZRHttpWebMailView::Links* links = nullptr) {
  std::string out;
  ZRHttpWebMailSink sink = [&out](std::string_view piece) {
    out += piece;
    return true;
  };
  if (links)
    ZRHttpWebMailView::Write(sink, data, *links);
  else
    ZRHttpWebMailView::Write(sink, data, "INBOX/m");
  return out;
}

TEST(ZRHttpWebMailView, HeaderLinesStandOutsideTheMailsBox) {
  std::string html = View(kNested);
  size_t head = html.find("<div class=\"mailhead\">\r\nFrom: Bob &lt;bob@remote.test&gt;<br />\r\nSubject: nested<br />");
  size_t box = html.find(std::string("</div>\r\n<div class=\"mailbody\" style=\"") + ZRHttpWebMailView::kBoxStyle +
                         "\">");
  ASSERT_NE(head, std::string::npos) << html;
  ASSERT_NE(box, std::string::npos) << html;
  EXPECT_LT(head, box);
  // Everything of the mail, the enclosed message's header lines too, is in
  // the box, which closes at the end.
  EXPECT_GT(html.find("level one text"), box);
  EXPECT_GT(html.find("Subject: inner<br />"), box);
  EXPECT_EQ(html.rfind("</div>\r\n"), html.size() - 8);
}

TEST(ZRHttpWebMailView, AnAlternativeShowsItsRichestPartOnly) {
  std::string html = View(kNested);
  EXPECT_NE(html.find("<p>html alternative</p>"), std::string::npos) << html;
  EXPECT_NE(html.find(">logo.png</a>"), std::string::npos) << html;
  EXPECT_EQ(html.find("plain alternative"), std::string::npos) << html;
  EXPECT_EQ(html.find("VCALENDAR"), std::string::npos) << "a type the view cannot show is no choice";
  EXPECT_NE(html.find("inner body"), std::string::npos);

  // The last part the view can show wins; with none, the last part.
  struct Case {
    const char* parts;
    const char* shown;
    const char* hidden;
  } cases[] = {
      {"--A\r\nContent-Type: text/html\r\n\r\n<b>rich</b>\r\n--A\r\nContent-Type: text/plain\r\n\r\nplain last\r\n",
       "plain last", "rich"},
      {"--A\r\nContent-Type: text/plain\r\n\r\nonly plain\r\n--A\r\nContent-Type: application/x-odd; name=\"o.bin\"\r\n\r\n"
       "odd\r\n",
       "only plain", "o.bin"},
      {"--A\r\nContent-Type: image/gif; name=\"a.gif\"\r\n\r\nx\r\n--A\r\nContent-Type: image/png; name=\"b.png\"\r\n\r\ny\r\n",
       "b.png", "a.gif"},
  };
  for (const Case& c : cases) {
    std::string message = std::string("Content-Type: multipart/alternative; boundary=\"A\"\r\n\r\n") + c.parts + "--A--\r\n";
    std::string shown = View(message);
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    EXPECT_EQ(shown.find(c.hidden), std::string::npos) << shown;
  }
}

TEST(ZRHttpWebMailView, EachLevelHandsItsPartsOneLevelDown) {
  ZRMailParser parser;
  std::string data = kNested;
  parser.Parse(data.data(), data.size());
  std::vector<std::pair<std::string, int>> levels;  // (type of the part, depth)
  ZRHttpWebMailView::Links links;
  links.href = [](const std::string& name, int64_t) { return name; };
  std::string out;
  ZRHttpWebMailSink sink = [&out](std::string_view piece) {
    out += piece;
    return true;
  };
  links.descend = [&](const ZRMailItem* part, int depth) {
    levels.emplace_back(part->GetContentType(), depth);
    // Only the level below the message is written here.
    return depth < 2 ? ZRHttpWebMailView::WriteLevel(sink, parser.GetData(), part, depth, links)
                     : ZRHttpWebMailView::Walk::kDone;
  };
  EXPECT_EQ(ZRHttpWebMailView::WriteLevel(sink, parser.GetData(), parser.GetRoot(), 0, links),
            ZRHttpWebMailView::Walk::kDone);
  std::vector<std::pair<std::string, int>> expected = {
      {"text/plain", 1}, {"multipart/alternative", 1}, {"multipart/related", 2}, {"message/rfc822", 1}};
  ASSERT_EQ(levels.size(), 5u);
  EXPECT_EQ(levels[4].second, 2) << "the enclosed message, one level below its part";
  levels.resize(4);
  EXPECT_EQ(levels, expected);
  EXPECT_NE(out.find("level one text"), std::string::npos);
  EXPECT_EQ(out.find("html alternative"), std::string::npos);

  // Past the limit a level writes nothing and ends the levels above it.
  ZRHttpWebMailView::Links plain;
  plain.href = links.href;
  out.clear();
  EXPECT_EQ(ZRHttpWebMailView::WriteLevel(sink, parser.GetData(), parser.GetRoot(), ZRHttpWebMailView::kMaxDepth - 1,
                                          plain),
            ZRHttpWebMailView::Walk::kTooDeep);
  EXPECT_NE(out.find("level one text"), std::string::npos);
  EXPECT_EQ(out.find("html alternative"), std::string::npos);
  EXPECT_EQ(out.find("inner body"), std::string::npos) << "the level above ended";
  EXPECT_EQ(ZRHttpWebMailView::WriteLevel(sink, parser.GetData(), parser.GetRoot(), ZRHttpWebMailView::kMaxDepth + 1,
                                          plain),
            ZRHttpWebMailView::Walk::kTooDeep);
}

}  // namespace
