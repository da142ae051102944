// A stored message as a RETR or TOP answer (see ZRPop3Transfer.h).
#include "ZRPop3Transfer.h"

#include <cstring>

ZRPop3Transfer::ZRPop3Transfer(int64_t bodyLines) : m_iBodyLines(bodyLines) {}

// The empty line that closes the header is not counted as a body line. With a limit of 0 the
// answer is therefore done right there; with 2 it is done after the second body line.
bool ZRPop3Transfer::EndLine(std::string& out) {
  out.append("\r\n", 2);
  bool empty = m_bLineEmpty;
  m_bLineStart = true;
  m_bLineEmpty = true;
  if (m_bInBody) {
    ++m_iBodySent;
  } else if (empty) {
    m_bInBody = true;  // the empty line that ends the header
  }
  if (m_bInBody && m_iBodyLines != -1 && (m_iBodyLines < 0 || m_iBodySent >= m_iBodyLines)) m_bDone = true;
  return !m_bDone;
}

bool ZRPop3Transfer::Feed(std::string_view piece, std::string& out) {
  if (m_bDone) return false;
  const char* p = piece.data();
  size_t left = piece.size();
  // The CR held back from the last piece is settled first: with an LF it ends the line, otherwise
  // it goes out as data.
  if (m_bPendingCR) {
    m_bPendingCR = false;
    if (left && *p == '\n') {
      ++p;
      --left;
      if (!EndLine(out)) return false;
    } else {
      out.push_back('\r');  // a CR that ends no line is data
      m_bLineEmpty = false;
      m_bLineStart = false;
    }
  }
  while (left) {
    if (m_bLineStart && *p == '.') out.push_back('.');
    const void* lf = memchr(p, '\n', left);
    size_t run = lf ? size_t(static_cast<const char*>(lf) - p) : left;
    size_t content = run;
    if (lf) {
      // Dropped here because EndLine writes both characters. A line of only CR LF thus has no
      // content and stays empty, which is how the header's end is recognised.
      if (content && p[content - 1] == '\r') --content;
    } else if (content && p[content - 1] == '\r') {
      --content;
      m_bPendingCR = true;  // its LF may start the next piece
    }
    if (content) {
      out.append(p, content);
      m_bLineEmpty = false;
      m_bLineStart = false;
    }
    if (!lf) return true;
    p += run + 1;
    left -= run + 1;
    if (!EndLine(out)) return false;
  }
  return true;
}

void ZRPop3Transfer::Finish(std::string& out) {
  if (!m_bDone) {
    // A final CR without its LF is completed to one line end. An empty message gets no line end,
    // just the closing dot.
    if (m_bPendingCR) {
      m_bPendingCR = false;
      out.append("\r\n", 2);
    } else if (!m_bLineStart) {
      out.append("\r\n", 2);
    }
  }
  out.append(".\r\n", 3);
}
