// Private heaps (see ZRPrivateHeap.h).
#include "ZRPrivateHeap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "ZRKernelObjects.h"
#include "ZRSys.h"

namespace zr::sys {

namespace {

constexpr uint32_t kLiveMagic = 0x5A524850;  // "ZRHP"
constexpr uint32_t kFreedMagic = 0x66726565;
constexpr uint32_t kErrorNotEnoughMemory = 8;

// A serialised heap spreads its blocks over several lists, each with its
// own lock, so that threads allocating at once rarely wait for each other.
constexpr unsigned kStripes = 16;

// In front of every block; 32 bytes keep the block 16-byte aligned.
struct alignas(16) BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
  PrivateHeap* heap;
  uint32_t magic;
  uint32_t stripe;
  size_t size;
};

struct alignas(64) Stripe {
  std::mutex lock;
  BlockHeader* first = nullptr;
  size_t blocks = 0;
};

}  // namespace

struct PrivateHeap {
  bool serialised;
  size_t maximum;  // 0: no limit
  std::atomic<size_t> inUse{0};
  Stripe stripes[kStripes];
};

namespace {

// Locks a stripe unless the heap was made for one thread.
class StripeGuard {
 public:
  StripeGuard(PrivateHeap* heap, Stripe& stripe) : stripe_(heap->serialised ? &stripe : nullptr) {
    if (stripe_) stripe_->lock.lock();
  }
  ~StripeGuard() {
    if (stripe_) stripe_->lock.unlock();
  }
  StripeGuard(const StripeGuard&) = delete;
  StripeGuard& operator=(const StripeGuard&) = delete;

 private:
  Stripe* stripe_;
};

// Threads take the stripes in turn, so that a few busy threads never
// share one.
std::atomic<unsigned> g_nextStripe{0};

unsigned ThreadStripe(const PrivateHeap* heap) {
  if (!heap->serialised) return 0;
  static thread_local unsigned mine = g_nextStripe.fetch_add(1, std::memory_order_relaxed) % kStripes;
  return mine;
}

BlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                        sizeof(BlockHeader));
}

bool Owns(const PrivateHeap* heap, const BlockHeader* h) {
  return h->magic == kLiveMagic && h->heap == heap && h->stripe < kStripes;
}

// Reserves size bytes against the heap's maximum (only a bounded heap
// keeps the count, which would otherwise be one more shared word).
bool Reserve(PrivateHeap* heap, size_t size) {
  if (!heap->maximum) return true;
  size_t used = heap->inUse.load(std::memory_order_relaxed);
  do {
    if (size > heap->maximum || used > heap->maximum - size) return false;
  } while (!heap->inUse.compare_exchange_weak(used, used + size, std::memory_order_relaxed));
  return true;
}

}  // namespace

HeapHandle HeapCreate(uint32_t options, size_t /*initialSize*/, size_t maximumSize) {
  PrivateHeap* heap = new (std::nothrow) PrivateHeap;
  if (!heap) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  heap->serialised = (options & kHeapNoSerialize) == 0;
  heap->maximum = maximumSize;
  return heap;
}

bool HeapDestroy(HeapHandle heap) {
  if (!heap) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  for (Stripe& stripe : heap->stripes) {
    BlockHeader* h = stripe.first;
    while (h) {
      BlockHeader* next = h->next;
      h->magic = kFreedMagic;
      free(h);
      h = next;
    }
  }
  delete heap;
  return true;
}

void* HeapAlloc(HeapHandle heap, size_t size) {
  if (!heap) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  if (size > SIZE_MAX - sizeof(BlockHeader) || !Reserve(heap, size)) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  auto* h = static_cast<BlockHeader*>(calloc(1, sizeof(BlockHeader) + size));
  if (!h) {
    if (heap->maximum) heap->inUse.fetch_sub(size, std::memory_order_relaxed);
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  unsigned index = ThreadStripe(heap);
  Stripe& stripe = heap->stripes[index];
  h->heap = heap;
  h->magic = kLiveMagic;
  h->stripe = index;
  h->size = size;
  StripeGuard guard(heap, stripe);
  h->next = stripe.first;
  if (stripe.first) stripe.first->prev = h;
  stripe.first = h;
  ++stripe.blocks;
  return h + 1;
}

bool HeapFree(HeapHandle heap, void* block) {
  if (!heap || !block) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  BlockHeader* h = HeaderOf(block);
  if (!Owns(heap, h)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  Stripe& stripe = heap->stripes[h->stripe];
  {
    StripeGuard guard(heap, stripe);
    if (h->magic != kLiveMagic) {  // freed meanwhile by another thread
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    if (h->prev) h->prev->next = h->next;
    else stripe.first = h->next;
    if (h->next) h->next->prev = h->prev;
    --stripe.blocks;
    h->magic = kFreedMagic;
  }
  if (heap->maximum) heap->inUse.fetch_sub(h->size, std::memory_order_relaxed);
  free(h);
  return true;
}

size_t HeapSize(HeapHandle heap, const void* block) {
  if (!heap || !block) return SIZE_MAX;
  const BlockHeader* h = HeaderOf(block);
  return Owns(heap, h) ? h->size : SIZE_MAX;
}

size_t HeapBlockCount(HeapHandle heap) {
  if (!heap) return 0;
  size_t count = 0;
  for (Stripe& stripe : heap->stripes) {
    StripeGuard guard(heap, stripe);
    count += stripe.blocks;
  }
  return count;
}

}  // namespace zr::sys
