// ZRWorkPool: spreads a large piece of work that splits into independent
// items (the first read of a big folder's messages, a search through
// them) over the machine's cores.
//
// ZRParallelFor(count, grain, body) calls body(begin, end) on ranges that
// cover [0, count) once, each at most grain items, and returns when all
// have run. The calling thread takes ranges itself, and the process-wide
// pool's workers (one fewer than the cores, at most kMaxWorkers) take
// ranges beside it; so a call always makes progress, even while every
// worker serves another session's work, and work of a few items never
// waits for a thread. Workers start when first needed and end after
// kIdleMs without work, so an idle service keeps none.
//
// A body must not throw and must not call ZRParallelFor itself; it runs on
// any thread, so it touches only what it is given and what is safe from
// several threads.
//
// Thread-safety: any number of threads may call at once; their ranges
// share the workers in the order the calls came.
#pragma once

#include <cstddef>
#include <functional>

class ZRWorkPool {
 public:
  static constexpr size_t kMaxWorkers = 15;
  static constexpr int kIdleMs = 10000;

  // How many threads work on one call at most (the workers and the caller).
  static size_t Width();
};

void ZRParallelFor(size_t count, size_t grain, const std::function<void(size_t begin, size_t end)>& body);
