// Line and block streams: line cutting over scripted chunkings, IMAP
// literal joining, NUL handling, output collection, and the socket
// variants over loopback TCP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRDailyLog.h"
#include "ZRGlobalPop3.h"
#include "ZRMem.h"
#include "ZRNetTestSupport.h"
#include "ZRStreamInMemory.h"
#include "ZRStreamInSocket.h"
#include "ZRStreamOutSocket.h"

using zr::test::RecordingOut;
using zr::test::ScriptedIn;

namespace {

// Reads lines with the given caller size until one returns 0 or less.
std::vector<std::string> Lines(ZRStreamIn& in, int size, std::vector<int>* results = nullptr) {
  std::vector<std::string> lines;
  std::vector<char> buffer(size_t(size) + 8, '#');
  for (int guard = 0; guard < 1000; ++guard) {
    int n = in.ReadLine(buffer.data(), size);
    if (results) results->push_back(n);
    if (n <= 0) break;
    EXPECT_EQ(buffer[size_t(n)], '\0');
    lines.emplace_back(buffer.data(), size_t(n));
  }
  return lines;
}

struct LineCase {
  const char* name;
  std::vector<std::string> chunks;
  const char* delimiter;
  int size;
  std::vector<std::string> lines;
};

}  // namespace

TEST(ZRStreamIn, CutsLinesWhateverTheChunking) {
  const std::vector<LineCase> cases = {
      {"two lines in one chunk", {"NOOP\r\nSTAT\r\n"}, "\n", 100, {"NOOP\r\n", "STAT\r\n"}},
      {"a line over three chunks", {"DO", "NE\r", "\n"}, "\n", 100, {"DONE\r\n"}},
      {"strict CRLF keeps a lone LF inside", {"a\nb\r\nc\r\n"}, "\r\n", 100, {"a\nb\r\n", "c\r\n"}},
      {"CRLF split between chunks", {"a\r", "\nb\r", "\n"}, "\r\n", 100, {"a\r\n", "b\r\n"}},
      {"end of connection with bytes held", {"abc"}, "\n", 100, {"abc"}},
      {"a NUL is data and never stalls", {std::string("AB\0C\r\n", 6), "x\n"}, "\n", 100,
       {std::string("AB\0C\r\n", 6), "x\n"}},
      {"a long line in pieces of size-1", {std::string(10, 'x') + "\n"}, "\n", 4, {"xxx", "xxx", "xxx", "x\n"}},
      {"an empty line", {"\n\n"}, "\n", 100, {"\n", "\n"}},
      // A piece never ends between the CR and the LF: the line end (and the
      // "." line after it) would be lost in the next piece.
      {"a piece keeps back a CR it ends on", {"abc\r\n.\r\n"}, "\r\n", 5, {"abc", "\r\n", ".\r\n"}},
      {"a full piece ending on CR before its LF came", {"abcd\r", "\nx\r\n"}, "\r\n", 6,
       {"abcd", "\r\n", "x\r\n"}},
      {"a run of CRs still moves on", {"\r\r\r\r\r\n"}, "\r\n", 3, {"\r", "\r", "\r", "\r", "\r\n"}},
  };
  for (const LineCase& c : cases) {
    ScriptedIn in(64, {c.chunks.begin(), c.chunks.end()});
    in.SetInpDelimiters(c.delimiter);
    EXPECT_EQ(Lines(in, c.size), c.lines) << c.name;
  }
}

TEST(ZRStreamIn, SecondBufferedLineNeedsNoRead) {
  ScriptedIn in(32768, {"NOOP\r\nSTAT\r\n"});
  char line[100];
  EXPECT_EQ(in.ReadLine(line, sizeof(line)), 6);
  EXPECT_EQ(in.Reads(), 1);
  EXPECT_EQ(in.ReadLine(line, sizeof(line)), 6);
  EXPECT_STREQ(line, "STAT\r\n");
  EXPECT_EQ(in.Reads(), 1);
  // At the end of the connection, then 0.
  EXPECT_EQ(in.ReadLine(line, sizeof(line)), 0);
}

