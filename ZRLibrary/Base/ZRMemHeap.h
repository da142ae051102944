// ZRMemHeap: a ZRMem bound for life to the heap it is built with, with no
// fallback allocator (a null heap allocates nothing). Used where every
// block must go with the heap, a thread's heap for example.
#pragma once

#include "ZRMem.h"

class ZRMemHeap : public ZRMem {
 public:
  ZRMemHeap(ZRHeap* heap, size_t capacity);
  explicit ZRMemHeap(ZRHeap* heap);
};
