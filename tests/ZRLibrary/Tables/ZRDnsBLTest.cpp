// DNS block lists with a resolver of the test's own: query names, private
// addresses, the synchronous and the threaded forms, slow servers, the
// lookup threads' states and stop, and answers matched as whole tokens.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <unistd.h>

#include "ZRDnsBL.h"
#include "ZRFakeResolver.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibrarySettings.h"
#include "ZRTableRegistry.h"
#include "ZRTableTestSupport.h"
#include "ZRThreadDnsBLHandling.h"

using namespace zr::test;

namespace {

struct Row {
  const char* server;
  const char* method;
  const char* responses;
  const char* disabled;
  const char* timeout;
  const char* autoDisable;
};

uint32_t Ip(const char* text) { return inet_addr(text); }

class DnsBLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
    smtp.m_DisableDnsBLTimeOut = 10;
    smtp.m_SmtpEnableDnsBlThreading = 0;
    smtp.m_SmtpDnsBlThreadCount = 4;
    m_Table.InitRows(&m_Context, 0);
    m_Resolver.hosts["99.2.0.192.bl.test"] = "127.0.0.2";
    m_Resolver.hosts["99.2.0.192.other.test"] = "127.0.0.4";
  }
  void TearDown() override {
    m_Table.InitRows(&m_Context, 0);
    ZRGlobalSmtp::GetInstance()->m_SmtpEnableDnsBlThreading = 0;
  }
  void Fill(const std::vector<Row>& rows) {
    m_Table.InitRows(&m_Context, 0);
    for (const Row& r : rows)
      m_Table.Add(&m_Context, {r.server, r.method, r.responses, r.disabled, r.timeout, r.autoDisable}, false);
  }
  // The process's handling thread, started with its lookup threads.
  std::unique_ptr<ZRThreadDnsBLHandling> StartPool(int32_t threads) {
    ZRGlobalSmtp::GetInstance()->m_SmtpDnsBlThreadCount = threads;
    ZRGlobalSmtp::GetInstance()->m_SmtpEnableDnsBlThreading = 1;
    auto pool = std::make_unique<ZRThreadDnsBLHandling>(0, "Test", nullptr, false);
    EXPECT_NE(pool->CreateRunning(), nullptr);
    for (int i = 0; i < 500 && pool->GetThreadCount() < ZRThreadDnsBLHandling::WantedThreads(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pool->GetThreadCount(), ZRThreadDnsBLHandling::WantedThreads());
    return pool;
  }
  bool Check(const char* address, std::string* report = nullptr) {
    char buffer[64] = "unchanged";
    bool listed = m_Table.CheckAddress(&m_Context, address, buffer, sizeof(buffer));
    if (report) *report = buffer;
    return listed;
  }

  // The registered table: the threaded form always reads that one.
  ZRDnsBL& m_Table = ZRTableRegistry::Get<ZRDnsBL>();
  ZRGenericHandlerContext m_Context;
  FakeResolver m_Resolver;
  ScopedResolver m_Scope{&m_Resolver};
};

}  // namespace

