// Byte blocks (see ZRBlock.h).
#include "ZRBlock.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "ZRHeap.h"
#include "ZRLibPrf.h"
#include "ZRSequence.h"

namespace {
// Manages a resizable byte buffer taken from the block heap, with one byte requested beyond the
// length. Growth goes through Resize, which hands the old buffer back so that the caller frees it
// only after copying. Removing bytes shifts the rest down and zero-fills the end; the length stays
// the same.
struct BlockSequence {};
uint32_t NextSequence() { return ZRNextSequence<BlockSequence>(); }
}

ZRBlock::ZRBlock() : m_iSequence(NextSequence()) { ZRHeap::GetBlockHeap(); }

ZRBlock::ZRBlock(size_t size) : ZRBlock() {
  // If the allocation fails the block stays empty with length 0, so callers must check the length.
  m_pData = AllocateBlock(size + 1);
  if (m_pData) m_iLength = size;
}

ZRBlock::ZRBlock(const ZRBlock& other) : ZRBlock() { Set(other); }

ZRBlock::~ZRBlock() { Free(); }

ZRBlock& ZRBlock::operator=(const ZRBlock& other) {
  if (this != &other) Set(other);
  return *this;
}

char* ZRBlock::AllocateBlock(size_t bytes) {
  if (bytes == 0 || bytes == SIZE_MAX) return nullptr;
  char* block = ZRHeap::GetBlockHeap()->Alloc(bytes - 1);
  if (block) PurifyAddPointer(block, __FILE__, __LINE__);
  return block;
}

void ZRBlock::ReleaseBlock(char* block) {
  if (!block) return;
  PurifyRemovePointer(block, __FILE__, __LINE__);
  ZRHeap::GetBlockHeap()->Free(block);
}

void ZRBlock::Free() {
  ReleaseBlock(m_pData);
  Init();
}

void ZRBlock::Init() {
  m_pData = nullptr;
  m_iLength = 0;
}

// On failure the block is unchanged and old is null. On success the caller owns old and must pass
// it to ReleaseBlock.
char* ZRBlock::Resize(size_t newLength, size_t keep, char** old) {
  *old = nullptr;
  if (newLength >= SIZE_MAX - 1) return nullptr;
  char* fresh = AllocateBlock(newLength + 1);
  if (!fresh) return nullptr;
  if (m_pData) memcpy(fresh, m_pData, std::min(keep, newLength));
  *old = m_pData;
  m_pData = fresh;
  m_iLength = newLength;
  return fresh;
}

bool ZRBlock::Add(const void* data, size_t n) {
  return data ? Place(data, n, m_iLength) : false;
}

bool ZRBlock::Place(const void* data, size_t n, size_t offset) {
  if (!data) return false;
  // Keeps offset + n small enough for Resize, which adds one more byte.
  if (offset > SIZE_MAX - 2 - n) return false;
  char* old = nullptr;
  if (m_iLength < offset + n && !Resize(offset + n, m_iLength, &old)) return false;
  // The data may come from this block's old bytes: they are freed only now.
  if (n) memmove(m_pData + offset, data, n);
  ReleaseBlock(old);
  return true;
}

// Only grows: a smaller size succeeds and leaves length and content alone.
bool ZRBlock::Set(size_t size) {
  if (m_iLength >= size) return true;
  char* old = nullptr;
  if (!Resize(size, m_iLength, &old)) return false;
  ReleaseBlock(old);
  return true;
}

bool ZRBlock::Set(const void* data, size_t n) {
  // The copy is built first, so a failed allocation leaves this block intact and data may point
  // into it. Null data empties the block.
  ZRBlock copy;
  if (data && !copy.Add(data, n)) return false;
  Free();
  m_pData = copy.m_pData;
  m_iLength = copy.m_iLength;
  // The buffer now belongs to this block; without this, the destructor of copy would free it.
  copy.Init();
  return true;
}

bool ZRBlock::Set(const ZRBlock& other) {
  if (this == &other) return true;
  if (!other.m_pData) {
    Free();
    return true;
  }
  return Set(other.m_pData, other.m_iLength);
}

void ZRBlock::Remove(size_t n) {
  if (n == 0 || !m_pData) return;
  if (n < m_iLength) {
    memmove(m_pData, m_pData + n, m_iLength - n);
    // Removing 2 from "abcdef" leaves "cdef" and two zero bytes, still 6 long.
    memset(m_pData + m_iLength - n, 0, n);
  } else {
    Zero();
  }
}

void ZRBlock::RemoveOffset(size_t offset, size_t n) {
  if (n == 0 || !m_pData || offset >= m_iLength) return;
  size_t after = m_iLength - offset;
  if (n < after) {
    // For "abcdef" with offset 1 and n 2, after is 5: the 3 bytes "def" move to index 1, and the
    // last 2 become zero.
    memmove(m_pData + offset, m_pData + offset + n, after - n);
    memset(m_pData + m_iLength - n, 0, n);
  } else {
    memset(m_pData + offset, 0, after);
  }
}

void ZRBlock::Zero() {
  if (m_pData) memset(m_pData, 0, m_iLength);
}

char ZRBlock::operator[](long index) const {
  // An index outside the block reads as 0, which looks the same as a stored zero byte.
  if (!m_pData || index < 0 || static_cast<size_t>(index) >= m_iLength) return 0;
  return m_pData[index];
}

ZRBlock ZRBlock::operator+(const ZRBlock& other) const {
  ZRBlock sum(*this);
  if (other.m_pData) sum.Add(other.m_pData, other.m_iLength);
  return sum;
}

ZRBlock ZRBlock::operator+(const char* text) const {
  ZRBlock sum(*this);
  if (text) sum.Add(text, strlen(text));
  return sum;
}
