// Platform threads (see ZRThreadSys.h).
#include "ZRThreadSys.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "ZRKernelObjects.h"
#include "ZRSys.h"

namespace zr::sys {

struct ThreadBlock {
  std::mutex lock;
  std::condition_variable changed;
  std::function<int()> body;
  pid_t tid = 0;
  bool idKnown = false;
  bool held = false;       // waiting at the start gate
  bool cancelled = false;  // released from the gate after a stop request
  bool ended = false;
  int exitCode = 0;
  std::atomic<bool> stop{false};
};

namespace {

std::atomic<void (*)()> g_startHook{nullptr};
thread_local ThreadBlock* t_current = nullptr;

// Marks the block ended however the body leaves, an escaping exception
// included.
struct EndMark {
  ThreadBlock& block;
  int code = 0;
  ~EndMark() {
    std::lock_guard<std::mutex> guard(block.lock);
    block.body = nullptr;
    block.exitCode = code;
    block.ended = true;
    block.changed.notify_all();
    t_current = nullptr;
  }
};

// Runs one block on the calling thread: start hook, id, start gate, body.
void RunBlock(ThreadRef self) {
  ThreadBlock& block = *self;
  t_current = &block;
  if (void (*hook)() = g_startHook.load()) hook();
  {
    std::unique_lock<std::mutex> guard(block.lock);
    block.tid = CurrentThreadId();
    block.idKnown = true;
    block.changed.notify_all();
    block.changed.wait(guard, [&] { return !block.held; });
  }
  EndMark mark{block};
  // A thread asked to stop while still held at its gate never runs its body.
  if (block.body && !block.cancelled) mark.code = block.body();
}

// --- reuse of ended threads ------------------------------------------------------
//
// A thread whose body returned waits a while for the next StartThread with
// the same stack size instead of ending: a server that starts a thread per
// connection then pays for thread creation (clone, stack mapping, guard
// page) only when more threads run at once than before. The waiting
// threads are few and bounded; one that is not wanted within the linger
// time ends as any other. A waiting thread gives the pages of its stack
// below its wait back to the system: what the last body touched is not
// held for the linger time (the next body has fresh pages faulted in).

constexpr size_t kMaximumIdle = 256;
constexpr auto kLinger = std::chrono::seconds(10);

// Returns the calling thread's stack pages below its frame (one page left
// for this call's own) to the system; they read as zeros when touched
// again.
void ReleaseStackBelow() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || !low) return;
  uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  // The frame itself, not a local's address: a sanitizer may keep locals
  // on a stack of its own, outside this thread's.
  uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t base = (reinterpret_cast<uintptr_t>(low) + page - 1) & ~(page - 1);
  if (frame < base + 2 * page || frame >= reinterpret_cast<uintptr_t>(low) + size) return;
  uintptr_t end = (frame - page) & ~(page - 1);
  madvise(reinterpret_cast<void*>(base), end - base, MADV_DONTNEED);
}

struct Worker {
  std::condition_variable wake;
  ThreadRef next;  // the block handed over, null while idle
  size_t stack = 0;
  pid_t tid = 0;
};

struct Pool {
  std::mutex lock;
  std::vector<Worker*> idle;  // most recently parked last
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // never destroyed: threads may park at exit
  return *pool;
}

// Hands the block to an idle thread with that stack size; false when none.
bool HandToIdle(const ThreadRef& block, size_t stack) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> guard(pool.lock);
  for (size_t i = pool.idle.size(); i-- > 0;) {
    Worker* worker = pool.idle[i];
    if (worker->stack != stack) continue;
    pool.idle.erase(pool.idle.begin() + static_cast<std::ptrdiff_t>(i));
    {
      // The id is the worker's: known before StartThread returns.
      std::lock_guard<std::mutex> blockGuard(block->lock);
      block->tid = worker->tid;
      block->idKnown = true;
    }
    worker->next = block;
    worker->wake.notify_one();
    return true;
  }
  return false;
}

