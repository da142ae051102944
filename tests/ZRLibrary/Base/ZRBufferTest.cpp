// ZRMem, ZRMemHeap and ZRBlock.
#include <gtest/gtest.h>

#include <string>

#include "ZRBlock.h"
#include "ZRHeap.h"
#include "ZRMem.h"
#include "ZRMemHeap.h"
#include "ZRPrivateHeap.h"

namespace {
std::string Bytes(const ZRBlock& b) { return std::string(b.GetPointer(), b.GetLength()); }
}  // namespace

TEST(ZRMem, SetAndCatGrowToKeepTheWholeText) {
  ZRMem m(4);
  m.Set("a text well past four characters");
  EXPECT_STREQ(m.GetData(), "a text well past four characters");
  EXPECT_GE(m.GetSize(), m.GetLength());
  m.Cat(" and more");
  EXPECT_STREQ(m.GetData(), "a text well past four characters and more");

  ZRMem empty;  // no data yet
  empty.Cat("x");
  EXPECT_STREQ(empty.GetData(), "x");

  // The buffer's own text, or a piece of it, is safe as the source.
  m.Set("abcdef");
  m.Set(m.GetData());
  EXPECT_STREQ(m.GetData(), "abcdef");
  m.Set(m.GetData() + 2);
  EXPECT_STREQ(m.GetData(), "cdef");
  m.Cat(m.GetData());
  EXPECT_STREQ(m.GetData(), "cdefcdef");
}

TEST(ZRMem, FormatCutsAtTheCapacityAndGrowKeepsBytes) {
  ZRMem m(5);
  m.Format("%s", "0123456789");
  EXPECT_STREQ(m.GetData(), "01234");
  m.Grow(20);
  EXPECT_EQ(m.GetSize(), 20u);
  EXPECT_STREQ(m.GetData(), "01234");
  m.Grow(3);  // smaller: nothing changes
  EXPECT_EQ(m.GetSize(), 20u);
  m.Zero();
  EXPECT_EQ(m.GetLength(), 0u);
  m.Free();
  EXPECT_EQ(m.GetData(), nullptr);
  EXPECT_EQ(m.Format("%d", 1), nullptr) << "no data: nothing to format into";
}

TEST(ZRMem, WideViewCountsTwoBytesPerCharacter) {
  ZRMem m;
  char16_t* w = m.AllocateWide(8);
  ASSERT_TRUE(w);
  EXPECT_EQ(m.GetSize(), 16u);
  EXPECT_EQ(m.GetWideSize(), 8u);
  for (int i = 0; i <= 8; ++i) EXPECT_EQ(w[i], 0) << "zeroed, with a wide terminator";
}

TEST(ZRMem, HeapBuffersGoWithTheirHeap) {
  auto* heap = new ZRHeap(0, 65536, 0);
  {
    ZRMem own(heap, 10);
    own.Set("on the heap");
    EXPECT_EQ(zr::sys::HeapBlockCount(heap->GetHandle()), 1u);
  }
  EXPECT_EQ(zr::sys::HeapBlockCount(heap->GetHandle()), 0u);
  {
    ZRMemHeap fixed(heap, 10);
    EXPECT_TRUE(fixed.GetData());
    ZRMemHeap none(nullptr, 10);
    EXPECT_EQ(none.GetData(), nullptr) << "no heap, no fallback";
  }
  delete heap;
}

TEST(ZRBlock, RemoveTable) {
  struct {
    size_t n;
    const char* after;  // 5 bytes
  } cases[] = {
      {0, "ABCDE"},
      {2, "CDE\0\0"},
      {4, "E\0\0\0\0"},
      {5, "\0\0\0\0\0"},
      {9, "\0\0\0\0\0"},
  };
  for (const auto& c : cases) {
    ZRBlock b;
    b.Set("ABCDE", 5);
    b.Remove(c.n);
    EXPECT_EQ(b.GetLength(), 5u) << c.n;
    EXPECT_EQ(Bytes(b), std::string(c.after, 5)) << c.n;
  }
}

TEST(ZRBlock, RemoveOffsetTable) {
  struct {
    size_t offset, n;
    const char* after;  // 6 bytes
  } cases[] = {
      {1, 2, "ADEF\0\0"},
      {0, 1, "BCDEF\0"},
      {4, 2, "ABCD\0\0"},  // reaches the end: the tail is zeroed
      {3, 9, "ABC\0\0\0"},
      {6, 1, "ABCDEF"},    // offset at the end: nothing
      {2, 0, "ABCDEF"},
  };
  for (const auto& c : cases) {
    ZRBlock b;
    b.Set("ABCDEF", 6);
    b.RemoveOffset(c.offset, c.n);
    EXPECT_EQ(b.GetLength(), 6u);
    EXPECT_EQ(Bytes(b), std::string(c.after, 6)) << c.offset << "," << c.n;
  }
}

TEST(ZRBlock, AddPlaceAndSetGrowExactly) {
  ZRBlock b;
  b.Add("ab", 2);
  b.Add(std::string("\0c", 2).data(), 2);  // binary data
  EXPECT_EQ(Bytes(b), std::string("ab\0c", 4));
  EXPECT_EQ(b.GetPointer()[4], 0) << "one zeroed byte past the length";
  b.Place("XY", 2, 3);
  EXPECT_EQ(Bytes(b), std::string("ab\0XY", 5));
  b.Place("Z", 1, 8);  // past the end: the gap is zeroed
  EXPECT_EQ(Bytes(b), std::string("ab\0XY\0\0\0Z", 9));
  EXPECT_FALSE(b.Add(nullptr, 3));
  EXPECT_EQ(b.GetLength(), 9u);
  b.Add(b.GetPointer(), 2);  // from its own bytes, which a growth moves
  EXPECT_EQ(Bytes(b), std::string("ab\0XY\0\0\0Zab", 11));

  b.Set(4);  // never shrinks
  EXPECT_EQ(b.GetLength(), 11u);
  ZRBlock s;
  s.Set(3);
  EXPECT_EQ(Bytes(s), std::string(3, '\0'));

  struct { long index; char want; } at[] = {{0, 'a'}, {10, 'b'}, {11, 0}, {-1, 0}};
  for (const auto& c : at) EXPECT_EQ(b[c.index], c.want) << c.index;
}

TEST(ZRBlock, CopiesAndSums) {
  ZRBlock a;
  a.Set("12", 2);
  ZRBlock c(a);
  EXPECT_EQ(Bytes(c), "12");
  EXPECT_NE(c.GetPointer(), a.GetPointer());
  ZRBlock sum = a + c + "ab";
  EXPECT_EQ(Bytes(sum), "1212ab") << "a text is added without its terminator";
  c = sum;
  EXPECT_EQ(Bytes(c), "1212ab");
  c = c;
  EXPECT_EQ(Bytes(c), "1212ab");
  ZRBlock sized(4);
  EXPECT_EQ(Bytes(sized), std::string(4, '\0'));
  ZRBlock none;
  EXPECT_EQ(none[0], 0);
  EXPECT_EQ(none.GetLength(), 0u);
}
