// Line and block writing (see ZRStreamOut.h).
#include "ZRStreamOut.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "ZRBlock.h"
#include "ZRLibOutput.h"
#include "ZRMem.h"

namespace {
// Room that must stay free behind the collected bytes: with 100 bytes left, a text of 95 is copied
// in, while one of 96 makes Append grow the buffer and Hold flush it.
constexpr size_t kSpare = 4;
}

ZRStreamOut::ZRStreamOut(size_t size) : ZRStream(size) {}
ZRStreamOut::~ZRStreamOut() = default;

void ZRStreamOut::SetOutDelimiters(const char* delimiters) {
  // Clearing first keeps the last byte 0, which strncpy alone would not ensure for 15 or more
  // characters. A null or empty delimiter has length 0, so WriteLine then finds no line complete
  // and only collects.
  memset(m_szDelimiter, 0, sizeof(m_szDelimiter));
  if (delimiters) strncpy(m_szDelimiter, delimiters, kDelimiterSize - 1);
  m_iDelimiterLength = strlen(m_szDelimiter);
  m_cDelimiter = m_iDelimiterLength == 1 ? m_szDelimiter[0] : 0;
}

bool ZRStreamOut::Append(const char* data, size_t size) {
  // Grow may move both the buffer and the held bytes, so the copy below must read m_pBuffer and
  // m_iEnd afresh.
  if (size + kSpare >= m_iLength - m_iEnd && !Grow(m_iLength + size + kSpare)) return false;
  memcpy(m_pBuffer + m_iEnd, data, size);
  m_iEnd += size;
  return true;
}

int ZRStreamOut::Flush() {
  size_t count = m_iEnd - m_iStart;
  if (count == 0) return 0;
  int result = Write(m_pBuffer + m_iStart, static_cast<int>(std::min<size_t>(count, INT_MAX)));
  Empty();
  return result;
}

void ZRStreamOut::SetHeld(bool on) {
  if (!on && m_pBuffer) Flush();
  m_bHeld = on;
}

// The result is the length taken, which says nothing yet about sending; a sink error shows up in a
// later call that flushes.
int ZRStreamOut::Hold(const char* data, size_t size) {
  int length = static_cast<int>(std::min<size_t>(size, INT_MAX));
  if (size + kSpare < m_iLength - m_iEnd) {
    memcpy(m_pBuffer + m_iEnd, data, size);
    m_iEnd += size;
    return length;
  }
  // What does not fit goes out after what was collected, from the caller's
  // memory: the buffer never grows for it.
  if (m_iEnd > m_iStart && Flush() < 0) return -1;
  // After the flush the buffer is empty, so this call goes one level deep and ends in the copy
  // above. With a 100-byte buffer holding 80, a text of 30 flushes the 80 and is then held.
  if (size + kSpare < m_iLength) return Hold(data, size);
  int sent = Write(data, length);
  return sent < 0 ? sent : length;
}

int ZRStreamOut::WriteLine(const char* text) {
  if (!m_pBuffer) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRStreamOut::WriteLine", "OS: m_InternalBlock Is NULL");
    return -1;
  }
  if (!text) return 0;
  size_t length = strlen(text);
  if (m_bHeld) return Hold(text, length);
  size_t before = m_iEnd;
  if (!Append(text, length)) return -1;
  // Only the new text, and the delimiter's width before it, can complete
  // a line.
  size_t back = m_iDelimiterLength > 0 ? m_iDelimiterLength - 1 : 0;
  // With "\r\n" the search starts one byte early, so a "\r" collected before and a "\n" arriving
  // now still complete the line.
  size_t from = before >= m_iStart + back ? before - back : m_iStart;
  bool complete = false;
  if (m_iDelimiterLength == 1)
    complete = memchr(m_pBuffer + from, m_cDelimiter, m_iEnd - from) != nullptr;
  else if (m_iDelimiterLength > 1 && m_iEnd - from >= m_iDelimiterLength)
    complete = memmem(m_pBuffer + from, m_iEnd - from, m_szDelimiter, m_iDelimiterLength) != nullptr;
  if (!complete) return static_cast<int>(std::min<size_t>(length, INT_MAX));
  // This is the sink's result for everything collected, so it can exceed the length of this text.
  return Flush();
}

int ZRStreamOut::WriteLine(ZRBlock& block) {
  if (!block.GetPointer()) return -1;
  return WriteLine(block.GetPointer());
}

int ZRStreamOut::WriteLine(ZRMem& text) {
  if (!text.GetData()) return -1;
  // Taken as a C text, so it ends at the first NUL; the ZRMem form of WriteBlock goes by GetLength
  // instead.
  return WriteLine(text.GetData());
}

int ZRStreamOut::WriteBlock(const char* data, int size) {
  if (!m_pBuffer) return -1;
  if (size < 0 || (!data && size > 0)) return -1;
  if (m_bHeld) return Hold(data, size_t(size));
  if (size_t(size) + kSpare < m_iLength - m_iEnd) {
    // The test above leaves enough room, so Append neither grows nor fails here.
    Append(data, size_t(size));
    return Flush();
  }
  // A block larger than the room goes out from the caller's memory, after
  // what was collected, so the buffer never grows to the block's size.
  int collected = 0;
  if (m_iEnd > m_iStart) {
    collected = Flush();
    if (collected < 0) return collected;
  }
  int sent = Write(data, size);
  // Earlier collected bytes count too: 20 flushed and 500 written give 520.
  return sent < 0 ? sent : collected + sent;
}

int ZRStreamOut::WriteBlock(ZRMem& block) {
  if (!block.GetData()) return -1;
  return WriteBlock(block.GetData(), static_cast<int>(std::min<size_t>(block.GetLength(), INT_MAX)));
}
