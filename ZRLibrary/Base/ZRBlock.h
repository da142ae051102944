// ZRBlock: a growable block of bytes (the buffer of the line and block
// streams).
//
// The block knows no terminator: its length counts the bytes it holds. The
// allocation is always one zeroed byte longer than the length, so a block
// holding text can still be read as a terminated text. Blocks come from the
// process-wide block heap and grow to exactly the length needed.
//
// Every block is reported to the resource tracker. One thread uses a given
// block at a time. Failure form: an allocation that fails leaves the block
// as it was (or empty when it was being replaced).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZRObject.h"

class ZRBlock : public ZRObject {
 public:
  ZRBlock();
  explicit ZRBlock(size_t size);  // size zeroed bytes
  ZRBlock(const ZRBlock& other);
  ~ZRBlock() override;
  ZRBlock& operator=(const ZRBlock& other);

  // Appends n bytes (nothing for null data).
  bool Add(const void* data, size_t n);
  // Copies n bytes at the offset, growing the block when they pass its end.
  bool Place(const void* data, size_t n, size_t offset);
  // Grows to the size, keeping the bytes; never shrinks.
  bool Set(size_t size);
  // Replaces the contents by a copy of n bytes or of another block.
  bool Set(const void* data, size_t n);
  bool Set(const ZRBlock& other);
  // Drops the first n bytes: the rest moves to the front and the freed tail
  // is zeroed. The length stays.
  void Remove(size_t n);
  // Drops n bytes at the offset: the bytes after them move down and the
  // freed tail is zeroed. When n reaches the end, everything from the
  // offset on is zeroed. The length stays.
  void RemoveOffset(size_t offset, size_t n);
  void Zero();
  // Forgets data and length without freeing (the data was handed on).
  void Init();
  void Free();

  char* GetPointer() const { return m_pData; }
  operator const char*() const { return m_pData; }
  size_t GetLength() const { return m_iLength; }
  uint32_t GetSequence() const { return m_iSequence; }
  // The byte at an index below the length, else 0.
  char operator[](long index) const;

  ZRBlock operator+(const ZRBlock& other) const;
  ZRBlock operator+(const char* text) const;  // the text without terminator

 private:
  // A block of newLength + 1 zeroed bytes holding the first keep bytes of
  // the current one; the old block is returned for the caller to free once
  // it no longer reads from it.
  char* Resize(size_t newLength, size_t keep, char** old);
  char* AllocateBlock(size_t bytes);
  void ReleaseBlock(char* block);

  char* m_pData = nullptr;
  size_t m_iLength = 0;
  uint32_t m_iSequence;
};
