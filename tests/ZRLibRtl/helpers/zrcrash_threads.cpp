// Several threads fault at the same moment: one report, one death.
#include <atomic>
#include <thread>
#include <vector>

#include "zrcrash_common.h"

volatile int* volatile g_nowhere = nullptr;
std::atomic<int> g_waiting{0};

int main(int argc, char** argv) {
  CrashHelperStart(argc, argv);
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([] {
      ZRExceptionHandlerThreadInit();
      g_waiting.fetch_add(1);
      // Spins until all eight threads have checked in, so that their writes through null come
      // nearly together. Each has prepared itself for the handler first, because nothing after the
      // fault could.
      while (g_waiting.load() < kThreads) {
      }
      *g_nowhere = 1;
    });
  }
  for (std::thread& t : threads) t.join();
  return 0;
}
