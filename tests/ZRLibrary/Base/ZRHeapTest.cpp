#include <gtest/gtest.h>

#include <cstring>

#include "ZRHeap.h"
#include "ZRPrivateHeap.h"

TEST(ZRHeap, DestroyedWithBlocksLeftFreesThem) {
  // Under AddressSanitizer a block left behind would be reported as a leak.
  auto* heap = new ZRHeap(0, 65536, 0);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(heap->Alloc(100 + i));
  EXPECT_EQ(zr::sys::HeapBlockCount(heap->GetHandle()), 100u);
  delete heap;
}

TEST(ZRHeap, BlocksAreZeroedWithSpareBytes) {
  ZRHeap heap(0, 0, 0);
  char* b = heap.Alloc(10);
  ASSERT_TRUE(b);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(b[i], 0);
  char* s = heap.AllocString("abc");
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(zr::sys::HeapSize(heap.GetHandle(), s), 6u) << "length + 2 spare + terminator";
  char* e = heap.AllocString(nullptr);
  ASSERT_TRUE(e);
  EXPECT_STREQ(e, "");
}

TEST(ZRHeap, ReallocRules) {
  ZRHeap heap(0, 0, 0);
  // No old block: a new one.
  char* b = heap.Realloc(nullptr, 4, 0);
  ASSERT_TRUE(b);
  memcpy(b, "wxyz", 4);
  // Shrinking keeps the first bytes; the old block is gone.
  char* c = heap.Realloc(b, 2, 4);
  EXPECT_EQ(std::string(c), "wx");
  EXPECT_EQ(zr::sys::HeapBlockCount(heap.GetHandle()), 1u) << "the old block was freed";
  // Sizes 0 mean "the old text's length + 1".
  char* d = heap.Realloc(c, 0, 0);
  EXPECT_STREQ(d, "wx");
  EXPECT_EQ(zr::sys::HeapSize(heap.GetHandle(), d), 4u);
  // An old size larger than the block is never read past its end.
  char* e = heap.Realloc(d, 100, 5000);
  EXPECT_STREQ(e, "wx");
  EXPECT_TRUE(heap.Free(e));
}

TEST(ZRHeap, RefusesForeignBlocksAndRespectsItsMaximum) {
  ZRHeap one(0, 0, 0), two(0, 0, 64);
  char* b = one.Alloc(8);
  EXPECT_FALSE(two.Free(b));
  EXPECT_TRUE(one.Free(b));
  EXPECT_TRUE(two.Alloc(40));
  EXPECT_FALSE(two.Alloc(40)) << "the heap's maximum is 64 bytes";
  char* old = two.Alloc(1);
  ASSERT_TRUE(old);
  EXPECT_EQ(two.Realloc(old, 1000, 0), old) << "a failed Realloc keeps the old block";
}

TEST(ZRHeap, ProcessHeapsAreCreatedOnce) {
  EXPECT_EQ(ZRHeap::GetStringHeap(), ZRHeap::GetStringHeap());
  EXPECT_EQ(ZRHeap::GetBlockHeap(), ZRHeap::GetBlockHeap());
  EXPECT_NE(ZRHeap::GetStringHeap(), ZRHeap::GetBlockHeap());
}