TEST(ZRStreamIn, EndOfConnectionGivesTheRestThenZero) {
  ScriptedIn in(32768, {"abc"});
  std::vector<int> results;
  EXPECT_EQ(Lines(in, 100, &results), std::vector<std::string>{"abc"});
  EXPECT_EQ(results, (std::vector<int>{3, 0}));
  EXPECT_FALSE(in.LastLineComplete());
  // A failed read gives its result once nothing is held.
  ScriptedIn failing(64, {"x"}, -1);
  char line[16];
  EXPECT_EQ(failing.ReadLine(line, sizeof(line)), 1);
  EXPECT_EQ(failing.ReadLine(line, sizeof(line)), -1);
}

TEST(ZRStreamIn, LongLinesComeInPiecesMarkedIncomplete) {
  ScriptedIn in(32768, {std::string(40000, 'x') + "\r\n"});
  char line[1024];
  int pieces = 0, total = 0;
  for (;;) {
    int n = in.ReadLine(line, sizeof(line));
    ASSERT_GT(n, 0);
    total += n;
    if (in.LastLineComplete()) break;
    EXPECT_EQ(n, 1023);
    ++pieces;
  }
  EXPECT_EQ(pieces, 39);
  EXPECT_EQ(total, 40002);
  EXPECT_STREQ(line + strlen(line) - 2, "\r\n");
}

TEST(ZRStreamIn, NearlyFullBufferHandsOutWhatItHolds) {
  // A 64-byte buffer read with a caller size of 64: no delimiter, and once
  // fewer than 10 bytes of room are left the held 60 come out.
  ScriptedIn in(64, {std::string(20, 'a'), std::string(20, 'b'), std::string(20, 'c'), std::string(20, 'd')});
  char line[64];
  EXPECT_EQ(in.ReadLine(line, sizeof(line)), 60);
  EXPECT_EQ(in.Reads(), 3);
  EXPECT_FALSE(in.LastLineComplete());
  // A caller size above the buffer's grows it.
  ScriptedIn small(8, {std::string(30, 'z') + "\n"});
  char big[64];
  EXPECT_EQ(small.ReadLine(big, sizeof(big)), 31);
  EXPECT_TRUE(small.LastLineComplete());
}

TEST(ZRStreamIn, RemoveNulDropsNulBytesAndLogsOncePerChunk) {
  ZRGlobalPop3::GetInstance()->m_DumpBadBlock = 0;
  ScriptedIn in(64, {std::string("AB\0C\r\n", 6)});
  in.SetRemoveNullChars(true);
  char line[64];
  EXPECT_EQ(in.ReadLine(line, sizeof(line)), 5);
  EXPECT_STREQ(line, "ABC\r\n");
  std::string log = zr::test::DailyLog();
  size_t first = log.find("STRIN: NULL character Found in Text Line - Removing It");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("STRIN: NULL character Found", first + 1), std::string::npos);
  // A chunk of NULs only leaves nothing: a block read goes on to real bytes.
  ScriptedIn nuls(64, {std::string(7, '\0'), "ab"});
  nuls.SetRemoveNullChars(true);
  char block[16];
  EXPECT_EQ(nuls.ReadBlock(block, 2), 2);
  EXPECT_EQ(std::string(block, 2), "ab");
}

TEST(ZRStreamIn, CallerBufferBeyondTheLineIsLeftAlone) {
  ScriptedIn in(64, {"ab\n"});
  char line[16];
  memset(line, '#', sizeof(line));
  EXPECT_EQ(in.ReadLine(line, sizeof(line)), 3);
  EXPECT_EQ(std::string(line, 5), std::string("ab\n\0#", 5));
}

