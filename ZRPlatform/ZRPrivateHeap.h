// Private heaps: a tracked arena over calloc/free.
//
// A heap hands out zeroed blocks and remembers every block it handed out,
// so that destroying the heap frees whatever is still allocated from it
// (a thread's heap goes with the thread, whatever its objects forgot).
// Blocks are linked into their heap's list through a small header in front
// of them; a block freed through another heap than its own is refused.
//
// Thread-safety: a heap is serialised by its own mutex unless it was
// created with kHeapNoSerialize (then one thread uses it at a time).
// HeapDestroy must not race with other calls on the same heap.
// Failures return null/false and set LastError().
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZRExport.h"

namespace zr::sys {

struct PrivateHeap;
using HeapHandle = PrivateHeap*;

// Options of HeapCreate.
inline constexpr uint32_t kHeapNoSerialize = 0x00000001;

// initialSize is a hint only; maximumSize 0 lets the heap grow without
// limit, otherwise the bytes in use never pass it (an allocation that would
// is refused).
ZR_EXPORT HeapHandle HeapCreate(uint32_t options, size_t initialSize, size_t maximumSize);
// Frees every block still allocated, then the heap. False for a null heap.
ZR_EXPORT bool HeapDestroy(HeapHandle heap);
// size zeroed bytes (a size of 0 gives a valid, empty block).
ZR_EXPORT void* HeapAlloc(HeapHandle heap, size_t size);
// False for a null block, or a block that does not belong to the heap.
ZR_EXPORT bool HeapFree(HeapHandle heap, void* block);
// The size a block was allocated with; SIZE_MAX when it is not the heap's.
ZR_EXPORT size_t HeapSize(HeapHandle heap, const void* block);
// Blocks currently allocated from the heap (diagnostics).
ZR_EXPORT size_t HeapBlockCount(HeapHandle heap);

}  // namespace zr::sys
