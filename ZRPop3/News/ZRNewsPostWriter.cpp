// The writer of a posted article (see ZRNewsPostWriter.h).
#include "ZRNewsPostWriter.h"

#include <strings.h>

#include <algorithm>

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // The length test comes first because a view need not end in a NUL, so strncasecmp could
  // otherwise read past a short line.
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// A field name of RFC 5322 2.2: printable ASCII other than ":", at least
// one character.
bool IsFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 126 || c == ':') return false;
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

ZRNewsPostWriter::ZRNewsPostWriter(FILE* file, uint64_t limit, size_t newsgroupsMax, Additions additions)
    : m_pFile(file), m_uLimit(limit), m_uNewsgroupsMax(newsgroupsMax), m_Additions(std::move(additions)) {}

void ZRNewsPostWriter::Write(std::string_view data) {
  if (m_bFailed || data.empty()) return;
  // A null file fails at the first non-empty write. After any failure later writes do nothing, but
  // Feed goes on reading the article to its end.
  if (!m_pFile || fwrite(data.data(), 1, data.size(), m_pFile) != data.size()) m_bFailed = true;
}

bool ZRNewsPostWriter::HeaderLine(std::string_view line) {
  constexpr size_t kValueMax = 1000;
  // Feed passes the line without its closing CR LF, so any CR found here is a bare one.
  if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos)
    m_Header.badByte = true;
  bool folded = !line.empty() && (line.front() == ' ' || line.front() == '\t');
  if (folded) {
    std::string_view more = Trim(line);
    // Continuations are joined without a blank: "a.b," followed by " c.d" gives "a.b,c.d". One
    // that would pass the maximum is dropped whole, not cut.
    if (m_bInNewsgroups && !more.empty() && m_Header.newsgroups.size() + more.size() <= m_uNewsgroupsMax)
      m_Header.newsgroups.append(more.data(), more.size());
    if (m_bInPath && m_Header.pathValue.size() + more.size() <= kValueMax)
      m_Header.pathValue.append(more.data(), more.size());
    if (m_bInSubject && !more.empty()) m_Header.subject = true;
    // A continuation shares the fate of its field: those of a Path line are left out with it.
    return !m_bInPath;
  }
  m_bInNewsgroups = false;
  m_bInPath = false;
  m_bInSubject = false;
  size_t colon = line.find(':');
  // The line is only marked here and still held; ReceivePost refuses the article once it has been
  // read to its end.
  if (colon == std::string_view::npos || !IsFieldName(line.substr(0, colon))) m_Header.badField = true;
  // The argument is the length of the field name with its colon, such as 5 for "date:". The value
  // is cut to 1000 characters.
  auto value = [&](size_t name) {
    std::string_view v = Trim(line.substr(name));
    return std::string(v.substr(0, kValueMax));
  };
  if (StartsWithNoCase(line, "subject:")) {
    // A blank Subject is none (INN refuses both alike).
    if (!Trim(line.substr(8)).empty()) m_Header.subject = true;
    m_bInSubject = true;
  }
  if (StartsWithNoCase(line, "message-id:") && !m_Header.messageId) {
    m_Header.messageId = true;
    m_Header.messageIdValue = value(11);
  }
  if (StartsWithNoCase(line, "from:")) m_Header.from = true;
  if (StartsWithNoCase(line, "date:") && !m_Header.date) {
    m_Header.date = true;
    m_Header.dateValue = value(5);
  }
  if (StartsWithNoCase(line, "path:")) {
    if (!m_Header.path) m_Header.pathValue = value(5);
    m_Header.path = true;
    m_bInPath = true;
    return false;
  }
  if (StartsWithNoCase(line, "newsgroups:")) {
    std::string_view v = Trim(line.substr(11));
    m_Header.newsgroups.assign(v.data(), std::min(v.size(), m_uNewsgroupsMax));
    m_Header.newsgroupsSeen = true;
    m_bInNewsgroups = true;
  }
  return true;
}

void ZRNewsPostWriter::EndHeader() {
  m_bInHeader = false;
  Write(m_HeaderText);
  // Runs at most once, after every header line has been read, so the callback can rely on which
  // fields are present. ReceivePost's callback also sets the post's Message-ID here when the
  // header has none.
  if (m_Additions) Write(m_Additions(m_Header));
  m_HeaderText.clear();
  m_HeaderText.shrink_to_fit();
}

void ZRNewsPostWriter::Feed(std::string_view piece, bool complete) {
  if (m_Reader.Ended()) return;
  if (piece.find('\0') != std::string_view::npos) m_Header.nul = true;
  std::string out;
  ZRNewsDotReader::Result result = m_Reader.Feed(piece, complete, &out);
  // Exactly the limit is still accepted. The reader is fed before this test and the return below,
  // so an article already refused still reaches its end.
  if (m_Reader.Received() > m_uLimit && !m_bOversize) {
    m_bOversize = true;
    m_bHeaderOversize = m_bInHeader && !m_bLongHeaderLine;
  }
  if (m_bOversize || m_bLongHeaderLine) return;
  if (!m_bInHeader) {
    Write(out);
    return;
  }
  if (result == ZRNewsDotReader::Result::kEnd) {
    EndHeader();
    return;
  }
  m_Current += out;
  // The line end is not counted: a finished line of 1000 characters with its CR LF has length 998
  // and passes, 999 without it is refused. Testing unfinished lines too keeps m_Current from
  // growing without bound.
  size_t length = m_Current.size() - (result == ZRNewsDotReader::Result::kLine ? 2 : 0);
  if (length > kMaxHeaderLine) {
    m_bLongHeaderLine = true;
    m_Current.clear();
    m_Current.shrink_to_fit();
    m_HeaderText.clear();
    m_HeaderText.shrink_to_fit();
    return;
  }
  if (result != ZRNewsDotReader::Result::kLine) return;
  if (m_Reader.LineLength() == 0) {
    EndHeader();
    // The empty line is written after EndHeader so that the added fields still belong to the
    // header.
    Write("\r\n");
  } else {
    if (HeaderLine(std::string_view(m_Current).substr(0, m_Current.size() - 2))) m_HeaderText += m_Current;
  }
  m_Current.clear();
}

std::vector<std::string> ZRNewsPostWriter::SplitGroups(std::string_view value) {
  std::vector<std::string> groups;
  while (!value.empty() && groups.size() < kMaxGroups) {
    // Without a separator the rest is the last name. "a.b, c.d;;e.f" gives three names, as the
    // empty one is skipped and does not count towards kMaxGroups.
    size_t end = value.find_first_of(",;");
    std::string_view name = Trim(value.substr(0, end));
    if (!name.empty()) groups.emplace_back(name);
    if (end == std::string_view::npos) break;
    value.remove_prefix(end + 1);
  }
  return groups;
}
