// Growable text buffers (see ZRMem.h).
#include "ZRMem.h"

#include <cstring>
#include <string>

#include "ZRHeap.h"
#include "ZRLibPrf.h"
#include "ZRRtlText.h"

// Manages one block of text whose m_iCapacity leaves out the terminator's room. Set and Cat ask
// MakeRoomFor for space, which calls Grow, while FormatV works within the block it finds. Blocks
// come from AllocateBlock and go back through ReleaseBlock, which picks the allocator by m_pHeap,
// so the heap must not change while a block is held. Pointers handed out earlier are stale once
// the block is replaced or freed.
ZRMem::ZRMem() = default;

ZRMem::ZRMem(size_t capacity) { Allocate(capacity); }

ZRMem::ZRMem(ZRHeap* heap, size_t capacity) : m_pHeap(heap) { Allocate(capacity); }

ZRMem::ZRMem(ZRHeap* heap) : m_pHeap(heap) {}

ZRMem::ZRMem(ZRHeap* heap, NoFallback) : m_pHeap(heap), m_bFallback(false) {}

ZRMem::~ZRMem() { Free(); }

char* ZRMem::AllocateBlock(size_t bytes) {
  char* block = nullptr;
  if (m_pHeap) block = m_pHeap->Alloc(bytes - 1);  // the heap adds one byte
  else if (m_bFallback) block = ZRNew(bytes);
  if (block) PurifyAddPointer(block, __FILE__, __LINE__);
  return block;
}

void ZRMem::ReleaseBlock(char* block) {
  if (!block) return;
  PurifyRemovePointer(block, __FILE__, __LINE__);
  if (m_pHeap) m_pHeap->Free(block);
  else ZRDelete(block);
}

void ZRMem::Free() {
  ReleaseBlock(m_pData);
  m_pData = nullptr;
  m_iCapacity = 0;
}

char* ZRMem::Allocate(size_t capacity) {
  Free();
  // Refuses sizes for which the added terminator byte could wrap around. The old text is already
  // gone by then, so a refusal leaves the buffer empty.
  if (capacity >= SIZE_MAX - 2) return nullptr;
  m_pData = AllocateBlock(capacity + 1);
  if (m_pData) m_iCapacity = capacity;
  return m_pData;
}

char* ZRMem::Allocate(ZRHeap* heap, size_t capacity) {
  // A heap that is already bound stays, and the argument is then ignored.
  if (!m_pHeap) {
    Free();  // the old block belongs to the allocator that made it
    m_pHeap = heap;
  }
  return Allocate(capacity);
}

char16_t* ZRMem::AllocateWide(size_t characters) {
  Free();
  if (characters >= SIZE_MAX / 2 - 2) return nullptr;
  // Capacity is kept in bytes: 10 characters take a block of 22 bytes and give a capacity of 20.
  m_pData = AllocateBlock(2 * characters + 2);
  if (m_pData) m_iCapacity = 2 * characters;
  return GetWide();
}

char* ZRMem::Grow(size_t capacity) {
  if (!m_pData) return Allocate(capacity);
  if (capacity < m_iCapacity || capacity >= SIZE_MAX - 2) return m_pData;
  char* fresh = AllocateBlock(capacity + 1);
  if (!fresh) return m_pData;
  // The old block's final byte is not copied and nothing is written behind the copy, so a full
  // text stays terminated only because fresh blocks are zeroed.
  memcpy(fresh, m_pData, m_iCapacity);
  ReleaseBlock(m_pData);
  m_pData = fresh;
  m_iCapacity = capacity;
  return m_pData;
}

bool ZRMem::Inside(const char* text) const {
  // The end position counts as inside, because the terminator there is a valid empty text.
  return m_pData && text >= m_pData && text <= m_pData + m_iCapacity;
}

bool ZRMem::MakeRoomFor(size_t length) {
  // Set is measured by the same rule as Cat, with the present text counted in. With capacity 10
  // and length 4, 4 more characters fit (9 < 10), while 5 more reach 10 and grow the buffer to 5 +
  // 10 + 1 = 16. If growing fails the old block remains and the result is still true, so the copy
  // must stay bounded by m_iCapacity.
  if (GetLength() + length + 1 >= m_iCapacity) Grow(length + m_iCapacity + 1);
  return m_pData != nullptr;
}

char* ZRMem::Set(const char* text) {
  if (!text || text == m_pData) return m_pData;
  // A text from inside the buffer is copied out first: zeroing or growing
  // the buffer would destroy it.
  std::string own;
  if (Inside(text)) text = (own = text).c_str();
  if (!MakeRoomFor(strlen(text))) return nullptr;
  ZRZero(m_pData, m_iCapacity);
  ZRCpySafe(m_pData, text, m_iCapacity);
  return m_pData;
}

char* ZRMem::Cat(const char* text) {
  if (!text) return m_pData;
  // Declared outside the if so that the copy outlives it; text points into it until the append is
  // done.
  std::string own;
  if (Inside(text)) text = (own = text).c_str();
  if (!MakeRoomFor(strlen(text))) return nullptr;
  ZRCatSafe(m_pData, text, m_iCapacity);
  return m_pData;
}

char* ZRMem::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* result = FormatV(format, args);
  va_end(args);
  return result;
}

char* ZRMem::FormatV(const char* format, va_list args) {
  if (!m_pData) return nullptr;
  // The added 1 is the terminator's byte, so a text may fill the whole capacity.
  ZRFmtSafeV(m_pData, m_iCapacity + 1, format, args);
  return m_pData;
}

void ZRMem::Zero() {
  if (m_pData) ZRZero(m_pData, m_iCapacity);
}

size_t ZRMem::GetLength() const { return m_pData ? strlen(m_pData) : 0; }
