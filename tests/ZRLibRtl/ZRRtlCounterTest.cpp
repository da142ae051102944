#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRKernelObjects.h"
#include "ZRRtlCounter.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using zr::test::HelperPath;
using zr::test::ReadFile;
using zr::test::WriteFile;

namespace {

std::string Bytes(uint32_t v) {
  return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

// A helper that holds the counter mutex until killed.
pid_t HoldCounterMutex() {
  std::string ready = zr::test::MakeTempDir("ready") + "/ready";
  pid_t pid = zr::test::Spawn({HelperPath("zrrtl_counter"), "hold-mutex", ready});
  for (int i = 0; i < 1000 && access(ready.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(access(ready.c_str(), F_OK), 0);
  return pid;
}

}  // namespace

TEST(ZRRtlCounter, FileValuesAndWrapAround) {
  std::string dir = zr::test::MakeTempDir("count");
  std::string file = dir + "/Count.dat";
  // A new file starts from the process's last value, which earlier draws
  // of this process moved: the fallback below gives it plus one.
  uint32_t last = ZRGetUniqueNumberI((dir + "/missing/Count.dat").c_str(), true);
  EXPECT_EQ(ZRGetUniqueNumberI(file.c_str(), true), last + 1);
  EXPECT_EQ(ReadFile(file), Bytes(last + 1));
  EXPECT_EQ(ZRGetUniqueNumberI(file.c_str(), true), last + 2);

  WriteFile(file, Bytes(41));
  EXPECT_EQ(ZRGetUniqueNumberI(file.c_str(), false), 41u);
  EXPECT_EQ(ReadFile(file), Bytes(41));

  WriteFile(file, "");  // truncated: the process's last value holds
  EXPECT_EQ(ZRGetUniqueNumberI(file.c_str(), true), 42u);
  EXPECT_EQ(ReadFile(file), Bytes(42));

  // Nine digits at most: after the last value, and after any value above
  // it, the next is 1.
  WriteFile(file, Bytes(ZR_UNIQUE_NUMBER_MAX - 1));
  EXPECT_EQ(ZRGetUniqueNumberI(file.c_str(), true), ZR_UNIQUE_NUMBER_MAX);
  EXPECT_EQ(ZRGetUniqueNumberI(file.c_str(), true), 1u);
  WriteFile(file, Bytes(0xFFFFFFFFu));
  EXPECT_EQ(ZRGetUniqueNumberI(file.c_str(), true), 1u);
  char text[40];
  WriteFile(file, Bytes(ZR_UNIQUE_NUMBER_MAX - 1));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(strlen(ZRGetUniqueNumber(text, sizeof text, file.c_str())), 23u) << text;

  // A lost file starts again from the last value.
  unlink(file.c_str());
  EXPECT_EQ(ZRGetUniqueNumberI(file.c_str(), true), 3u);

  // Neither openable nor creatable: last value plus one, silently.
  EXPECT_EQ(ZRGetUniqueNumberI((dir + "/missing/Count.dat").c_str(), true), 4u);
}

TEST(ZRRtlCounter, UniqueTexts) {
  setenv("TZ", "CET-1", 1);
  tzset();
  std::string file = zr::test::MakeTempDir("count") + "/Count.dat";
  WriteFile(file, Bytes(41));
  zr::sys::SetNow(1173099789);  // 2007-03-05 13:03:09 UTC
  char text[64];
  EXPECT_STREQ(ZRGetUniqueNumber(text, sizeof text, file.c_str()), "20070305140309000000042");
  // A value past the nine digits goes on at 1: every text keeps its 23.
  WriteFile(file, Bytes(3000000000u));
  EXPECT_STREQ(ZRGetUniqueNumber(text, sizeof text, file.c_str()), "20070305140309000000001");
  EXPECT_STREQ(ZRGetUniqueNumberNS(text, sizeof text), "20070305140309000000001");
  EXPECT_STREQ(ZRGetUniqueNumberNS(text, 9), "20070305");
  zr::sys::ClearNow();

  std::set<std::string> seen;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        char own[32];
        ZRGetUniqueNumberNS(own, sizeof own);
        std::lock_guard<std::mutex> lock(m);
        seen.insert(own + 14);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 3200u);
}

TEST(ZRRtlCounter, EightProcessesDrawDistinctNumbers) {
  std::string dir = zr::test::MakeTempDir("count");
  std::string file = dir + "/Count.dat";
  std::vector<pid_t> kids;
  for (int p = 0; p < 8; ++p) {
    kids.push_back(zr::test::Spawn(
        {HelperPath("zrrtl_counter"), "count", file, "1000", dir + "/out" + std::to_string(p)}));
  }
  for (pid_t k : kids) EXPECT_EQ(WEXITSTATUS(zr::test::WaitChild(k, 60000)), 0);
  std::set<uint32_t> numbers;
  for (int p = 0; p < 8; ++p) {
    std::istringstream in(ReadFile(dir + "/out" + std::to_string(p)));
    uint32_t n;
    while (in >> n) numbers.insert(n);
  }
  EXPECT_EQ(numbers.size(), 8000u);
  EXPECT_EQ(*numbers.rbegin(), 8000u);
  EXPECT_EQ(ReadFile(file), Bytes(8000));
}

TEST(ZRRtlCounter, ADeadHolderDoesNotStallTheNextCaller) {
  std::string file = zr::test::MakeTempDir("count") + "/Count.dat";
  WriteFile(file, Bytes(10));
  pid_t holder = HoldCounterMutex();

  // While a live process holds it, the wait runs out and the file stays.
  ZRSetUniqueNumberWait(100);
  uint32_t fallback = ZRGetUniqueNumberI(file.c_str(), true);
  EXPECT_EQ(ReadFile(file), Bytes(10));
  EXPECT_NE(fallback, 11u) << "the process's own last value plus one, not the file's";

  kill(holder, SIGKILL);
  zr::test::WaitChild(holder, 5000);
  // A wait that ran out would give the fallback, not the file's next value.
  ZRSetUniqueNumberWait(60000);
  EXPECT_EQ(ZRGetUniqueNumberI(file.c_str(), true), 11u);

  // And the abandoned mutex was released: another process gets through.
  std::string out = zr::test::MakeTempDir("out") + "/numbers";
  EXPECT_EQ(zr::test::Run({HelperPath("zrrtl_counter"), "count", file, "1", out}, {}, 10000), 0);
  EXPECT_EQ(ReadFile(out), "12\n");
}

TEST(ZRRtlCounter, TheDefaultFileSticksForTheProcess) {
  std::string explicitFile = zr::test::MakeTempDir("count") + "/Explicit.dat";
  std::string out = zr::test::MakeTempDir("out") + "/numbers";
  ASSERT_EQ(zr::test::Run({HelperPath("zrrtl_counter"), "default-then", explicitFile, out}), 0);
  EXPECT_EQ(ReadFile(out), "1 2\n");
  EXPECT_EQ(ReadFile(zr::test::Home() + "/Config/Count.dat"), Bytes(2));
  EXPECT_NE(access(explicitFile.c_str(), F_OK), 0);
}

TEST(ZRRtlCounter, ThreadsOfOneProcessDrawDistinctNumbers) {
  std::string file = zr::test::MakeTempDir("count") + "/Count.dat";
  WriteFile(file, Bytes(0));
  std::mutex m;
  std::set<uint32_t> numbers;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        uint32_t n = ZRGetUniqueNumberI(file.c_str(), true);
        std::lock_guard<std::mutex> lock(m);
        numbers.insert(n);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(numbers.size(), 1600u);
  EXPECT_EQ(ReadFile(file), Bytes(1600));
}
