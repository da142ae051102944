// ZRHeap: one private heap of the class library.
//
// Blocks come zeroed, with one spare byte past the size asked for, so a
// block used as text is always terminated. Destroying the heap frees every
// block still allocated from it.
//
// Two process-wide heaps serve strings (GetStringHeap, 256 KiB hint) and
// blocks (GetBlockHeap, 2 MiB hint); each is created on first use and never
// destroyed. Those two are serialised and usable from any thread; a heap
// created with kHeapNoSerialize belongs to one thread.
//
// Failure form: a failed allocation returns null; Realloc returns the old
// block unchanged when it cannot allocate; a heap that cannot be destroyed
// is logged ("HP: ...") and forgotten.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZRObject.h"
#include "ZRPrivateHeap.h"

class ZRHeap : public ZRObject {
 public:
  ZRHeap(uint32_t options, size_t initialSize, size_t maximumSize);
  ~ZRHeap() override;
  ZRHeap(const ZRHeap&) = delete;
  ZRHeap& operator=(const ZRHeap&) = delete;

  // Creates the heap when none is held; true when one is held afterwards.
  bool Create(uint32_t options, size_t initialSize, size_t maximumSize);
  // Destroys the heap and every block left in it.
  bool DeleteHeap();

  // size + 1 zeroed bytes.
  char* Alloc(size_t size);
  // A zeroed copy of the text with two spare bytes (null text: empty text).
  char* AllocString(const char* text);
  // newSize + 1 zeroed bytes holding the first min(oldSize, newSize) bytes
  // of block; block is freed. newSize 0 means the old text's length + 1,
  // oldSize 0 the same. Without a block, a new one; on failure, block.
  char* Realloc(char* block, size_t newSize, size_t oldSize);
  bool Free(void* block);

  zr::sys::HeapHandle GetHandle() const { return m_hHeap; }

  static ZRHeap* GetStringHeap();
  static ZRHeap* GetBlockHeap();

 private:
  zr::sys::HeapHandle m_hHeap = nullptr;
};
