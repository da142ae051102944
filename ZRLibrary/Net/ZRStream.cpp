// The buffer of the line streams (see ZRStream.h).
#include "ZRStream.h"

#include <cstdlib>
#include <cstring>

#include "ZRLibPrf.h"

ZRStream::ZRStream(size_t size) {
  if (size == 0) return;
  // malloc, not calloc: no byte of the buffer is read before it was written.
  m_pBuffer = static_cast<char*>(malloc(size));
  if (!m_pBuffer) return;
  m_pBuffer[0] = 0;  // the first page is the first a read or a line reaches
  m_iLength = size;
  PurifyAddPointer(m_pBuffer, __FILE__, __LINE__);
}

ZRStream::~ZRStream() { Free(); }

void ZRStream::Init() { Empty(); }

void ZRStream::Free() {
  if (m_pBuffer) {
    PurifyRemovePointer(m_pBuffer, __FILE__, __LINE__);
    free(m_pBuffer);
  }
  m_pBuffer = nullptr;
  m_iLength = 0;
  Empty();
}

bool ZRStream::Grow(size_t size) {
  if (!m_pBuffer) return false;
  if (size <= m_iLength) return true;
  Compact();
  char* larger = static_cast<char*>(realloc(m_pBuffer, size));
  if (!larger) return false;
  if (larger != m_pBuffer) {
    PurifyRemovePointer(m_pBuffer, __FILE__, __LINE__);
    PurifyAddPointer(larger, __FILE__, __LINE__);
  }
  m_pBuffer = larger;
  m_iLength = size;
  return true;
}

void ZRStream::Compact() {
  if (m_iStart == 0) return;
  size_t held = m_iEnd - m_iStart;
  if (held) memmove(m_pBuffer, m_pBuffer + m_iStart, held);
  m_iStart = 0;
  m_iEnd = held;
}
