// Private heaps (see ZRPrivateHeap.h).
#include "ZRPrivateHeap.h"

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

// In front of every block; 32 bytes keep the block 16-byte aligned.
struct alignas(16) BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
  PrivateHeap* heap;
  uint32_t magic;
  uint32_t reserved;
  size_t size;
};

}  // namespace

struct PrivateHeap {
  bool serialised;
  size_t maximum;  // 0: no limit
  size_t inUse = 0;
  size_t blocks = 0;
  BlockHeader* first = nullptr;
  std::mutex lock;
};

namespace {

// Locks the heap's mutex unless the heap was made for one thread.
class HeapGuard {
 public:
  explicit HeapGuard(PrivateHeap* heap) : heap_(heap) {
    if (heap_->serialised) heap_->lock.lock();
  }
  ~HeapGuard() {
    if (heap_->serialised) heap_->lock.unlock();
  }
  HeapGuard(const HeapGuard&) = delete;
  HeapGuard& operator=(const HeapGuard&) = delete;

 private:
  PrivateHeap* heap_;
};

BlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) -
                                        sizeof(BlockHeader));
}

bool Owns(PrivateHeap* heap, const BlockHeader* h) {
  return h->magic == kLiveMagic && h->heap == heap;
}

void Unlink(PrivateHeap* heap, BlockHeader* h) {
  if (h->prev) h->prev->next = h->next;
  else heap->first = h->next;
  if (h->next) h->next->prev = h->prev;
  heap->inUse -= h->size;
  --heap->blocks;
  h->magic = kFreedMagic;
}

}  // namespace

HeapHandle HeapCreate(uint32_t options, size_t /*initialSize*/, size_t maximumSize) {
  PrivateHeap* heap = new (std::nothrow) PrivateHeap;
  if (!heap) {
    SetLastError(8);  // not enough memory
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
  BlockHeader* h = heap->first;
  while (h) {
    BlockHeader* next = h->next;
    h->magic = kFreedMagic;
    free(h);
    h = next;
  }
  delete heap;
  return true;
}

void* HeapAlloc(HeapHandle heap, size_t size) {
  if (!heap) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  if (size > SIZE_MAX - sizeof(BlockHeader)) {
    SetLastError(8);
    return nullptr;
  }
  HeapGuard guard(heap);
  if (heap->maximum && (size > heap->maximum || heap->inUse > heap->maximum - size)) {
    SetLastError(8);
    return nullptr;
  }
  auto* h = static_cast<BlockHeader*>(calloc(1, sizeof(BlockHeader) + size));
  if (!h) {
    SetLastError(8);
    return nullptr;
  }
  h->heap = heap;
  h->magic = kLiveMagic;
  h->size = size;
  h->next = heap->first;
  if (heap->first) heap->first->prev = h;
  heap->first = h;
  heap->inUse += size;
  ++heap->blocks;
  return h + 1;
}

bool HeapFree(HeapHandle heap, void* block) {
  if (!heap || !block) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  BlockHeader* h = HeaderOf(block);
  {
    HeapGuard guard(heap);
    if (!Owns(heap, h)) {
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    Unlink(heap, h);
  }
  free(h);
  return true;
}

size_t HeapSize(HeapHandle heap, const void* block) {
  if (!heap || !block) return SIZE_MAX;
  HeapGuard guard(heap);
  const BlockHeader* h = HeaderOf(block);
  return Owns(heap, h) ? h->size : SIZE_MAX;
}

size_t HeapBlockCount(HeapHandle heap) {
  if (!heap) return 0;
  HeapGuard guard(heap);
  return heap->blocks;
}

}  // namespace zr::sys
