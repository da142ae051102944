// The retired receipt field (see ZRReceiptField.h).
#include "ZRReceiptField.h"

#include <strings.h>

bool ZRReceiptField::Begins(std::string_view line) {
  if (line.size() <= kName.size() || strncasecmp(line.data(), kName.data(), kName.size()) != 0) return false;
  size_t at = kName.size();
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return at < line.size() && line[at] == ':';
}

bool ZRReceiptField::Keep(std::string_view piece, bool lineStart) {
  if (lineStart) {
    bool folded = !piece.empty() && (piece.front() == ' ' || piece.front() == '\t');
    // A continuation line belongs to the field before it; any other line
    // begins a field of its own.
    if (!folded) m_bDropping = Begins(piece);
  }
  return !m_bDropping;
}

void ZRReceiptField::TakeLine(std::string& out) {
  std::string_view line(m_Line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    m_bInHeader = false;  // the empty line that ends the header
    out += m_Line;
  } else if (Keep(line, true)) {
    out += m_Line;
  } else {
    m_bDropped = true;
  }
  m_Line.clear();
}

void ZRReceiptField::Feed(std::string_view chunk, std::string& out) {
  while (!chunk.empty()) {
    if (!m_bInHeader) {
      out.append(chunk);
      return;
    }
    size_t end = chunk.find('\n');
    if (end == std::string_view::npos) {
      m_Line.append(chunk);
      return;
    }
    m_Line.append(chunk.substr(0, end + 1));
    chunk.remove_prefix(end + 1);
    TakeLine(out);
  }
}

void ZRReceiptField::End(std::string& out) {
  if (!m_Line.empty()) TakeLine(out);
}
