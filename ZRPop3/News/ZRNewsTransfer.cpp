// The readings of NNTP transfer text (see ZRNewsTransfer.h).
#include "ZRNewsTransfer.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <iterator>

// Converts news articles between stored and wire form and reads the numbers, dates and Path values
// that go with them. Feed keeps its state between calls, so the pieces of a transfer must arrive
// in order; after the end, further pieces are counted but store nothing. The end test has to come
// before the dot is removed, because ".." also shrinks to "." and is data. StuffLine is the
// reverse step, which ForwardArticle applies to the lines it sends. PlanFeedRange turns a group's
// bounds into the range that FeedNumbers applies to the listed numbers.
ZRNewsDotReader::Result ZRNewsDotReader::Feed(std::string_view piece, bool complete, std::string* out) {
  m_uReceived += piece.size();
  if (m_bEnded) return Result::kEnd;
  // A CR held back from the last piece: it ends the line when this piece is
  // the LF, else it was data.
  if (m_bPendingCR) {
    // The held CR was not yet counted, so a line "abc" split before its LF still has length 3.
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
  // Any line that begins with "." loses that first "." (RFC 3977 3.1.1):
  // ".x" on the wire is the line "x", even from a sender that stuffs only
  // ".." lines.
  if (m_bLineStart && content.starts_with('.')) content.remove_prefix(1);
  // Storing this CR at once would give "abc\r\r\n" if the next piece is the LF, since a line end
  // is always written as a full CR LF.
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
  // Ten digits cannot overflow int64_t, so the range can be tested after the loop. value is not
  // written on failure.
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

// The code is stored before any check, so it is there for a refused reply too. Other fields may be
// partly filled on failure; rely on them only when ok is true. A missing word is empty and fails
// ParseNumber. The texts keep the server's spelling: "0042" gives first 42 and firstText "0042".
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

// "1234" followed by a tab gives 1234. The 0 for an unusable line is what FeedNumbers drops.
int64_t OverviewNumber(std::string_view line) {
  size_t end = 0;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
  int64_t n = 0;
  return ParseNumber(line.substr(0, end), &n) ? n : 0;
}

// With previousLast 500 and an upstream of 400 to 520, the request is 500 to 520 and 500 itself is
// later dropped. With an upstream of 1 to 40, the pass restarts at 1 and keeps it.
FeedRange PlanFeedRange(int64_t previousLast, int64_t upstreamFirst, int64_t upstreamLast) {
  FeedRange r;
  r.start = previousLast;
  if (upstreamLast < previousLast) {
    r.start = upstreamFirst;
    r.includeStart = true;
  }
  // On a first pass start stays 0, so the upstream's first number counts as new without
  // includeStart.
  r.from = r.start == 0 ? upstreamFirst : r.start;
  r.to = upstreamLast;
  return r;
}

std::vector<int64_t> FeedNumbers(std::vector<int64_t> listed, const FeedRange& range) {
  std::erase_if(listed, [&](int64_t n) {
    return n == 0 || n > range.to || n < range.start || (n == range.start && !range.includeStart);
  });
  std::sort(listed.begin(), listed.end());
  // unique removes adjacent duplicates, so it depends on the sort. For start 500 and end 520, the
  // list 503, 0, 500, 502, 503, 999 becomes 502, 503.
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  return listed;
}

// A stored line "." goes out as "..", so the receiver cannot take it for the end.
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
  // Set while the continuation lines of a replaced or dropped header are to be left out too;
  // otherwise they would attach to the header before it.
  bool skippingFold = false;
  while (!stored.empty()) {
    size_t end = stored.find('\n');
    std::string_view line = stored.substr(0, end);
    stored = end == std::string_view::npos ? std::string_view() : stored.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (header) {
      if (line.empty()) {
        // From here on, body lines that look like "Path:" or "Newsgroups:" pass unchanged. The
        // empty line itself is still written below.
        header = false;
      } else if (skippingFold && (line.front() == ' ' || line.front() == '\t')) {
        continue;
      } else if (line.size() >= 11 && strncasecmp(line.data(), "newsgroups:", 11) == 0) {
        wire.append("Newsgroups: ").append(newsgroups).append("\r\n");
        skippingFold = true;
        continue;
      } else if (line.size() >= 5 && strncasecmp(line.data(), "path:", 5) == 0) {
        // The upstream injects the article: a Path showing this server's
        // injection would make it refuse the article (RFC 5537 3.5).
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

namespace {

// Callers ask for at most four digits, so int cannot overflow. value is set on success alone.
bool Digits(std::string_view text, size_t least, size_t most, int* value) {
  if (text.size() < least || text.size() > most) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *value = n;
  return true;
}

// The words of a date: blanks and tabs separate, a "," ends a word too.
std::vector<std::string_view> DateWords(std::string_view value) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < value.size()) {
    char c = value[at];
    if (c == ' ' || c == '\t') {
      ++at;
      continue;
    }
    // A "," becomes a word of its own, so "Thu," yields "Thu" and ",", which lets IsArticleDate
    // skip both.
    if (c == ',' || c == '(') {
      words.push_back(value.substr(at, 1));
      ++at;
      continue;
    }
    size_t end = value.find_first_of(" \t,(", at);
    if (end == std::string_view::npos) end = value.size();
    words.push_back(value.substr(at, end - at));
    at = end;
  }
  return words;
}

bool SameWordNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative char values, hence the casts.
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int MonthNumber(std::string_view word) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (SameWordNoCase(word, kMonths[i])) return i + 1;
  return 0;
}

bool IsZone(std::string_view word) {
  int offset = 0;
  // The offset is read just to prove that four digits follow the sign; its value is not used.
  if (word.size() == 5 && (word[0] == '+' || word[0] == '-')) return Digits(word.substr(1), 4, 4, &offset);
  static constexpr const char* kNames[] = {"UT", "UTC", "GMT", "EST", "EDT", "CST", "CDT", "MST", "MDT", "PST", "PDT"};
  for (const char* name : kNames)
    if (SameWordNoCase(word, name)) return true;
  // The military zones: one letter, J excepted.
  return word.size() == 1 && isalpha(static_cast<unsigned char>(word[0])) && tolower(word[0]) != 'j';
}

}  // namespace

// "Thu, 29 Feb 24 23:59:60 GMT" gives seven words; the weekday and comma move i to 2, leaving the
// five required. The year becomes 2024, a leap year, so day 29 passes, and second 60 is allowed.
// The weekday is not compared with the date.
bool IsArticleDate(std::string_view value) {
  // Comments close the value: what follows the first "(" is not read.
  size_t comment = value.find('(');
  std::vector<std::string_view> words = DateWords(value.substr(0, comment));
  size_t i = 0;
  static constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  if (i < words.size() && std::any_of(std::begin(kDays), std::end(kDays),
                                       [&](const char* d) { return SameWordNoCase(words[i], d); })) {
    ++i;
    if (i < words.size() && words[i] == ",") ++i;
  }
  // This must precede the indexing below, which reaches words[i + 4].
  if (words.size() - i != 5) return false;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  int month = MonthNumber(words[i + 1]);
  if (!Digits(words[i], 1, 2, &day) || month == 0 || !Digits(words[i + 2], 2, 4, &year)) return false;
  std::string_view time = words[i + 3];
  // The length is checked first so that time[2] and time[5] exist.
  if (time.size() != 5 && time.size() != 8) return false;
  if (time[2] != ':' || (time.size() == 8 && time[5] != ':')) return false;
  if (!Digits(time.substr(0, 2), 2, 2, &hour) || !Digits(time.substr(3, 2), 2, 2, &minute) ||
      (time.size() == 8 && !Digits(time.substr(6, 2), 2, 2, &second)))
    return false;
  // Two digits: 49 is 2049 and 50 is 1950. Three digits count from 1900, so 105 is 2005. This
  // comes before the leap year test, which needs the full year.
  if (words[i + 2].size() == 2) year += year < 50 ? 2000 : 1900;
  else if (words[i + 2].size() == 3) year += 1900;
  static constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = month == 2 && !leap ? 28 : kDaysIn[month - 1];
  return day >= 1 && day <= last && hour <= 23 && minute <= 59 && second <= 60 && IsZone(words[i + 4]);
}

// Identity "a", poster "b" and given " x!y " make "a!.POSTED.b!x!y"; without a poster the dot
// after POSTED goes too.
std::string InjectedPath(std::string_view identity, std::string_view poster, std::string_view given) {
  while (!given.empty() && (given.front() == ' ' || given.front() == '\t')) given.remove_prefix(1);
  while (!given.empty() && (given.back() == ' ' || given.back() == '\t')) given.remove_suffix(1);
  std::string path(identity);
  path += "!.POSTED";
  if (!poster.empty()) path += "." + std::string(poster);
  path += "!";
  path += given.empty() ? std::string_view("not-for-mail") : given;
  return path;
}

std::string RelayedHeader(std::string_view header, std::string_view identity) {
  std::string out;
  out.reserve(header.size() + identity.size() + 32);
  bool done = false;
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find('\n', at);
    // The line keeps its line end, so the rewritten Path needs none added: "Path: x!y" with
    // identity "a" becomes "Path: a!x!y" with the same ending.
    end = end == std::string_view::npos ? header.size() : end + 1;
    std::string_view line = header.substr(at, end - at);
    at = end;
    if (!done && line.size() >= 5 && strncasecmp(line.data(), "path:", 5) == 0) {
      std::string_view value = line.substr(5);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      out.append("Path: ").append(identity).append("!").append(value);
      done = true;
      continue;
    }
    out.append(line);
  }
  if (!done) out.insert(0, "Path: " + std::string(identity) + "!not-for-mail\r\n");
  return out;
}

bool PathNames(std::string_view path, std::string_view identity) {
  // An empty identity would equal the empty entry of a "!!" and report a loop.
  if (identity.empty()) return false;
  size_t at = 0;
  // The "<=" admits the empty entry after a closing "!"; after the last entry, at is size + 1 and
  // the loop ends.
  while (at <= path.size()) {
    size_t end = path.find('!', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view entry = path.substr(at, end - at);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    // Whole entries are compared, so "news" is not found in "news2!x".
    if (entry.size() == identity.size() && strncasecmp(entry.data(), identity.data(), entry.size()) == 0) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace zrnews
