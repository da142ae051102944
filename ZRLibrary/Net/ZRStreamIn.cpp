// Line, IMAP-line and block reading (see ZRStreamIn.h).
#include "ZRStreamIn.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ZRBlock.h"
#include "ZRGlobalPop3.h"
#include "ZRLibOutput.h"
#include "ZRLibTrace.h"
#include "ZRMem.h"

namespace {
// With less room than this behind the held bytes and no delimiter among
// them, what is held is handed out as a piece.
constexpr size_t kMinimumRoom = 10;
// The length of "\r\n" and of the marker "{000000}".
constexpr int kLineEndLength = 2;
constexpr int kMarkerLength = 8;
}  // namespace

ZRStreamIn::ZRStreamIn(size_t size) : ZRStream(size) {}
ZRStreamIn::~ZRStreamIn() = default;

void ZRStreamIn::SetInpDelimiters(const char* delimiters) {
  memset(m_szDelimiter, 0, sizeof(m_szDelimiter));
  if (delimiters) strncpy(m_szDelimiter, delimiters, kDelimiterSize - 1);
  m_iDelimiterLength = strlen(m_szDelimiter);
  m_cDelimiter = m_iDelimiterLength == 1 ? m_szDelimiter[0] : 0;
  m_iScan = m_iStart;
}

void ZRStreamIn::DiscardBuffered() {
  Empty();
  m_iScan = 0;
}

bool ZRStreamIn::FindDelimiter(size_t* lineEnd) {
  if (m_iDelimiterLength == 0) return false;
  size_t from = std::max(m_iScan, m_iStart);
  const char* held = m_pBuffer;
  if (m_iDelimiterLength == 1) {
    if (from < m_iEnd) {
      const void* hit = memchr(held + from, m_cDelimiter, m_iEnd - from);
      if (hit) {
        *lineEnd = size_t(static_cast<const char*>(hit) - held) + 1;
        return true;
      }
    }
    m_iScan = m_iEnd;
    return false;
  }
  // A delimiter may straddle the bytes searched before and the new ones.
  size_t back = m_iDelimiterLength - 1;
  from = from >= m_iStart + back ? from - back : m_iStart;
  if (m_iEnd - from >= m_iDelimiterLength) {
    const void* hit = memmem(held + from, m_iEnd - from, m_szDelimiter, m_iDelimiterLength);
    if (hit) {
      *lineEnd = size_t(static_cast<const char*>(hit) - held) + m_iDelimiterLength;
      return true;
    }
  }
  m_iScan = m_iEnd;
  return false;
}

size_t ZRStreamIn::PieceLength(size_t count) const {
  // A piece that ended inside a two-byte delimiter ("...\r" with the "\n"
  // still to come) would hide that line end from every later search: the
  // next piece would start with the "\n" and run into the next line. The
  // start of the delimiter stays held, so the line end comes out whole.
  if (m_iDelimiterLength < 2 || count < 2) return count;
  for (size_t keep = std::min(m_iDelimiterLength - 1, count - 1); keep > 0; --keep) {
    if (memcmp(m_pBuffer + m_iStart + count - keep, m_szDelimiter, keep) == 0) return count - keep;
  }
  return count;
}

int ZRStreamIn::HandOut(char* buffer, size_t count, bool complete) {
  memcpy(buffer, m_pBuffer + m_iStart, count);
  buffer[count] = 0;
  m_iStart += count;
  if (m_iStart == m_iEnd) {
    Empty();
    m_iScan = 0;
  }
  m_bLineComplete = complete;
  return static_cast<int>(count);
}

size_t ZRStreamIn::RemoveNulls(size_t first, size_t count) {
  char* bytes = m_pBuffer + first;
  if (!memchr(bytes, 0, count)) return count;
  ZRLibWriteLog(__FILE__, __LINE__, "ZRStreamIn::ReadLine", "STRIN: NULL character Found in Text Line - Removing It");
  if (ZRGlobalPop3::GetInstance()->m_DumpBadBlock != 0)
    WriteLogDumpDll(__FILE__, __LINE__, "ZRStreamIn::ReadLine", bytes, count);
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i)
    if (bytes[i] != 0) bytes[kept++] = bytes[i];
  return kept;
}

bool ZRStreamIn::GrowKeepingScan(size_t size) {
  size_t searched = m_iScan > m_iStart ? m_iScan - m_iStart : 0;
  if (!Grow(size)) return false;
  m_iScan = m_iStart + searched;
  return true;
}

int ZRStreamIn::Fill() {
  if (!m_pBuffer) return -1;
  if (m_iStart == m_iEnd) {
    Empty();
    m_iScan = 0;
  } else if (m_iLength - m_iEnd < std::max(m_iLength / 4, kMinimumRoom)) {
    size_t shift = m_iStart;
    Compact();
    m_iScan = m_iScan > shift ? m_iScan - shift : 0;
  }
  size_t room = m_iLength - m_iEnd;
  if (room == 0) return 0;
  int n = Read(m_pBuffer + m_iEnd, static_cast<int>(std::min<size_t>(room, 0x7fffffff)));
  if (n <= 0) return n;
  size_t kept = size_t(n);
  if (m_bRemoveNull) kept = RemoveNulls(m_iEnd, kept);
  m_iEnd += kept;
  return n;
}

