// The NNTP transfer readings: the dot-terminated reader over pieces, the
// GROUP reply, overview numbers and the feed's range and numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRNewsTransfer.h"

namespace {

struct Piece {
  std::string text;
  bool complete;
};

// Runs pieces through a reader; the stored text, whether it ended, and the
// received count.
struct Outcome {
  std::string stored;
  bool ended = false;
  uint64_t received = 0;
};
Outcome Read(const std::vector<Piece>& pieces) {
  ZRNewsDotReader reader;
  Outcome run;
  for (const Piece& p : pieces) {
    if (reader.Feed(p.text, p.complete, &run.stored) == ZRNewsDotReader::Result::kEnd) break;
  }
  run.ended = reader.Ended();
  run.received = reader.Received();
  return run;
}

TEST(ZRNewsDotReader, StoresUnstuffedLinesWithCrLf) {
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
    std::string stored;
    bool ended;
  };
  const Case cases[] = {
      {"plain lines and the end", {{"a\r\n", true}, {"\r\n", true}, {"b\r\n", true}, {".\r\n", true}},
       "a\r\n\r\nb\r\n", true},
      {"stuffed line loses one dot", {{"..x\r\n", true}, {"...\r\n", true}, {".\r\n", true}}, ".x\r\n..\r\n", true},
      {"bare LF lines and end", {{"a\n", true}, {".\n", true}}, "a\r\n", true},
      {"long line in pieces, a dot inside is data",
       {{"..ab", false}, {".\r\n", true}, {"..", false}, {"cd\r\n", true}, {".\r\n", true}},
       ".ab.\r\n.cd\r\n", true},
      {"a continuation piece '.' is no end", {{"xyz", false}, {".\r\n", true}, {".\r\n", true}}, "xyz.\r\n", true},
      {"CR LF split between pieces", {{"ab\r", false}, {"\n", true}, {".\r\n", true}}, "ab\r\n", true},
      {"CR inside a line kept", {{"ab\r", false}, {"c\r\n", true}, {".\r\n", true}}, "ab\rc\r\n", true},
      {"connection ends without dot", {{"a\r\n", true}, {"half", false}}, "a\r\nhalf", false},
      {"any leading dot goes, not only a doubled one", {{".x\r\n", true}, {". y\r\n", true}, {".\r\n", true}},
       "x\r\n y\r\n", true},
      {"a first piece '.' of a long line goes", {{".", false}, {"x.\r\n", true}, {".\r\n", true}}, "x.\r\n", true},
  };
  for (const Case& c : cases) {
    Outcome run = Read(c.pieces);
    EXPECT_EQ(run.stored, c.stored) << c.what;
    EXPECT_EQ(run.ended, c.ended) << c.what;
  }
}

TEST(ZRNewsDotReader, CountsEveryReceivedByteAndTheLineLength) {
  ZRNewsDotReader reader;
  std::string out;
  EXPECT_EQ(reader.Feed("Subject: x\r\n", true, &out), ZRNewsDotReader::Result::kLine);
  EXPECT_EQ(reader.LineLength(), 10u);
  EXPECT_EQ(reader.Feed("\r\n", true, &out), ZRNewsDotReader::Result::kLine);
  EXPECT_EQ(reader.LineLength(), 0u);
  EXPECT_EQ(reader.Feed(".\r\n", true, &out), ZRNewsDotReader::Result::kEnd);
  EXPECT_EQ(reader.Received(), 17u);
}

TEST(ZRNewsGroupReply, ParsesCountFirstLast) {
  struct Case {
    const char* reply;
    bool ok;
    int64_t count, first, last;
    const char* code;
  };
  const Case cases[] = {
      {"211 3 1 3 test.group", true, 3, 1, 3, "211"},
      {"211 3 10 12", true, 3, 10, 12, "211"},
      {"211 0 0 0 test.group", false, 0, 0, 0, "211"},  // count 0 leaves the row
      {"211 3 1", false, 0, 0, 0, "211"},
      {"211 x 1 3 g", false, 0, 0, 0, "211"},
      {"211 3 -1 3 g", false, 0, 0, 0, "211"},
      {"211 3 1 99999999999 g", false, 0, 0, 0, "211"},
      {"411 no such group", false, 0, 0, 0, "411"},
      {"", false, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    zrnews::GroupReply r = zrnews::ParseGroupReply(c.reply);
    EXPECT_EQ(r.ok, c.ok) << c.reply;
    EXPECT_EQ(r.code, c.code) << c.reply;
    if (!c.ok) continue;
    EXPECT_EQ(r.count, c.count) << c.reply;
    EXPECT_EQ(r.first, c.first) << c.reply;
    EXPECT_EQ(r.last, c.last) << c.reply;
  }
}

TEST(ZRNewsFeedRange, FirstPassNextPassAndRenumbering) {
  // First pass: everything the overview lists but 0.
  zrnews::FeedRange first = zrnews::PlanFeedRange(0, 5, 9);
  EXPECT_EQ(first.from, 5);
  EXPECT_EQ(first.to, 9);
  EXPECT_EQ(zrnews::FeedNumbers({0, 5, 6, 9}, first), (std::vector<int64_t>{5, 6, 9}));
  // Next pass: only numbers above the last stored.
  zrnews::FeedRange next = zrnews::PlanFeedRange(9, 5, 12);
  EXPECT_EQ(next.from, 9);
  EXPECT_EQ(zrnews::FeedNumbers({9, 11, 10, 12, 11, 77}, next), (std::vector<int64_t>{10, 11, 12}));
  // Renumbered upstream (its last below ours): from its first, first included.
  zrnews::FeedRange renumbered = zrnews::PlanFeedRange(50, 2, 4);
  EXPECT_EQ(renumbered.from, 2);
  EXPECT_EQ(renumbered.to, 4);
  EXPECT_EQ(zrnews::FeedNumbers({1, 2, 3, 4}, renumbered), (std::vector<int64_t>{2, 3, 4}));
}

TEST(ZRNewsOverview, LeadingNumberAndStuffing) {
  EXPECT_EQ(zrnews::OverviewNumber("17\tSubject\t..."), 17);
  EXPECT_EQ(zrnews::OverviewNumber("x\t"), 0);
  EXPECT_EQ(zrnews::OverviewNumber("99999999999\t"), 0);
  EXPECT_EQ(zrnews::StuffLine(".x"), "..x");
  EXPECT_EQ(zrnews::StuffLine("x."), "x.");
  EXPECT_EQ(zrnews::StuffLine(""), "");
}

}  // namespace

namespace {

TEST(ZRNewsPath, NamesAServerOnlyAsAWholeEntry) {
  const struct {
    const char* path;
    bool names;
  } cases[] = {
      {"inn.test!zr.test!.POSTED.127.0.0.1!not-for-mail", true},
      {"ZR.TEST!not-for-mail", true},
      {" inn.test!!zr.test ", true},
      {"zr.test", true},
      {"inn.test!zr.test.example!not-for-mail", false},
      {"inn.test!.POSTED.zr.test!not-for-mail", false},
      {"xzr.test!not-for-mail", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(zrnews::PathNames(c.path, "zr.test"), c.names) << c.path;
  EXPECT_FALSE(zrnews::PathNames("a!!b", ""));
}

}  // namespace
