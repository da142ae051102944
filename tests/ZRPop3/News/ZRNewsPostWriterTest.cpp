// The posted-article writer (header completion, size, bare LF) and the
// forwarding form of a stored article.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ZRNewsPostWriter.h"
#include "ZRNewsTransfer.h"

namespace {

// Feeds articles to the posting writer over a temporary file, then compares the text it wrote with
// what it noted about the header, and checks the helpers that relay, inject, date and forward
// articles. Post hands over whole lines and collects the outcome here before it closes the file,
// so a test can look at it after the writer is gone. The bounds test drives the writer itself,
// because it has to cut lines into pieces.
struct Written {
  std::string file;
  ZRNewsPostWriter::Header header;
  bool ended = false;
  bool oversize = false;
};

// Feeds lines (each a complete piece) to a writer over a temporary file.
Written Post(const std::vector<std::string>& lines, uint64_t limit = 1 << 20) {
  FILE* file = tmpfile();
  // The callback supplies the fields to add and sees what was noted so far. The line it returns
  // shows this in the file: "s-" means a Subject and no Message-ID, "-m" the reverse.
  ZRNewsPostWriter writer(file, limit, 259, [](const ZRNewsPostWriter::Header& h) {
    return std::string("X-Added: ") + (h.subject ? "s" : "-") + (h.messageId ? "m" : "-") + "\r\n";
  });
  for (const std::string& line : lines) writer.Feed(line, true);
  Written w;
  w.header = writer.GetHeader();
  w.ended = writer.Ended();
  w.oversize = writer.Oversize();
  // C requires a reposition or flush between writing and reading one stream; this also goes back
  // to the start. It must come before fclose, which deletes a tmpfile.
  rewind(file);
  char block[4096];
  size_t n = 0;
  while ((n = fread(block, 1, sizeof block, file)) > 0) w.file.append(block, n);
  fclose(file);
  return w;
}

TEST(ZRNewsPostWriter, NotesTheFieldsAnArticleNeedsAndBadBytes) {
  Written w = Post({"from: a@b\r\n", "Date: today\r\n", "Path: x!y\r\n", "Message-ID:  <m@x> \r\n",
                    "Message-ID: <second@x>\r\n", "\r\n", "body \0 and \r in the body\r\n", ".\r\n"});
  EXPECT_TRUE(w.header.from && w.header.date && w.header.path && w.header.messageId);
  EXPECT_FALSE(w.header.newsgroupsSeen);
  // The blanks around the value are cut off, and the later Message-ID field does not replace the
  // first.
  EXPECT_EQ(w.header.messageIdValue, "<m@x>");  // the first one
  EXPECT_FALSE(w.header.badByte);               // the body may hold anything
  // An array with its size keeps the NUL inside the text, where a plain char pointer would end the
  // string there; the - 1 drops the terminator.
  static constexpr char kNul[] = "Subject: a\0b\r\n";
  for (const std::string& bad : {std::string(kNul, sizeof kNul - 1), std::string("Subject: a\rb\r\n")}) {
    Written b = Post({bad, "\r\n", ".\r\n"});
    EXPECT_TRUE(b.header.badByte) << bad;
  }
}

TEST(ZRNewsPostWriter, NotesWhatMakesAnArticleRefused) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    bool subject, nul, badField;
  };
  // A Subject counts only if it has text, be it on a continuation line. A NUL is noted in the body
  // too, while the field checks end at the empty line, so NoColon is bad in the header and plain
  // text after it.
  const Case cases[] = {
      {"a whole article", {"Subject: s\r\n", "X-A:v\r\n", "\r\n", "line\r\n"}, true, false, false},
      {"no Subject", {"From: a@b\r\n", "\r\n"}, false, false, false},
      {"a blank Subject", {"Subject: \t \r\n", "\r\n"}, false, false, false},
      {"a Subject folded onto its next line", {"Subject:\r\n", "  folded\r\n", "\r\n"}, true, false, false},
      {"a NUL in the body", {"Subject: s\r\n", "\r\n", "a\0b\r\n"s}, true, true, false},
      {"a line without a colon", {"Subject: s\r\n", "NoColon\r\n", "\r\n"}, true, false, true},
      {"a blank in the field name", {"Subject: s\r\n", "X Y: v\r\n", "\r\n"}, true, false, true},
      {"a colon first", {": v\r\n", "Subject: s\r\n", "\r\n"}, true, false, true},
      {"no colon in the body is text", {"Subject: s\r\n", "\r\n", "NoColon\r\n"}, true, false, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = c.lines;
    // The cases leave out the closing dot; without it the article would not end.
    lines.push_back(".\r\n");
    Written w = Post(lines);
    EXPECT_EQ(w.header.subject, c.subject) << c.what;
    EXPECT_EQ(w.header.nul, c.nul) << c.what;
    EXPECT_EQ(w.header.badField, c.badField) << c.what;
  }
}

