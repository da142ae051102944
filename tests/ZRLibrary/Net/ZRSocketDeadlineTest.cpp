// Time limits on a connection's phase: a read blocked on a socket whose
// limit passes returns the end of the stream (and the limit says it
// expired), a limit disarmed in time never touches the socket, many
// limits at once end in the order of their ends, and a limit on the
// suite's clock ends when that clock is moved, leaving the sending side
// open for a last line.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "ZRNetTestSupport.h"
#include "ZRSocketDeadline.h"
#include "ZRSys.h"

namespace {

// A connection whose reads give up after 10 s, so a limit that never fires
// fails the test instead of hanging it.
std::pair<int, int> BoundedPair() {
  auto pair = zr::test::TcpPair();
  timeval tv{10, 0};
  setsockopt(pair.first, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return pair;
}

TEST(ZRSocketDeadline, ABlockedReadEndsAtTheLimit) {
  auto [server, client] = BoundedPair();
  ZRSocketDeadline deadline;
  deadline.Arm(server, 1);
  // The client sends a byte now and then: each read would wait again.
  ASSERT_EQ(send(client, "G", 1, 0), 1);
  char byte;
  ASSERT_EQ(recv(server, &byte, 1, 0), 1);
  // The end of the stream, not the pair's own 10 s time-out (-1).
  EXPECT_EQ(recv(server, &byte, 1, 0), 0);
  EXPECT_TRUE(deadline.Expired());
  deadline.Disarm();
  EXPECT_TRUE(deadline.Expired());
  close(server);
  close(client);
}

TEST(ZRSocketDeadline, ADisarmedLimitLeavesTheSocketAlone) {
  auto [server, client] = BoundedPair();
  {
    ZRSocketDeadline deadline;
    deadline.Arm(server, 1);
    deadline.Disarm();
    ZRSocketDeadline unarmed;
    unarmed.Arm(server, 0);  // no limit
    EXPECT_FALSE(unarmed.Armed());
  }
  usleep(1500 * 1000);
  ASSERT_EQ(send(client, "x", 1, 0), 1);
  char byte = 0;
  EXPECT_EQ(recv(server, &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'x');
  close(server);
  close(client);
}

TEST(ZRSocketDeadline, ManyLimitsEachEndTheirOwnSocket) {
  std::vector<std::pair<int, int>> pairs;
  std::vector<std::unique_ptr<ZRSocketDeadline>> limits;
  for (int i = 0; i < 20; ++i) {
    pairs.push_back(BoundedPair());
    limits.push_back(std::make_unique<ZRSocketDeadline>());
    // Odd ones far away, even ones soon; the far ones are disarmed.
    limits.back()->Arm(pairs.back().first, i % 2 ? 3600 : 1);
  }
  for (int i = 0; i < 20; i += 2) {
    char byte;
    EXPECT_EQ(recv(pairs[size_t(i)].first, &byte, 1, 0), 0);
    EXPECT_TRUE(limits[size_t(i)]->Expired());
  }
  for (int i = 1; i < 20; i += 2) {
    EXPECT_FALSE(limits[size_t(i)]->Expired());
    limits[size_t(i)]->Disarm();
  }
  for (auto& [a, b] : pairs) {
    close(a);
    close(b);
  }
}

TEST(ZRSocketDeadline, ALimitOnTheSuiteClockFollowsItAndShutsOnlyTheReading) {
  auto [server, client] = BoundedPair();
  zr::sys::SetNow(zr::sys::Now());
  ZRSocketDeadline deadline;
  deadline.Arm(server, 60, ZRSocketDeadline::Clock::kSuite, ZRSocketDeadline::Shut::kReceiving);
  usleep(300 * 1000);
  EXPECT_FALSE(deadline.Expired());
  zr::sys::AdvanceNow(61);
  // The end of the stream at the move, not the pair's own 10 s time-out
  // (-1), which comes long before the limit's real minute would.
  char byte;
  EXPECT_EQ(recv(server, &byte, 1, 0), 0);
  EXPECT_TRUE(deadline.Expired());
  // The server may still say goodbye.
  ASSERT_EQ(send(server, "bye\n", 4, MSG_NOSIGNAL), 4);
  char text[8] = {};
  EXPECT_EQ(recv(client, text, sizeof text, 0), 4);
  zr::sys::ClearNow();
  // Armed again, the limit starts afresh.
  deadline.Arm(server, 60, ZRSocketDeadline::Clock::kSuite);
  EXPECT_FALSE(deadline.Expired());
  deadline.Disarm();
  close(server);
  close(client);
}

}  // namespace
