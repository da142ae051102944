// Work spread over the cores (see ZRWorkPool.h).
#include "ZRWorkPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "ZRThreadSys.h"

namespace {

// One call's ranges: taken by whoever comes (the caller and the workers)
// until none is left; the caller waits until every range taken has run.
struct Job {
  const std::function<void(size_t, size_t)>* body = nullptr;
  size_t count = 0;
  size_t grain = 1;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex lock;
  std::condition_variable finished;
};

struct Pool {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Job>> jobs;  // calls with ranges left, oldest first
  size_t workers = 0;                     // started and not ended
  size_t idle = 0;                        // of them, waiting for work
};

Pool& ThePool() {
  static auto* pool = new Pool;  // lives to the end: workers may outlast main
  return *pool;
}

// Runs ranges of the job until none is left to take.
void Drain(Job& job) {
  while (true) {
    size_t begin = job.next.fetch_add(job.grain);
    if (begin >= job.count) return;
    size_t end = std::min(job.count, begin + job.grain);
    (*job.body)(begin, end);
    if (job.done.fetch_add(end - begin) + (end - begin) == job.count) {
      std::lock_guard<std::mutex> lock(job.lock);
      job.finished.notify_all();
    }
  }
}

int WorkerBody() {
  Pool& pool = ThePool();
  std::unique_lock<std::mutex> lock(pool.lock);
  while (true) {
    while (!pool.jobs.empty() && pool.jobs.front()->next.load() >= pool.jobs.front()->count) pool.jobs.pop_front();
    if (pool.jobs.empty()) {
      ++pool.idle;
      bool woken = pool.wake.wait_for(lock, std::chrono::milliseconds(ZRWorkPool::kIdleMs),
                                      [&pool] { return !pool.jobs.empty(); });
      --pool.idle;
      if (!woken) {
        --pool.workers;
        return 0;
      }
      continue;
    }
    std::shared_ptr<Job> job = pool.jobs.front();
    lock.unlock();
    Drain(*job);
    lock.lock();
  }
}

}  // namespace

size_t ZRWorkPool::Width() {
  static const size_t width = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkers + 1);
  return width;
}

void ZRParallelFor(size_t count, size_t grain, const std::function<void(size_t begin, size_t end)>& body) {
  if (count == 0) return;
  grain = std::max<size_t>(grain, 1);
  size_t ranges = (count + grain - 1) / grain;
  if (ranges == 1 || ZRWorkPool::Width() == 1) {
    for (size_t begin = 0; begin < count; begin += grain) body(begin, std::min(count, begin + grain));
    return;
  }
  auto job = std::make_shared<Job>();
  job->body = &body;
  job->count = count;
  job->grain = grain;
  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> lock(pool.lock);
    pool.jobs.push_back(job);
    // Workers for the ranges the caller does not take itself; busy ones
    // come to this call once they are through with the calls before it.
    size_t wanted = std::min(ranges - 1, ZRWorkPool::Width() - 1);
    while (pool.workers < wanted) {
      if (!zr::sys::StartThread(WorkerBody, false)) break;
      ++pool.workers;
    }
  }
  pool.wake.notify_all();
  Drain(*job);
  std::unique_lock<std::mutex> lock(job->lock);
  job->finished.wait(lock, [&job] { return job->done.load() == job->count; });
}
