// A session's transcript file (see ZRTranscript.h).
#include "ZRTranscript.h"

#include <cstdio>

// Keeps a session's record within its size limit and gathers small writes into larger ones. Write
// charges bytes to the limit as it accepts them, so held text counts before it reaches the file.
// Held text leaves through Flush, which SetHeld, FileClose and the destructor also call.
ZRTranscript::~ZRTranscript() { Flush(); }

void ZRTranscript::SetHeld(bool on) {
  if (!on) Flush();
  m_bHeld = on;
}

void ZRTranscript::SetLimit(int64_t bytes) {
  m_Limit = bytes > 0 ? uint64_t(bytes) : 0;
  char line[128];
  snprintf(line, sizeof line, "[transcript cut at %llu bytes: the rest of the session is left out]\n",
           static_cast<unsigned long long>(m_Limit));
  m_CutLine = line;
}

size_t ZRTranscript::Write(const char* data, size_t length) {
  if (!data || length == 0 || m_bCut || !static_cast<FILE*>(*this)) return 0;
  const char* bytes = data;
  size_t count = length;
  if (m_Limit != 0) {
    // Room stays for the line: it goes in place of the text that would
    // pass the limit.
    uint64_t room = m_Limit > m_CutLine.size() ? m_Limit - m_CutLine.size() : 0;
    // With a limit of 1000 the closing line takes 68 bytes and room is 932: at 900 written, a
    // 40-byte write gives way to the line, ending at 968.
    if (m_Written + length > room) {
      m_bCut = true;
      bytes = m_CutLine.data();
      count = m_Written + m_CutLine.size() <= m_Limit ? m_CutLine.size() : 0;
    }
  }
  m_Written += count;
  if (count == 0) return 0;
  if (m_bHeld) {
    m_Held.append(bytes, count);
    if (m_Held.size() >= kHeldBytes && !Flush()) return 0;
  } else if (FileWrite(bytes, count) != count) {
    return 0;
  }
  return m_bCut ? 0 : length;
}

bool ZRTranscript::Flush() {
  if (m_Held.empty()) return true;
  bool ok = static_cast<FILE*>(*this) && FileWrite(m_Held.data(), m_Held.size()) == m_Held.size();
  // Dropped after a failed write too, so the same bytes are not sent twice.
  m_Held.clear();
  if (m_Held.capacity() > 4 * kHeldBytes) std::string().swap(m_Held);
  return ok;
}

bool ZRTranscript::FileClose() {
  Flush();
  m_Written = 0;
  m_bCut = false;
  return ZRFile::FileClose();
}