TEST(ZRNewsRelay, TheServersNameGoesInFrontOfTheFedPath) {
  // The field is found whatever its case and written back as Path, with the blanks before its
  // value dropped. The name goes before the first value only; the folded line and the second Path
  // field stay as they were.
  EXPECT_EQ(zrnews::RelayedHeader("From: a@b\r\nPATH:  up.test!x\r\n\tnot-for-mail\r\nPath: second\r\n", "me.test"),
            "From: a@b\r\nPath: me.test!up.test!x\r\n\tnot-for-mail\r\nPath: second\r\n");
  // Without a Path one is made as the first line, ending in not-for-mail, and the same holds for
  // an empty header.
  EXPECT_EQ(zrnews::RelayedHeader("Subject: s\r\n", "me.test"), "Path: me.test!not-for-mail\r\nSubject: s\r\n");
  EXPECT_EQ(zrnews::RelayedHeader("", "me.test"), "Path: me.test!not-for-mail\r\n");
}

TEST(ZRNewsPostWriter, TakesThePostersPathOutForTheServersOwn) {
  Written w = Post({"Path: client.test!\r\n", " not-for-mail\r\n", "Date:  Mon, 1 Jan 2024 00:00:00 +0000 \r\n",
                    "Subject: s\r\n", "path: second!x\r\n", "\r\n", "Path: in the body\r\n", ".\r\n"});
  // Both Path fields go, the first together with its folded line, but the body line that looks
  // like one stays. The Date line keeps its extra blanks in the file; only the noted dateValue is
  // trimmed.
  EXPECT_EQ(w.file, "Date:  Mon, 1 Jan 2024 00:00:00 +0000 \r\nSubject: s\r\nX-Added: s-\r\n\r\nPath: in the body\r\n");
  EXPECT_EQ(w.header.pathValue, "client.test!not-for-mail");  // the first, unfolded
  EXPECT_EQ(w.header.dateValue, "Mon, 1 Jan 2024 00:00:00 +0000");
  EXPECT_EQ(zrnews::InjectedPath("news.test", "192.0.2.1", w.header.pathValue),
            "news.test!.POSTED.192.0.2.1!client.test!not-for-mail");
  // With no address the .POSTED part carries no suffix, and with no path from the poster
  // not-for-mail ends the line.
  EXPECT_EQ(zrnews::InjectedPath("news.test", "", ""), "news.test!.POSTED!not-for-mail");
}

TEST(ZRNewsTransfer, ArticleDates) {
  const struct {
    const char* value;
    bool date;
  } cases[] = {
      {"Tue, 15 Dec 2026 08:04:44 -0000 (UTC)", true},
      {"15 Dec 2026 08:04 +0100", true},
      {"Mon , 1 jan 24 23:59:60 GMT", true},       // obsolete forms: blank before ",", 2-digit year, leap second
      {"Thu, 29 Feb 2024 12:00:00 EST", true},
      {"1 Jan 124 00:00:00 Z", true},                // 3-digit year, military zone
      {"not a date", false},
      {"", false},
      {"Thu, 29 Feb 2023 12:00:00 +0000", false},    // no such day
      {"1 Foo 2024 00:00:00 +0000", false},
      {"1 Jan 2024 24:00:00 +0000", false},
      {"1 Jan 2024 00:00:00", false},                // no zone
      {"1 Jan 2024 00:00:00 +01", false},
      {"1 Jan 2024 00:00:00 +0000 extra", false},
      {"1 Jan 2024 0:00:00 +0000", false},
      {"1 Jan 2024 00:00:00 J", false},
  };
  // The weekday and the seconds may be left out, the zone may not, and a numeric zone needs four
  // digits. Second 60 passes but hour 24 does not, and 29 February depends on the year: 2024 has
  // one, 2023 has none.
  for (const auto& c : cases) EXPECT_EQ(zrnews::IsArticleDate(c.value), c.date) << c.value;
}