TEST(ZRStreamIn, ImapLinesJoinTheirLiterals) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string joined;
  };
  const std::vector<Case> cases = {
      {"two literals", {"A1 RENAME {3}\r\n", "old {3}\r\n", "new\r\n"}, "A1 RENAME old new\r\n"},
      {"count 0 stops", {"A1 X {0}\r\n", "y\r\n"}, "A1 X {0}\r\n"},
      {"a letter after the brace stops", {"A1 X {x}\r\n", "y\r\n"}, "A1 X {x}\r\n"},
      {"a brace not before the line end stops", {"A1 X {3} \r\n", "y\r\n"}, "A1 X {3} \r\n"},
      {"a marker wider than {000000} stops", {"A1 X {00000003}\r\n", "y\r\n"}, "A1 X {00000003}\r\n"},
      {"a count past the bound stops", {"A1 X {9999999}\r\n", "y\r\n"}, "A1 X {9999999}\r\n"},
  };
  for (const Case& c : cases) {
    ScriptedIn in(64, {c.chunks.begin(), c.chunks.end()});
    ZRMem line(32);
    int n = in.ReadImapLine(line);
    EXPECT_EQ(n, int(c.joined.size())) << c.name;
    EXPECT_EQ(std::string(line.GetData(), size_t(n > 0 ? n : 0)), c.joined) << c.name;
  }
  // A literal larger than the caller's buffer grows it.
  std::string body(100, 'L');
  ScriptedIn in(64, {"A2 APPEND INBOX {100}\r\n", body + "\r\n"});
  ZRMem line(32);
  EXPECT_EQ(in.ReadImapLine(line), int(strlen("A2 APPEND INBOX ") + 102));
  EXPECT_EQ(std::string(line.GetData()), "A2 APPEND INBOX " + body + "\r\n");
}

TEST(ZRStreamIn, BlocksAndFixedCountsServeHeldBytesFirst) {
  ScriptedIn in(64, {"LINE\r\n0123456789", "abcdef"});
  char line[64];
  EXPECT_EQ(in.ReadLine(line, sizeof(line)), 6);
  char block[64];
  // Ten bytes are held: a block of 4 takes four of them without a read.
  EXPECT_EQ(in.ReadBlock(block, 4), 4);
  EXPECT_EQ(std::string(block, 4), "0123");
  EXPECT_EQ(in.Reads(), 1);
  // A fixed count takes the rest of the held bytes, then reads.
  EXPECT_EQ(in.ReadFixed(block, 9), 9);
  EXPECT_EQ(std::string(block, 9), "456789abc");
  // A block larger than what is held reads once and hands out what came.
  EXPECT_EQ(in.ReadBlock(block, 50), 3);
  EXPECT_EQ(std::string(block, 3), "def");
  EXPECT_EQ(in.ReadBlock(block, 50), 0);
}

TEST(ZRStreamIn, MemoryStreamParsesLikeASocket) {
  ZRStreamInMemory in(32);
  ASSERT_TRUE(in.Open("first\nsecond\nrest"));
  EXPECT_EQ(Lines(in, 100), (std::vector<std::string>{"first\n", "second\n", "rest"}));
  in.Open("a\nb\n");
  char line[8];
  EXPECT_EQ(in.ReadLine(line, sizeof(line)), 2);
  in.Close();
  EXPECT_EQ(in.Read(line, sizeof(line)), -1);
}

TEST(ZRStreamIn, DiscardBufferedDropsPipelinedBytes) {
  ScriptedIn in(64, {"STARTTLS\r\nNOOP\r\n", "AFTER\r\n"});
  char line[64];
  EXPECT_EQ(in.ReadLine(line, sizeof(line)), 10);
  EXPECT_EQ(in.Buffered(), 6u);
  in.DiscardBuffered();
  EXPECT_EQ(in.ReadLine(line, sizeof(line)), 7);
  EXPECT_STREQ(line, "AFTER\r\n");
}

