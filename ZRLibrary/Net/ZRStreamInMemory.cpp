// Input stream over a text in memory (see ZRStreamInMemory.h).
#include "ZRStreamInMemory.h"

#include <algorithm>
#include <cstring>

ZRStreamInMemory::ZRStreamInMemory(size_t size) : ZRStreamIn(size) {}
ZRStreamInMemory::~ZRStreamInMemory() { Close(); }

bool ZRStreamInMemory::Open(const char* text) { return Open(text, text ? strlen(text) : 0); }

// Null data, whatever its count, opens an empty text, whose first read already gives -1.
bool ZRStreamInMemory::Open(const char* data, size_t count) {
  m_Text.assign(data ? data : "", data ? count : 0);
  m_iOffset = 0;
  m_bOpen = true;
  return true;
}

bool ZRStreamInMemory::Close() {
  m_Text.clear();
  m_iOffset = 0;
  m_bOpen = false;
  return true;
}

int ZRStreamInMemory::Read(char* buffer, int size) {
  // A text used up gives -1, not 0, so ReadLine hands out an unterminated last line as a piece
  // first and gives -1 on the call after it.
  if (!m_bOpen || !buffer || size <= 0 || m_iOffset >= m_Text.size()) return -1;
  size_t count = std::min(size_t(size), m_Text.size() - m_iOffset);
  memcpy(buffer, m_Text.data() + m_iOffset, count);
  m_iOffset += count;
  return static_cast<int>(count);
}

int ZRStreamInMemory::ReadFixed(char* buffer, int size) {
  if (!buffer || size <= 0) return -1;
  // Held bytes precede the offset in the text, so they go first: with 3 held and 10 asked, Read
  // supplies up to 7.
  int total = HasBuffer() ? TakeHeld(buffer, size) : 0;
  if (total < size) {
    int n = Read(buffer + total, size - total);
    if (n > 0) total += n;
    else if (total == 0) return n;
  }
  return total;
}
