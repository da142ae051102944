// Platform threads (see ZRThreadSys.h).
#include "ZRThreadSys.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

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

void* ThreadMain(void* arg) {
  // The thread keeps its own reference, so the block outlives every handle.
  std::unique_ptr<ThreadRef> self(static_cast<ThreadRef*>(arg));
  ThreadBlock& block = **self;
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

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return nullptr;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, ClampStack(stackSize));
  auto* arg = new ThreadRef(thread);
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
