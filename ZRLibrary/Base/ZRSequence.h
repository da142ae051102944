// Sequence numbers of the class library's objects (strings, blocks): each
// class counts on its own, named by a tag type. Numbers are taken by each
// thread in runs of 1024, so building objects on many threads does not meet
// on one shared word. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>

template <typename Tag>
uint32_t ZRNextSequence() {
  constexpr uint32_t kRun = 1024;
  static std::atomic<uint32_t> counter{0};
  thread_local uint32_t next = 0, end = 0;
  if (next == end) {
    next = counter.fetch_add(kRun, std::memory_order_relaxed) + 1;
    end = next + kRun;
  }
  return next++;
}