TEST(ZRDnsBLAnswers, AnAnswerMatchesOnlyAWholeToken) {
  const struct {
    const char* responses;
    const char* answer;
    bool listed;
  } cases[] = {
      {"127.0.0.2", "127.0.0.2", true},
      {"127.0.0.20", "127.0.0.2", false},
      {"10.0.0.0", "0.0.0.0", false},  // no answer is no listing
      {"127.0.0.2;127.0.0.3", "127.0.0.3", true},
      {"127.0.0.2, 127.0.0.4 or 127.0.0.5", "127.0.0.4", true},
      {"x127.0.0.2x", "127.0.0.2", true},
      {"127.0.0.2", "", false},
      {"", "127.0.0.2", false},
      {"0.0.0.0", "0.0.0.0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ZRDnsBL::IsListedAnswer(c.responses, c.answer), c.listed) << c.responses;
  EXPECT_EQ(ZRDnsBL::QueryName(Ip("192.0.2.99"), "bl.test"), "99.2.0.192.bl.test");
}

TEST_F(DnsBLTest, PrivateAddressesAreNeverAsked) {
  Fill({{"bl.test", "R", "127.0.0.2", "0", "0", "Y"}});
  for (const char* address : {"10.1.2.3", "127.0.0.2", "192.168.1.1", "172.16.0.9", "0.0.0.0", ""})
    EXPECT_FALSE(Check(address)) << address;
  EXPECT_EQ(m_Resolver.AskedCount(), 0u);
}

TEST_F(DnsBLTest, SynchronousFormAsksEveryRowAndReportsTheLastHit) {
  Fill({{"bl.test", "R", "127.0.0.2", "0", "0", "Y"},
        {"off.test", "R", "127.0.0.2", "1", "0", "Y"},
        {"empty.test", "R", "", "0", "0", "Y"},
        {"a.test", "A", "127.0.0.2", "0", "0", "Y"},
        {"other.test", "r", "127.0.0.4", "0", "0", "Y"}});
  std::string report;
  EXPECT_TRUE(Check("192.0.2.99", &report));
  EXPECT_EQ(report, "other.test");
  EXPECT_EQ(m_Resolver.Asked(), (std::vector<std::string>{"99.2.0.192.bl.test", "99.2.0.192.other.test"}));
  std::string log = DailyLog();
  EXPECT_TRUE(Contains(log, "DBL: DnsBL for (99.2.0.192.bl.test) is (127.0.0.2) - SPAM detected"));
  EXPECT_TRUE(Contains(log, "DBL: DnsBL for (99.2.0.192.other.test) is (127.0.0.4) - SPAM detected"));
  m_Resolver.Clear();
  EXPECT_FALSE(Check("192.0.2.98", &report));
  EXPECT_EQ(report, "unchanged");
  EXPECT_EQ(m_Resolver.AskedCount(), 2u);
  // A host name stands for its address; a private one asks no list.
  m_Resolver.hosts["client.test"] = "192.0.2.99";
  m_Resolver.hosts["inside.test"] = "10.0.0.5";
  m_Resolver.Clear();
  EXPECT_FALSE(Check("inside.test"));
  EXPECT_EQ(m_Resolver.Asked(), std::vector<std::string>{"inside.test"});
  EXPECT_TRUE(Check("client.test", &report));
  EXPECT_EQ(report, "other.test");
  // The numeric form is the same check.
  char buffer[32] = {};
  EXPECT_TRUE(m_Table.CheckAddress(&m_Context, Ip("192.0.2.99"), buffer, sizeof(buffer)));
  EXPECT_STREQ(buffer, "other.test");
}

TEST_F(DnsBLTest, SlowServersAreDisabledUnlessTheRowSaysNo) {
  Fill({{"slow.test", "R", "127.0.0.2", "0", "1", "Y"},
        {"kept.test", "R", "127.0.0.2", "0", "1", "n"},
        {"method.test", "A", "127.0.0.2", "0", "0", "Y"}});
  m_Resolver.delays["99.2.0.192.slow.test"] = 1100;
  m_Resolver.delays["99.2.0.192.kept.test"] = 1100;
  EXPECT_FALSE(Check("192.0.2.99"));
  EXPECT_EQ(m_Table.Get(&m_Context, 0, 3), "1");
  EXPECT_EQ(m_Table.Get(&m_Context, 1, 3), "0");
  EXPECT_EQ(m_Table.Get(&m_Context, 2, 3), "0") << "never asked: 0 s";
  std::string log = DailyLog();
  EXPECT_TRUE(Contains(log, "DBL: DnsBL Server 'slow.test' is too slow: Disabled"));
  EXPECT_TRUE(Contains(log, "DBL: DnsBL Server 'kept.test' is slow"));
  EXPECT_FALSE(Contains(log, "'method.test' is"));
}

TEST_F(DnsBLTest, ThreadedFormLetsTheFirstHitDecide) {
  Fill({{"bl.test", "R", "127.0.0.2", "0", "0", "Y"}, {"other.test", "R", "127.0.0.4", "0", "0", "Y"}});
  auto pool = StartPool(2);
  EXPECT_EQ(ZRThreadDnsBLHandling::GetInstance(), pool.get());
  std::string report;
  EXPECT_TRUE(Check("192.0.2.99", &report));
  EXPECT_EQ(report, "bl.test");
  EXPECT_EQ(m_Resolver.Asked(), std::vector<std::string>{"99.2.0.192.bl.test"});
  EXPECT_TRUE(Contains(DailyLog(), "TDBLH: DnsBL for (99.2.0.192.bl.test) is (127.0.0.2) - SPAM detected"));
  EXPECT_FALSE(Check("192.0.2.98"));
  EXPECT_FALSE(Check("10.0.0.1"));
  pool.reset();
  EXPECT_EQ(ZRThreadDnsBLHandling::GetInstance(), nullptr);
}

TEST_F(DnsBLTest, ABusyPoolMakesTheNextCheckWaitNeverSkip) {
  Fill({{"slow.test", "R", "127.0.0.2", "0", "5", "Y"}});
  m_Resolver.hosts["99.2.0.192.slow.test"] = "127.0.0.2";
  m_Resolver.delays["99.2.0.192.slow.test"] = 600;
  auto pool = StartPool(1);
  std::atomic<bool> first{false};
  std::thread session([&] {
    char report[64] = {};
    ZRGenericHandlerContext context;
    first = m_Table.CheckAddress(&context, "192.0.2.99", report, sizeof(report));
  });
  for (int i = 0; i < 200 && m_Resolver.AskedCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The only thread is busy with the same list: this check waits for it.
  EXPECT_TRUE(Check("192.0.2.99"));
  session.join();
  EXPECT_TRUE(first);
  EXPECT_EQ(m_Resolver.AskedCount(), 2u);
}

TEST_F(DnsBLTest, ClientsNeverQueueBehindEachOthersLookUps) {
  // A list whose answers wait until all twenty are asked at once (or
  // 20 s), a pool of two threads and twenty checks at once: each check
  // costs its own wait, so all twenty questions are out together; queued
  // two at a time, never more than two would be.
  Fill({{"slow.test", "R", "127.0.0.2", "0", "5", "N"}});
  for (int i = 1; i <= 20; ++i) {
    std::string name = std::to_string(i) + ".2.0.192.slow.test";
    m_Resolver.gated.insert(name);
    if (i == 7) m_Resolver.hosts[name] = "127.0.0.2";
  }
  m_Resolver.gate.SetWanted(20);
  auto pool = StartPool(2);
  std::atomic<int> listed{0};
  std::vector<std::thread> sessions;
  for (int i = 1; i <= 20; ++i) {
    sessions.emplace_back([&, i] {
      char report[64] = {};
      ZRGenericHandlerContext context;
      std::string address = "192.0.2." + std::to_string(i);
      if (m_Table.CheckAddress(&context, address.c_str(), report, sizeof(report))) ++listed;
    });
  }
  for (std::thread& session : sessions) session.join();
  EXPECT_EQ(m_Resolver.gate.MostAtOnce(), 20);
  EXPECT_EQ(listed.load(), 1);
  EXPECT_EQ(m_Resolver.AskedCount(), 20u);
}

TEST_F(DnsBLTest, ALateTimedOutThreadIsFreeAgain) {
  m_Resolver.hosts["late.test"] = "127.0.0.2";
  m_Resolver.delays["late.test"] = 1500;
  m_Resolver.hosts["quick.test"] = "127.0.0.9";
  auto pool = StartPool(1);
  char answer[64] = "x";
  EXPECT_FALSE(pool->SubmitRequest("late.test", "late", answer, sizeof(answer), 1));
  EXPECT_STREQ(answer, "");
  EXPECT_TRUE(Contains(DailyLog(), "TDBLH: DnsBL Server 'late.test' Time Out"));
  // Still resolving: the next request is asked beside the pool, and the
  // late answer is dropped.
  EXPECT_TRUE(pool->SubmitRequest("quick.test", "quick", answer, sizeof(answer), 3));
  EXPECT_STREQ(answer, "127.0.0.9");
  EXPECT_EQ(m_Resolver.AskedCount(), 2u);
}

TEST_F(DnsBLTest, AnUnansweredQueryCountsAsTheSettingSays) {
  Fill({{"hang.test", "R", "127.0.0.2", "0", "1", "n"}});
  m_Resolver.delays["99.2.0.192.hang.test"] = 1200;
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  for (bool threaded : {false, true}) {
    std::unique_ptr<ZRThreadDnsBLHandling> pool;
    if (threaded) pool = StartPool(1);
    smtp.m_DnsBLUnansweredIsListed = 0;
    EXPECT_FALSE(Check("192.0.2.99")) << threaded;
    smtp.m_DnsBLUnansweredIsListed = 1;
    std::string report;
    EXPECT_TRUE(Check("192.0.2.99", &report)) << threaded;
    EXPECT_EQ(report, "hang.test");
    // The pool's thread is still busy with the hanging query; let it end.
    if (pool) std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  }
  smtp.m_DnsBLUnansweredIsListed = 0;
  EXPECT_TRUE(Contains(DailyLog(), "DBL: No Answer for (99.2.0.192.hang.test) in Time - Counted as Listed"));
  EXPECT_TRUE(Contains(DailyLog(), "DBL: No Answer for (99.2.0.192.hang.test) in Time - Counted as Not Listed"));
}

TEST_F(DnsBLTest, AnAddresssAnswerIsKeptAndOneSlowAddressDelaysNoOther) {
  // The session's check keeps the answer the mover then uses; the mover's
  // question about an address without one never waits, is asked once
  // however often it is put, and tells its askers when it is kept.
  Fill({{"bl.test", "R", "127.0.0.2", "0", "5", "N"}});
  m_Resolver.delays["98.2.0.192.bl.test"] = 800;
  ZRDnsBL::ForgetAnswers();
  std::string report;
  EXPECT_TRUE(m_Table.CheckAddressKept(&m_Context, "192.0.2.99", nullptr, 0));
  EXPECT_TRUE(m_Table.CheckAddressKept(&m_Context, "192.0.2.99", nullptr, 0));
  EXPECT_EQ(m_Table.AskAddress("192.0.2.99", &report, nullptr), ZRDnsBL::Answer::kListed);
  EXPECT_EQ(report, "bl.test");
  EXPECT_EQ(m_Resolver.AskedCount(), 1u);

  std::mutex lock;
  std::condition_variable told;
  int answers = 0;
  auto done = [&] {
    std::lock_guard<std::mutex> guard(lock);
    ++answers;
    told.notify_all();
  };
  EXPECT_EQ(m_Table.AskAddress("192.0.2.98", nullptr, done), ZRDnsBL::Answer::kPending);
  EXPECT_EQ(m_Table.AskAddress("192.0.2.98", nullptr, done), ZRDnsBL::Answer::kPending);
  // Meanwhile the other address answers from what is kept.
  EXPECT_EQ(m_Table.AskAddress("192.0.2.99", nullptr, done), ZRDnsBL::Answer::kListed);
  EXPECT_EQ(m_Table.AskAddress("10.1.2.3", nullptr, done), ZRDnsBL::Answer::kNotListed);
  {
    std::unique_lock<std::mutex> guard(lock);
    EXPECT_TRUE(told.wait_for(guard, std::chrono::seconds(30), [&] { return answers == 2; }));
  }
  EXPECT_EQ(m_Table.AskAddress("192.0.2.98", nullptr, done), ZRDnsBL::Answer::kNotListed);
  EXPECT_FALSE(m_Table.CheckAddressKept(&m_Context, "192.0.2.98", nullptr, 0));
  EXPECT_EQ(m_Resolver.AskedCount(), 2u);
  ZRDnsBL::ForgetAnswers();
}

TEST_F(DnsBLTest, ThreadCountsAndStop) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  smtp.m_SmtpDnsBlThreadCount = 40;
  EXPECT_EQ(ZRThreadDnsBLHandling::WantedThreads(), 16);
  smtp.m_SmtpDnsBlThreadCount = 0;
  EXPECT_EQ(ZRThreadDnsBLHandling::WantedThreads(), 1);

  // The program's stop-threads event ends the pool (nothing else would:
  // it has no work and no end of its own).
  static std::atomic<bool> stop{false};
  auto pool = StartPool(3);
  ZRLibrarySettings::SetStopThreadsCheck([] { return stop.load(); });
  stop = true;
  EXPECT_EQ(pool->Wait(30000), zr::sys::kWaitObject0);
  ZRLibrarySettings::SetStopThreadsCheck(nullptr);
  stop = false;
  // Terminate ends a fresh one: a thread that did not end is waited for
  // up to the stop's bound and named.
  auto second = StartPool(2);
  second->Terminate(0);
  EXPECT_FALSE(Contains(DailyLog(), "did not stop within"));
}

TEST(ZRDnsBLResolver, ListedAndCleanAddressesThroughRealDns) {
  if (access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "dnsmasq is not installed";
  std::string work = MakeTempDir("dnsbl");
  // The sandbox's first process of its own process namespace: its
  // dnsmasq ends with it.
  int rc = zr::test::Run({"/usr/bin/unshare", "-r", "--net", "--mount", "--pid", "--fork", "--kill-child",
                          "--mount-proc", "--", HelperPath("zrtable_dnsbl_sandbox"), work},
                         {}, 60000);
  if (rc != 0 && ReadFile(work + "/results").empty())
    GTEST_SKIP() << "no network namespace for the sandbox (exit " << rc << ")";
  ASSERT_EQ(rc, 0);
  std::string results = ReadFile(work + "/results");
  EXPECT_TRUE(Contains(results, "sync-99=listed:bl.test\n")) << results;
  EXPECT_TRUE(Contains(results, "sync-98=clean\n")) << results;
  EXPECT_TRUE(Contains(results, "threads=2\n")) << results;
  EXPECT_TRUE(Contains(results, "threaded-99=listed:bl.test\n")) << results;
  EXPECT_TRUE(Contains(results, "threaded-98=clean\n")) << results;
}
