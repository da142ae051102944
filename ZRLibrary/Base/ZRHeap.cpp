// Private heaps (see ZRHeap.h).
#include "ZRHeap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ZRLibOutput.h"

namespace {
constexpr size_t kStringHeapSize = 262144;
constexpr size_t kBlockHeapSize = 2097152;
}  // namespace

ZRHeap::ZRHeap(uint32_t options, size_t initialSize, size_t maximumSize) {
  Create(options, initialSize, maximumSize);
}

ZRHeap::~ZRHeap() { DeleteHeap(); }

bool ZRHeap::Create(uint32_t options, size_t initialSize, size_t maximumSize) {
  // While a heap is held, the options and sizes of a further call are ignored.
  if (!m_hHeap) m_hHeap = zr::sys::HeapCreate(options, initialSize, maximumSize);
  return m_hHeap != nullptr;
}

bool ZRHeap::DeleteHeap() {
  if (!m_hHeap) return true;
  bool done = zr::sys::HeapDestroy(m_hHeap);
  if (!done)
    ZRLibWriteLog(__FILE__, __LINE__, "ZRHeap::DeleteHeap", "HP: Unable to Destroy Heap Handle '0x%08lx'",
                  reinterpret_cast<unsigned long>(m_hHeap));
  m_hHeap = nullptr;
  return done;
}

char* ZRHeap::Alloc(size_t size) {
  // One byte is added below, and SIZE_MAX + 1 would wrap round to a request for 0 bytes.
  if (!m_hHeap || size == SIZE_MAX) return nullptr;
  return static_cast<char*>(zr::sys::HeapAlloc(m_hHeap, size + 1));
}

char* ZRHeap::AllocString(const char* text) {
  size_t length = text ? strlen(text) : 0;
  // For "abc" this asks Alloc for 5 bytes, which takes 6 from the heap; 3 are copied and the rest
  // stay zero.
  char* copy = Alloc(length + 2);
  if (copy && length) memcpy(copy, text, length);
  return copy;
}

char* ZRHeap::Realloc(char* block, size_t newSize, size_t oldSize) {
  // The strlen defaults need a terminated text in the block: "abc" with both sizes 0 gives 4 and
  // 4, so the terminator is copied too.
  if (newSize == 0) newSize = block ? strlen(block) + 1 : 1;
  char* fresh = Alloc(newSize);
  // The old block is still valid but has only its old size. A caller must compare the pointers
  // before writing past that size.
  if (!fresh) return block;
  if (!block) return fresh;
  if (oldSize == 0) oldSize = strlen(block) + 1;
  // Never read past the old block, whatever size the caller believes it has.
  size_t held = zr::sys::HeapSize(m_hHeap, block);
  if (held != SIZE_MAX) oldSize = std::min(oldSize, held);
  // The smaller size bounds the copy on both sides: with oldSize 50, a held size of 11 and newSize
  // 20, 11 bytes are copied.
  memcpy(fresh, block, std::min(oldSize, newSize));
  Free(block);
  return fresh;
}

bool ZRHeap::Free(void* block) {
  if (!m_hHeap || !block) return false;
  return zr::sys::HeapFree(m_hHeap, block);
}

// Both process-wide heaps outlive every string and block, also those of
// static objects torn down after main returns.
ZRHeap* ZRHeap::GetStringHeap() {
  static ZRHeap* heap = new ZRHeap(0, kStringHeapSize, 0);
  return heap;
}

ZRHeap* ZRHeap::GetBlockHeap() {
  static ZRHeap* heap = new ZRHeap(0, kBlockHeapSize, 0);
  return heap;
}
