// RETR and TOP answers from stored bytes: dot-stuffing, whole long lines,
// line ends added or made CR LF, TOP's header and line count, and the same
// answer whatever the pieces the file is read in.
#include <gtest/gtest.h>

#include <string>

#include "ZRPop3Transfer.h"

namespace {

std::string Answer(const std::string& stored, int64_t lines = -1, size_t piece = 0) {
  ZRPop3Transfer transfer(lines);
  std::string out;
  if (piece == 0) piece = stored.size() ? stored.size() : 1;
  for (size_t at = 0; at < stored.size(); at += piece)
    if (!transfer.Feed(std::string_view(stored).substr(at, piece), out)) break;
  transfer.Finish(out);
  return out;
}

TEST(ZRPop3Transfer, RetrSendsTheStoredBytesStuffedAndTerminated) {
  const std::string longLine(2000, 'x');
  struct Case {
    const char* name;
    std::string stored;
    std::string sent;
  };
  const Case cases[] = {
      {"plain", "A: b\r\n\r\nbody\r\n", "A: b\r\n\r\nbody\r\n.\r\n"},
      {"dot lines", "A: b\r\n\r\n.\r\n.x\r\n..\r\n", "A: b\r\n\r\n..\r\n..x\r\n...\r\n.\r\n"},
      {"long line whole", "A: b\r\n\r\n" + longLine + "\r\n", "A: b\r\n\r\n" + longLine + "\r\n.\r\n"},
      {"no final line end", "A: b\r\n\r\nlast", "A: b\r\n\r\nlast\r\n.\r\n"},
      {"final dot without line end", "A: b\r\n\r\n.", "A: b\r\n\r\n..\r\n.\r\n"},
      {"bare LF", "A: b\n\n.x\n", "A: b\r\n\r\n..x\r\n.\r\n"},
      {"CR inside a line", "a\rb\r\n", "a\rb\r\n.\r\n"},
      {"final bare CR", "a\r", "a\r\n.\r\n"},
      {"empty", "", ".\r\n"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(7)}) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(Answer(c.stored, -1, piece), c.sent);
    }
  }
}

TEST(ZRPop3Transfer, TopSendsTheHeaderAndAtMostTheLinesAskedFor) {
  const std::string stored = "A: 1\r\nB: 2\r\n\r\n.one\r\ntwo\r\nthree";
  struct Case {
    int64_t lines;
    std::string sent;
  };
  const Case cases[] = {
      {0, "A: 1\r\nB: 2\r\n\r\n.\r\n"},
      {1, "A: 1\r\nB: 2\r\n\r\n..one\r\n.\r\n"},
      {2, "A: 1\r\nB: 2\r\n\r\n..one\r\ntwo\r\n.\r\n"},
      {10, "A: 1\r\nB: 2\r\n\r\n..one\r\ntwo\r\nthree\r\n.\r\n"},
      {-1, "A: 1\r\nB: 2\r\n\r\n..one\r\ntwo\r\nthree\r\n.\r\n"},
      {-5, "A: 1\r\nB: 2\r\n\r\n.\r\n"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t(0), size_t(1), size_t(5)}) {
      SCOPED_TRACE(std::to_string(c.lines) + " lines, pieces of " + std::to_string(piece));
      EXPECT_EQ(Answer(stored, c.lines, piece), c.sent);
    }
  }
  // A message without a body: its header is all there is.
  EXPECT_EQ(Answer("A: 1\r\nB: 2", 0), "A: 1\r\nB: 2\r\n.\r\n");
}

}  // namespace