// Parks the calling thread until it is handed a block (returned) or its
// linger time runs out (null: the thread ends).
ThreadRef Park(Worker& worker) {
  ReleaseStackBelow();
  Pool& pool = ThePool();
  std::unique_lock<std::mutex> guard(pool.lock);
  if (pool.idle.size() >= kMaximumIdle) return nullptr;
  pool.idle.push_back(&worker);
  bool handed = worker.wake.wait_for(guard, kLinger, [&] { return worker.next != nullptr; });
  if (!handed) {
    for (size_t i = 0; i < pool.idle.size(); ++i)
      if (pool.idle[i] == &worker) {
        pool.idle.erase(pool.idle.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    return nullptr;
  }
  ThreadRef next = std::move(worker.next);
  worker.next = nullptr;
  return next;
}

struct Start {
  ThreadRef block;
  size_t stack;
};

void* ThreadMain(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  Worker worker;
  worker.stack = start->stack;
  worker.tid = CurrentThreadId();
  // The thread holds its block's reference while the body runs, so the
  // block outlives every handle.
  ThreadRef block = std::move(start->block);
  start.reset();
  while (block) {
    RunBlock(std::move(block));
    block = Park(worker);
  }
  return nullptr;
}

size_t ClampStack(size_t size) {
  const size_t maximum = size_t(64) << 20;
  if (size < kMinimumThreadStack) return kMinimumThreadStack;
  return size > maximum ? maximum : size;
}

}  // namespace

ThreadRef StartThread(std::function<int()> body, bool suspended, size_t stackSize) {
  ThreadRef thread = std::make_shared<ThreadBlock>();
  thread->body = std::move(body);
  thread->held = suspended;
  size_t stack = ClampStack(stackSize);
  if (HandToIdle(thread, stack)) return thread;

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return nullptr;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, stack);
  auto* arg = new Start{thread, stack};
  pthread_t id;
  int rc = pthread_create(&id, &attr, ThreadMain, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    SetLastError(static_cast<uint32_t>(rc));
    return nullptr;
  }
  std::unique_lock<std::mutex> guard(thread->lock);
  thread->changed.wait(guard, [&] { return thread->idKnown; });
  return thread;
}

int ResumeThread(const ThreadRef& thread) {
  if (!thread) return 0;
  std::lock_guard<std::mutex> guard(thread->lock);
  if (!thread->held) return 0;
  thread->held = false;
  thread->cancelled = thread->stop.load();
  thread->changed.notify_all();
  return 1;
}

uint32_t WaitThread(const ThreadRef& thread, int32_t timeoutMs) {
  if (!thread) return kWaitObject0;
  std::unique_lock<std::mutex> guard(thread->lock);
  auto ended = [&] { return thread->ended; };
  if (timeoutMs < 0) {
    thread->changed.wait(guard, ended);
    return kWaitObject0;
  }
  bool done = thread->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), ended);
  return done ? kWaitObject0 : kWaitTimeout;
}

bool ThreadEnded(const ThreadRef& thread) {
  if (!thread) return false;
  std::lock_guard<std::mutex> guard(thread->lock);
  return thread->ended;
}

int ThreadExitCode(const ThreadRef& thread) {
  if (!thread) return 0;
  std::lock_guard<std::mutex> guard(thread->lock);
  return thread->exitCode;
}

pid_t ThreadId(const ThreadRef& thread) {
  if (!thread) return 0;
  std::lock_guard<std::mutex> guard(thread->lock);
  return thread->tid;
}

bool IsCurrentThread(const ThreadRef& thread) { return thread && t_current == thread.get(); }

pid_t CurrentThreadId() { return gettid(); }

void RequestThreadStop(const ThreadRef& thread) {
  if (!thread) return;
  std::lock_guard<std::mutex> guard(thread->lock);
  thread->stop = true;
  thread->changed.notify_all();
}

bool ThreadStopRequested(const ThreadRef& thread) { return thread && thread->stop.load(); }

bool CurrentThreadStopRequested() { return t_current && t_current->stop.load(); }

bool StopWait(int32_t timeoutMs) {
  if (!t_current) {
    if (timeoutMs > 0) usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    return false;
  }
  ThreadBlock& block = *t_current;
  std::unique_lock<std::mutex> guard(block.lock);
  auto stopped = [&] { return block.stop.load(); };
  if (timeoutMs < 0) {
    block.changed.wait(guard, stopped);
    return true;
  }
  return block.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), stopped);
}

void SetThreadStartHook(void (*hook)()) { g_startHook.store(hook); }

}  // namespace zr::sys
