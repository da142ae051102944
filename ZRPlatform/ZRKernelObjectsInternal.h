// The layout of a kernel-object file and of a handle, shared by the object
// layer and the diagnostic listing (ZRListKernelObjects). Not for callers:
// they use ZRKernelObjects.h.
//
// The file is one page: a header naming the object (magic, layout version,
// kind, full name) and the body of its kind. A change of the layout bumps
// kVersion, so a process of an older build never misreads a newer object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/types.h>

#include "ZRKernelObjects.h"

namespace zr::sys::kobj {

class MutexIdentity;

inline constexpr uint32_t kMagic = 0x4F4B525A;  // "ZRKO"
inline constexpr uint32_t kVersion = 2;
inline constexpr size_t kMaxName = 511;
inline constexpr int kMaxHolders = 64;

enum class Kind : uint32_t { Event = 1, Mutex = 2, Semaphore = 3 };

// A process that took units of a semaphore; the start time tells a reused
// pid from the original process.
struct Holder {
  pid_t pid;
  int32_t units;
  uint64_t startTime;
};

struct Shared {
  uint32_t magic;
  uint32_t version;
  uint32_t kind;
  uint32_t reserved;
  char name[kMaxName + 1];
  union {
    struct {
      std::atomic<uint32_t> state;  // 1 signalled
      uint32_t manual;
      std::atomic<uint32_t> waiters;  // sleepers on state (a crash may leave it high)
    } event;
    struct {
      pthread_mutex_t mutex;
    } mutex;
    struct {
      std::atomic<uint32_t> count;
      int32_t maximum;
      std::atomic<uint32_t> waiters;  // sleepers on count
      pthread_mutex_t holderLock;
      Holder holders[kMaxHolders];
    } semaphore;
  };
};
static_assert(sizeof(Shared) <= 4096, "a kernel object fits one page");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "futex words are plain words");

// "Global\" and "Local\" name the same place here.
std::string StripNamespace(const std::string& name);
// The file-name prefix of kernel-object files in RunDir().
std::string FilePrefix();

}  // namespace zr::sys::kobj

namespace zr::sys {

struct KernelObject {
  static constexpr uint32_t kLive = 0x4B4F424A;
  uint32_t magic = kLive;
  kobj::Kind kind = kobj::Kind::Event;
  bool shared = false;  // a named object (file-backed, shared futexes)
  int fd = -1;
  kobj::Shared* body = nullptr;
  std::string path;
  std::string name;
  std::atomic<int32_t> holds{0};  // mutex holds taken through this handle
  uint32_t manual = 0;    // an event's reset kind, kept for a private copy
  int32_t maximum = 0;    // a semaphore's maximum, kept for a private copy
  std::shared_ptr<kobj::MutexIdentity> mutexIdentity;  // see ZRRobustMutex.h
};

}  // namespace zr::sys