TEST(ZRStreamOut, CollectsUntilALineIsComplete) {
  RecordingOut out(32768);
  EXPECT_EQ(out.WriteLine("+OK"), 3);
  EXPECT_TRUE(out.writes.empty());
  EXPECT_EQ(out.WriteLine(" ready\r\n"), 11);
  ASSERT_EQ(out.writes.size(), 1u);
  EXPECT_EQ(out.writes[0], "+OK ready\r\n");
  // A block goes out at once, with what was collected before it.
  out.WriteLine("X");
  EXPECT_EQ(out.WriteBlock("abc", 3), 4);
  EXPECT_EQ(out.writes.back(), "Xabc");
  // A block larger than the buffer goes out after what was collected.
  RecordingOut small(16);
  small.WriteLine("head ");
  std::string big(100, 'b');
  EXPECT_EQ(small.WriteBlock(big.data(), int(big.size())), 105);
  ASSERT_EQ(small.writes.size(), 2u);
  EXPECT_EQ(small.writes[0] + small.writes[1], "head " + big);
  // With "\r\n" as output delimiter a lone LF does not send.
  RecordingOut strict(64);
  strict.SetOutDelimiters("\r\n");
  strict.WriteLine("a\n");
  EXPECT_TRUE(strict.writes.empty());
  strict.WriteLine("\r");
  EXPECT_TRUE(strict.writes.empty());
  strict.WriteLine("\n");
  EXPECT_EQ(strict.writes.size(), 1u);
}

TEST(ZRStreamOut, HeldOutputLeavesInOneWriteAndKeepsItsOrder) {
  RecordingOut out(64);
  out.SetHeld(true);
  EXPECT_EQ(out.WriteLine("* 3 EXISTS\r\n"), 12);
  EXPECT_EQ(out.WriteBlock("* 0 RECENT\r\n", 12), 12);
  EXPECT_EQ(out.WriteLine("t OK\r\n"), 6);
  EXPECT_TRUE(out.writes.empty());
  EXPECT_EQ(out.Flush(), 30);
  ASSERT_EQ(out.writes.size(), 1u);
  EXPECT_EQ(out.writes[0], "* 3 EXISTS\r\n* 0 RECENT\r\nt OK\r\n");
  EXPECT_EQ(out.Flush(), 0);  // nothing held: no write
  // What does not fit sends what was held first, then goes itself.
  std::string big(100, 'b');
  out.WriteLine("head\r\n");
  EXPECT_EQ(out.WriteBlock(big.data(), int(big.size())), 100);
  ASSERT_EQ(out.writes.size(), 3u);
  EXPECT_EQ(out.writes[1] + out.writes[2], "head\r\n" + big);
  // Switched off, the rest goes at once.
  out.WriteLine("tail\r\n");
  out.SetHeld(false);
  EXPECT_EQ(out.writes.back(), "tail\r\n");
}

TEST(ZRStreamOut, WithoutBufferEveryWriteFails) {
  RecordingOut out(32);
  out.Free();
  EXPECT_EQ(out.WriteLine("x\n"), -1);
  EXPECT_EQ(out.WriteBlock("x", 1), -1);
  EXPECT_TRUE(zr::test::Contains(zr::test::DailyLog(), "OS: m_InternalBlock Is NULL"));
  ScriptedIn in(32, {"x\n"});
  in.Free();
  char line[8];
  EXPECT_EQ(in.ReadLine(line, sizeof(line)), -1);
  EXPECT_EQ(in.ReadBlock(line, sizeof(line)), -1);
}

TEST(ZRStreamSocket, LinesAndBlocksOverTcp) {
  auto [server, client] = zr::test::TcpPair();
  ZRStreamInSocket in(32768);
  ZRStreamOutSocket out(32768);
  char line[128];
  EXPECT_EQ(in.Read(line, sizeof(line)), -1);  // not open
  in.Open(server, false, nullptr);
  out.Open(server, false, nullptr);
  zr::test::SendAll(client, "HELO x\r\nDATA");
  EXPECT_EQ(in.ReadLine(line, sizeof(line)), 8);
  EXPECT_STREQ(line, "HELO x\r\n");
  zr::test::SendAll(client, "1234");
  EXPECT_EQ(in.ReadFixed(line, 8), 8);
  EXPECT_EQ(std::string(line, 8), "DATA1234");
  EXPECT_EQ(out.WriteLine("250 OK\r\n"), 8);
  EXPECT_EQ(zr::test::ReceiveUntil(client, "\r\n"), "250 OK\r\n");
  shutdown(client, SHUT_WR);
  EXPECT_EQ(in.ReadLine(line, sizeof(line)), 0);
  in.Close();
  out.Close();
  EXPECT_EQ(out.WriteLine("x\n"), -1);
  close(server);
  close(client);
}
