// Text buffers on a fixed heap (see ZRMemHeap.h).
#include "ZRMemHeap.h"

ZRMemHeap::ZRMemHeap(ZRHeap* heap, size_t capacity) : ZRMem(heap, NoFallback{}) { Allocate(capacity); }

ZRMemHeap::ZRMemHeap(ZRHeap* heap) : ZRMem(heap, NoFallback{}) {}