TEST(ZRNewsPostWriter, CompletesTheHeaderBeforeItsEmptyLine) {
  Written w = Post({"Newsgroups: a.b, c.d\r\n", "SUBJECT: hi\r\n", "\r\n", "..dot\r\n", "body\r\n", ".\r\n"});
  EXPECT_TRUE(w.ended);
  // The added line goes in just before the empty line. Dot-stuffing is undone, so "..dot" is
  // stored as ".dot", and the closing dot is not stored.
  EXPECT_EQ(w.file, "Newsgroups: a.b, c.d\r\nSUBJECT: hi\r\nX-Added: s-\r\n\r\n.dot\r\nbody\r\n");
  EXPECT_EQ(w.header.newsgroups, "a.b, c.d");
}

TEST(ZRNewsPostWriter, BareLineFeedsFoldedNewsgroupsAndNoEmptyLine) {
  Written w = Post({"Newsgroups: a.b,\n", "\tc.d\n", "Message-ID: <x@y>\n", "\n", "body\n", ".\n"});
  // Bare line feeds become CRLF and the fold stays in the file, while the noted value joins "a.b,"
  // and "c.d" without the tab.
  EXPECT_EQ(w.file, "Newsgroups: a.b,\r\n\tc.d\r\nMessage-ID: <x@y>\r\nX-Added: -m\r\n\r\nbody\r\n");
  EXPECT_EQ(w.header.newsgroups, "a.b,c.d");
  // An article that is all header still gets its additions.
  Written h = Post({"Subject: x\r\n", ".\r\n"});
  // Here the closing dot ends the header, so the addition is written at that point and no empty
  // line is made up.
  EXPECT_EQ(h.file, "Subject: x\r\nX-Added: s-\r\n");
}

TEST(ZRNewsPostWriter, OversizeReadsToTheEndAndWritesNoMore) {
  // The long line has 102 octets with its CRLF and passes the limit of 50 alone. The writer still
  // takes lines up to the dot, as a news client sends its whole article before it waits for the
  // answer.
  Written w = Post({"Subject: x\r\n", "\r\n", std::string(100, 'y') + "\r\n", "after\r\n", ".\r\n"}, 50);
  EXPECT_TRUE(w.oversize);
  EXPECT_TRUE(w.ended);
  EXPECT_EQ(w.file.find("after"), std::string::npos);
}

