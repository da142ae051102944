// Work spread over the cores: every item runs once whatever the grain, the
// calls of several threads at once all finish, and a call of a few items
// runs on the caller alone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ZRWorkPool.h"

namespace {

TEST(ZRWorkPool, EveryItemRunsOnceWhateverTheGrainAndTheCallers) {
  for (size_t grain : {size_t(1), size_t(7), size_t(64), size_t(5000)}) {
    std::vector<std::atomic<int>> runs(3000);
    ZRParallelFor(runs.size(), grain, [&](size_t begin, size_t end) {
      EXPECT_LE(end - begin, grain);
      for (size_t i = begin; i < end; ++i) runs[i].fetch_add(1);
    });
    for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "grain " << grain << " item " << i;
  }
  // Several sessions at once share the workers; each call sees its own
  // items done when it returns.
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 6; ++c)
    callers.emplace_back([&wrong] {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> runs(500);
        ZRParallelFor(runs.size(), 3, [&](size_t begin, size_t end) {
          for (size_t i = begin; i < end; ++i) runs[i].fetch_add(1);
        });
        for (auto& r : runs)
          if (r.load() != 1) wrong.fetch_add(1);
      }
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Nothing to do, or one range: on the caller's own thread.
  ZRParallelFor(0, 4, [](size_t, size_t) { ADD_FAILURE() << "nothing to run"; });
  std::thread::id ran;
  ZRParallelFor(4, 16, [&ran](size_t, size_t) { ran = std::this_thread::get_id(); });
  EXPECT_EQ(ran, std::this_thread::get_id());
  EXPECT_GE(ZRWorkPool::Width(), 1u);
}

}  // namespace
