// ZRStream: the buffer that a line stream reads into or collects output
// in, shared by both directions (ZRStreamIn, ZRStreamOut).
//
// The buffer is allocated once at the size given (32768 bytes for every
// socket stream of the suite) and grows only when a caller asks for more.
// It is not cleared: only the bytes a stream receives or collects are ever
// written, so the pages of an idle connection's buffers that no byte has
// reached stay unused (a server with thousands of idle clients does not pay
// for their whole buffers). Held bytes are the range [start, end): input is
// handed out from the front by moving start, never by shifting the rest.
//
// Remove-NUL option: off at construction; an input stream with it on drops
// NUL bytes from what it receives (see ZRStreamIn).
//
// Ownership: the stream owns its buffer (reported to the resource tracker).
// Thread-safety: one thread at a time. Failure form: a stream whose buffer
// could not be had (or was freed) holds none, and its operations give -1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZRObject.h"

class ZRStream : public ZRObject {
 public:
  explicit ZRStream(size_t size);
  ~ZRStream() override;
  ZRStream(const ZRStream&) = delete;
  ZRStream& operator=(const ZRStream&) = delete;

  // Forgets the held bytes (the buffer stays).
  void Init();
  // Releases the buffer: the stream holds none afterwards.
  void Free();

  void SetRemoveNullChars(bool on) { m_bRemoveNull = on; }
  bool GetRemoveNullChars() const { return m_bRemoveNull; }

  bool HasBuffer() const { return m_pBuffer != nullptr; }
  size_t GetBufferLength() const { return m_iLength; }
  // Bytes held.
  int32_t GetFilled() const { return static_cast<int32_t>(m_iEnd - m_iStart); }
  // Room left for new bytes behind the held ones.
  uint32_t GetFreeRoom() const { return static_cast<uint32_t>(m_iLength - m_iEnd); }

 protected:
  // Grows the buffer to at least size bytes, keeping the held ones.
  bool Grow(size_t size);
  // Moves the held bytes to the front of the buffer.
  void Compact();
  // Drops the held bytes (start and end back to the front).
  void Empty() {
    m_iStart = 0;
    m_iEnd = 0;
  }

  char* m_pBuffer = nullptr;
  size_t m_iLength = 0;
  size_t m_iStart = 0;
  size_t m_iEnd = 0;
  bool m_bRemoveNull = false;
};