int ZRStreamIn::ReadLine(char* buffer, int size) {
  if (!m_pBuffer || !buffer || size < 1) return -1;
  if (size_t(size) > m_iLength && !GrowKeepingScan(size_t(size))) return -1;
  const size_t most = size_t(size) - 1;
  for (;;) {
    size_t lineEnd = 0;
    if (FindDelimiter(&lineEnd)) {
      size_t length = lineEnd - m_iStart;
      return length <= most ? HandOut(buffer, length, true) : HandOut(buffer, PieceLength(most), false);
    }
    size_t held = m_iEnd - m_iStart;
    // A piece the caller can hold is ready: no need to wait for more.
    if (held >= most) return HandOut(buffer, PieceLength(most), false);
    if (m_iLength - held < kMinimumRoom) return HandOut(buffer, PieceLength(held), false);
    int n = Fill();
    if (n <= 0) {
      held = m_iEnd - m_iStart;
      if (held > 0) return HandOut(buffer, std::min(held, most), false);
      m_bLineComplete = false;
      buffer[0] = 0;
      return n;
    }
  }
}

int ZRStreamIn::ReadLine(ZRBlock& block) {
  if (!block.GetPointer() || block.GetLength() == 0) return -1;
  return ReadLine(block.GetPointer(), static_cast<int>(std::min<size_t>(block.GetLength(), 0x7fffffff)));
}

int ZRStreamIn::ReadLine(ZRMem& line) {
  if (!line.GetData()) return -1;
  return ReadLine(line.GetData(), static_cast<int>(std::min<size_t>(line.GetSize(), 0x7fffffff)));
}

int ZRStreamIn::ReadLine(std::span<char> buffer) {
  size_t half = buffer.size() / 2;
  if (!buffer.data() || half == 0) return -1;
  return ReadLine(buffer.data(), static_cast<int>(std::min<size_t>(half, 0x7fffffff)));
}

int ZRStreamIn::ReadImapLine(ZRMem& line) {
  if (!line.GetData() || line.GetSize() == 0) return -1;
  int n = ReadLine(line);
  int length = n;
  while (n > kLineEndLength) {
    char* data = line.GetData();
    // The marker must stand directly before the line end: "... {n}\r\n".
    const char* close = static_cast<const char*>(memrchr(data, '}', size_t(length)));
    if (!close || close == data) break;
    int closeAt = int(close - data);
    if (closeAt != length - 3) break;
    const char* open = static_cast<const char*>(memrchr(data, '{', size_t(closeAt)));
    if (!open) break;
    int openAt = int(open - data);
    if (closeAt - openAt > kMarkerLength) break;
    if (!isdigit(static_cast<unsigned char>(data[openAt + 1]))) break;
    long count = 0;
    for (int i = openAt + 1; i < closeAt && isdigit(static_cast<unsigned char>(data[i])); ++i)
      count = count * 10 + (data[i] - '0');
    if (count <= 0 || count > m_iMaxLiteral) break;
    // The marker and the line end go; the literal's line follows in place.
    data[openAt] = 0;
    length = openAt;
    size_t capacity = line.GetSize();
    if (size_t(count) + 4 >= capacity - size_t(openAt)) {
      if (!line.Grow(capacity + size_t(count) + 4)) break;
      capacity = line.GetSize();
      data = line.GetData();
    }
    n = ReadLine(data + openAt, static_cast<int>(capacity - size_t(openAt)));
    if (n <= 0) break;
    length = openAt + n;
  }
  return length;
}

int ZRStreamIn::TakeHeld(char* buffer, int size) {
  size_t count = std::min(m_iEnd - m_iStart, size_t(size));
  memcpy(buffer, m_pBuffer + m_iStart, count);
  m_iStart += count;
  if (m_iStart == m_iEnd) {
    Empty();
    m_iScan = 0;
  }
  return static_cast<int>(count);
}

int ZRStreamIn::ReadBlock(char* buffer, int size) {
  if (!m_pBuffer || !buffer || size < 1) return -1;
  if (size_t(size) > m_iLength && !GrowKeepingScan(size_t(size))) return -1;
  int result = 0;
  if (m_iEnd - m_iStart < size_t(size)) {
    // A chunk of NUL bytes only (remove-NUL on) leaves nothing to hand out:
    // read on rather than report its count.
    do {
      result = Fill();
    } while (result > 0 && m_iEnd == m_iStart);
  }
  if (m_iEnd == m_iStart) return result;
  int count = TakeHeld(buffer, size);
  if (count < size) buffer[count] = 0;
  return count;
}

int ZRStreamIn::ReadBlock(ZRMem& block) {
  if (!block.GetData()) return -1;
  int size = static_cast<int>(std::min<size_t>(block.GetSize(), 0x7fffffff));
  if (size < 1) return -1;
  // The (pointer, size) form leaves the byte after a short block at 0; a
  // full one is terminated by the buffer's spare byte.
  int n = ReadBlock(block.GetData(), size);
  if (n >= 0) block.GetData()[n] = 0;
  return n;
}

int ZRStreamIn::ReadAvailable(char* buffer, int size) {
  if (!buffer || size < 1) return -1;
  if (m_pBuffer && m_iEnd > m_iStart) return TakeHeld(buffer, size);
  return Read(buffer, size);
}
