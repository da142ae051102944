// ZRMem: a growable, zeroed, always terminated text buffer.
//
// The buffer holds a text of at most GetSize() characters (the allocation
// is one byte longer, two for wide text). It allocates from the heap it is
// given (a thread's own heap, say) or, without one, from the run-time
// library's allocator. Set and Cat grow the buffer so the whole text fits;
// Format never grows and cuts at the capacity. The wide view treats the
// buffer as UTF-16 code units (two bytes each).
//
// Every block is reported to the resource tracker. One thread uses a given
// buffer at a time. Failure form: an allocation that fails leaves the
// buffer without data (GetData() null, size 0).
#pragma once

#include <cstdarg>
#include <cstddef>

#include "ZRExport.h"
#include "ZRObject.h"

class ZRHeap;

class ZRMem : public ZRObject {
 public:
  ZRMem();
  explicit ZRMem(size_t capacity);
  ZRMem(ZRHeap* heap, size_t capacity);
  explicit ZRMem(ZRHeap* heap);
  ~ZRMem() override;
  ZRMem(const ZRMem&) = delete;
  ZRMem& operator=(const ZRMem&) = delete;

  // Drops the data, then capacity + 1 zeroed bytes.
  char* Allocate(size_t capacity);
  // Binds the heap first when none is bound.
  char* Allocate(ZRHeap* heap, size_t capacity);
  // Keeps the bytes held; a smaller capacity changes nothing.
  char* Grow(size_t capacity);
  // Drops the data, then room for the given number of UTF-16 code units.
  char16_t* AllocateWide(size_t characters);

  // Replaces the text (nothing for a null text or the buffer itself).
  char* Set(const char* text);
  // Appends the text.
  char* Cat(const char* text);
  // Formats into the buffer, cut at the capacity.
  char* Format(const char* format, ...) ZR_PRINTF(2, 3);
  char* FormatV(const char* format, va_list args) ZR_PRINTF(2, 0);

  void Zero();
  void Free();

  size_t GetLength() const;
  size_t GetSize() const { return m_iCapacity; }
  size_t GetWideSize() const { return m_iCapacity / 2; }
  char* GetData() const { return m_pData; }
  char16_t* GetWide() const { return reinterpret_cast<char16_t*>(m_pData); }
  operator char*() const { return m_pData; }
  ZRHeap* GetHeap() const { return m_pHeap; }

 protected:
  // Without fallback, a buffer with no heap allocates nothing (ZRMemHeap).
  struct NoFallback {};
  ZRMem(ZRHeap* heap, NoFallback);

 private:
  char* AllocateBlock(size_t bytes);
  void ReleaseBlock(char* block);
  // Grows so that a text of the given length fits (the growth rule of Set
  // and Cat).
  bool MakeRoomFor(size_t length);
  bool Inside(const char* text) const;

  char* m_pData = nullptr;
  size_t m_iCapacity = 0;
  ZRHeap* m_pHeap = nullptr;
  bool m_bFallback = true;
};
