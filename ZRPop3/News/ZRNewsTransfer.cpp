// The readings of NNTP transfer text (see ZRNewsTransfer.h).
#include "ZRNewsTransfer.h"

#include <strings.h>

#include <algorithm>

ZRNewsDotReader::Result ZRNewsDotReader::Feed(std::string_view piece, bool complete, std::string* out) {
  m_uReceived += piece.size();
  if (m_bEnded) return Result::kEnd;
  // A CR held back from the last piece: it ends the line when this piece is
  // the LF, else it was data.
  if (m_bPendingCR) {
    m_bPendingCR = false;
    if (complete && piece == "\n") {
      out->append("\r\n");
      m_uLastLineLength = m_uLineLength;
      m_uLineLength = 0;
      m_bLineStart = true;
      return Result::kLine;
    }
    out->push_back('\r');
    ++m_uLineLength;
  }
  std::string_view content = piece;
  if (complete) {
    if (content.ends_with("\r\n")) {
      content.remove_suffix(2);
    } else if (content.ends_with('\n')) {
      content.remove_suffix(1);
    }
  }
  if (m_bLineStart && complete && content == ".") {
    m_bEnded = true;
    return Result::kEnd;
  }
  if (m_bLineStart && content.starts_with("..")) content.remove_prefix(1);
  if (!complete && content.ends_with('\r')) {
    content.remove_suffix(1);
    m_bPendingCR = true;
  }
  out->append(content.data(), content.size());
  m_uLineLength += content.size();
  if (!complete) {
    m_bLineStart = false;
    return Result::kPiece;
  }
  out->append("\r\n");
  m_uLastLineLength = m_uLineLength;
  m_uLineLength = 0;
  m_bLineStart = true;
  return Result::kLine;
}

namespace zrnews {

namespace {

// One unsigned decimal word within [0, kMaxArticleNumber]; false otherwise.
bool ParseNumber(std::string_view word, int64_t* value) {
  if (word.empty() || word.size() > 10) return false;
  int64_t n = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > kMaxArticleNumber) return false;
  *value = n;
  return true;
}

// The next blank-separated word from pos; empty at the end.
std::string_view NextWord(std::string_view text, size_t* pos) {
  size_t begin = text.find_first_not_of(' ', *pos);
  if (begin == std::string_view::npos) {
    *pos = text.size();
    return {};
  }
  size_t end = text.find(' ', begin);
  if (end == std::string_view::npos) end = text.size();
  *pos = end;
  return text.substr(begin, end - begin);
}

}  // namespace

GroupReply ParseGroupReply(std::string_view reply) {
  GroupReply r;
  size_t pos = 0;
  std::string_view code = NextWord(reply, &pos);
  r.code.assign(code.data(), code.size());
  std::string_view count = NextWord(reply, &pos);
  std::string_view first = NextWord(reply, &pos);
  std::string_view last = NextWord(reply, &pos);
  if (code != "211" || !ParseNumber(count, &r.count) || !ParseNumber(first, &r.first) ||
      !ParseNumber(last, &r.last) || r.count <= 0)
    return r;
  r.firstText.assign(first.data(), first.size());
  r.lastText.assign(last.data(), last.size());
  r.ok = true;
  return r;
}

int64_t OverviewNumber(std::string_view line) {
  size_t end = 0;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
  int64_t n = 0;
  return ParseNumber(line.substr(0, end), &n) ? n : 0;
}

FeedRange PlanFeedRange(int64_t previousLast, int64_t upstreamFirst, int64_t upstreamLast) {
  FeedRange r;
  r.start = previousLast;
  if (upstreamLast < previousLast) {
    r.start = upstreamFirst;
    r.includeStart = true;
  }
  r.from = r.start == 0 ? upstreamFirst : r.start;
  r.to = upstreamLast;
  return r;
}

std::vector<int64_t> FeedNumbers(std::vector<int64_t> listed, const FeedRange& range) {
  std::erase_if(listed, [&](int64_t n) {
    return n == 0 || n > range.to || n < range.start || (n == range.start && !range.includeStart);
  });
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  return listed;
}

std::string StuffLine(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 1);
  if (line.starts_with('.')) out.push_back('.');
  out.append(line.data(), line.size());
  return out;
}


std::string ForwardArticle(std::string_view stored, std::string_view newsgroups) {
  std::string wire;
  wire.reserve(stored.size() + stored.size() / 32 + 64);
  bool header = true;
  bool skippingFold = false;
  while (!stored.empty()) {
    size_t end = stored.find('\n');
    std::string_view line = stored.substr(0, end);
    stored = end == std::string_view::npos ? std::string_view() : stored.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (header) {
      if (line.empty()) {
        header = false;
      } else if (skippingFold && (line.front() == ' ' || line.front() == '\t')) {
        continue;
      } else if (line.size() >= 11 && strncasecmp(line.data(), "newsgroups:", 11) == 0) {
        wire.append("Newsgroups: ").append(newsgroups).append("\r\n");
        skippingFold = true;
        continue;
      }
      skippingFold = false;
    }
    wire.append(StuffLine(line)).append("\r\n");
  }
  wire.append(".\r\n");
  return wire;
}

}  // namespace zrnews