// Header bounds: a line of 998 octets passes, 999 does not (RFC 5322
// 2.1.1), wherever the reader cut it, and only in the header; a header that
// passes the size limit is named apart from a body that does. Every
// refused article is read to its end.
TEST(ZRNewsPostWriter, HeaderLinesAndHeaderSizeHaveTheirBounds) {
  // "X-L: " is 5 octets, so 993 more make 998; the line end is not counted.
  const std::string line998 = "X-L: " + std::string(993, 'v');
  const std::string line999 = line998 + "v";
  std::string manyLines;
  // The lines come to 248890 octets in all, which is past the limit of 100000 and well within 1 <<
  // 20, while each is short.
  for (int i = 0; i < 20000; ++i) manyLines += "X-H" + std::to_string(i) + ": v\r\n";
  const struct {
    const char* what;
    std::string header;
    std::string body;
    uint64_t limit;
    // A header past the limit sets both size flags, a body past it only oversize. The folded case
    // shows that length is counted per line: each continuation has 901 octets, though the whole
    // field is far longer than 998.
    bool longLine, headerOversize, oversize;
  } cases[] = {
      {"998 octets", line998 + "\r\n", "b\r\n", 1 << 20, false, false, false},
      {"999 octets", line999 + "\r\n", "b\r\n", 1 << 20, true, false, false},
      {"999 octets with a bare LF", line999 + "\n", "b\r\n", 1 << 20, true, false, false},
      {"a megabyte Subject", "Subject: " + std::string(1 << 20, 's') + "\r\n", "b\r\n", 32 << 20, true, false, false},
      {"a long body line", "", std::string(5000, 'b') + "\r\n", 1 << 20, false, false, false},
      {"folded lines each short", "X-F: a\r\n" + (" " + std::string(900, 'z') + "\r\n") + (" " + std::string(900, 'z') + "\r\n"),
       "b\r\n", 1 << 20, false, false, false},
      {"20000 header lines past the limit", manyLines, "b\r\n", 100000, false, true, true},
      {"20000 header lines within it", manyLines, "b\r\n", 1 << 20, false, false, false},
      {"a body past the limit", "", std::string(200, 'b') + "\r\n", 100, false, false, true},
  };
  for (const auto& c : cases) {
    std::string article = "Subject: s\r\n" + c.header + "\r\n" + c.body + ".\r\n";
    // The small size cuts long lines, the large one passes even the megabyte Subject in one piece.
    // The results must be the same for both.
    for (size_t piece : {size_t(384), size_t(1) << 21}) {
      FILE* file = tmpfile();
      ZRNewsPostWriter writer(file, c.limit, 259, {});
      // Pieces as a reader of piece-1 octets hands them out.
      for (size_t at = 0; at < article.size();) {
        size_t end = article.find('\n', at);
        end = end == std::string::npos ? article.size() : end + 1;
        size_t take = std::min(end - at, piece - 1);
        // The flag is true only for the piece that reaches the line feed. With 383 octets a piece,
        // the line of 998 octets and its CRLF arrive as 383, 383 and 234, so the writer has to add
        // up the length across pieces.
        writer.Feed(std::string_view(article).substr(at, take), at + take == end);
        at += take;
      }
      EXPECT_TRUE(writer.Ended()) << c.what;
      EXPECT_EQ(writer.LongHeaderLine(), c.longLine) << c.what << " " << piece;
      EXPECT_EQ(writer.HeaderOversize(), c.headerOversize) << c.what << " " << piece;
      EXPECT_EQ(writer.Oversize(), c.oversize) << c.what << " " << piece;
      fclose(file);
    }
  }
}

TEST(ZRNewsPostWriter, SplitsGroupsAtCommasAndSemicolons) {
  // Blanks and tabs around a name are trimmed, and the empty name between the two semicolons is
  // dropped.
  EXPECT_EQ(ZRNewsPostWriter::SplitGroups(" a.b ,\tc;; d "), (std::vector<std::string>{"a.b", "c", "d"}));
  EXPECT_TRUE(ZRNewsPostWriter::SplitGroups(" , ;").empty());
  std::string many;
  for (int i = 0; i < 300; ++i) many += "g,";
  // Names past the limit are left out and the call still returns the others.
  EXPECT_EQ(ZRNewsPostWriter::SplitGroups(many).size(), ZRNewsPostWriter::kMaxGroups);
}

TEST(ZRNewsForward, RewritesNewsgroupsLeavesOutPathAndStuffsTheBody) {
  std::string stored =
      "From: a@b\r\nnewsgroups: local.x,\r\n  local.y\r\nPath: mx!.POSTED.192.0.2.1!\r\n not-for-mail\r\n"
      "Subject: s\r\n\r\n.dot\r\nNewsgroups: body\r\nend";
  // The Newsgroups field is replaced together with its folded line and Path goes with its own, but
  // only in the header. The body gets the reverse of what the writer does: ".dot" becomes "..dot",
  // and "end" gets the CRLF it lacks, since the closing dot must stand on its own line.
  EXPECT_EQ(zrnews::ForwardArticle(stored, "up.src"),
            "From: a@b\r\nNewsgroups: up.src\r\nSubject: s\r\n\r\n..dot\r\nNewsgroups: body\r\nend\r\n.\r\n");
  // No Newsgroups field is added where there was none, and a body that already ends in CRLF gets
  // no second one.
  EXPECT_EQ(zrnews::ForwardArticle("Subject: s\r\n\r\nx\r\n", "g"), "Subject: s\r\n\r\nx\r\n.\r\n");
}

}  // namespace
