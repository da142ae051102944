// ZRNewsTransfer: the readings of NNTP transfer text shared by POST, the
// news feed and the forwarding client. Pure functions and one small state
// machine; nothing here touches a socket or a file.
//
//   ZRNewsDotReader  turns the line pieces of a dot-terminated transfer (an
//                    article after POST or ARTICLE, as ReadLine hands them
//                    out, with "did this piece end its line") into the
//                    stored form: the first "." of every line that begins
//                    with one removed (RFC 3977 3.1.1), every line ended by
//                    CR LF (a bare LF ends a line where the reader's
//                    delimiter allows it), and the end at a whole line
//                    that is ".". A continuation piece is never the end
//                    and is never unstuffed. It counts the bytes received.
//   ParseGroupReply  the "211 count first last" reply of GROUP.
//   OverviewNumber   the article number an overview line begins with.
//   PlanFeedRange    which numbers one feed pass asks for and keeps.
//   StuffLine        the dot-stuffing a sender adds to one stored line.
//   IsArticleDate    whether a Date value is a date (RFC 5536 3.1.1).
//   InjectedPath     the Path value once this server injected an article.
//   RelayedHeader    the header of a fed article with this server's name
//                    in front of its Path.
//   PathNames        whether a Path names a server (the feed's loop check).
//
// Thread-safety: a reader belongs to one transfer; the functions keep no
// state. Failures are results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ZRNewsDotReader {
 public:
  enum class Result {
    kPiece,  // part of a line (it did not end its line)
    kLine,   // the piece ended a line
    kEnd,    // the line "." ended the transfer (nothing stored for it)
  };

  // One piece: appends its stored form to out and says what it was.
  Result Feed(std::string_view piece, bool complete, std::string* out);

  // Bytes received so far, line ends included (the terminator too).
  uint64_t Received() const { return m_uReceived; }
  // After kLine: the length of the line just ended, without its line end.
  size_t LineLength() const { return m_uLastLineLength; }
  bool Ended() const { return m_bEnded; }

 private:
  bool m_bLineStart = true;
  bool m_bPendingCR = false;  // a piece ended in CR; its LF may come next
  bool m_bEnded = false;
  size_t m_uLineLength = 0;
  size_t m_uLastLineLength = 0;
  uint64_t m_uReceived = 0;
};

namespace zrnews {

// The upper bound of article numbers (RFC 3977 keeps them below 2^31).
constexpr int64_t kMaxArticleNumber = 2147483647;
// Entries one feed pass takes from an overview, whatever GROUP announced.
constexpr size_t kMaxFeedEntries = 100000;

struct GroupReply {
  bool ok = false;      // four words, count above 0, numbers in range
  int64_t count = 0;
  int64_t first = 0;
  int64_t last = 0;
  std::string firstText;  // the reply's own texts, stored into the row
  std::string lastText;
  std::string code;       // the first word, for the log line
};

// Reads "211 <count> <first> <last> [...]" (line end already removed).
GroupReply ParseGroupReply(std::string_view reply);

// The leading number of an overview line; 0 when it has none or it is out
// of range.
int64_t OverviewNumber(std::string_view line);

struct FeedRange {
  int64_t from = 0;          // XOVER from-to
  int64_t to = 0;
  int64_t start = 0;         // numbers above start are fetched ...
  bool includeStart = false; // ... and start itself after a renumbering
};

// previousLast: the row's Last Number at the start of the pass (0 when
// empty). An upstream whose last number fell below it was renumbered: the
// pass starts over at its first number, which is fetched too.
FeedRange PlanFeedRange(int64_t previousLast, int64_t upstreamFirst, int64_t upstreamLast);

// The numbers of a pass: listed numbers that are not 0, lie beyond the
// start and not beyond the range's end (an overview line outside the range
// asked for is the upstream's error), ascending, each once.
std::vector<int64_t> FeedNumbers(std::vector<int64_t> listed, const FeedRange& range);

// A stored line (without its line end) as a sender puts it on the wire: a
// leading "." doubled.
std::string StuffLine(std::string_view line);

// A stored article as POST hands it to an upstream server: every
// Newsgroups header line (name without case, with its folded continuation
// lines) replaced by "Newsgroups: " and newsgroups, every Path line left
// out (the upstream injects the article and writes its own), each line
// dot-stuffed and ended by CR LF, and the terminating ".\r\n" after the
// last line.
std::string ForwardArticle(std::string_view stored, std::string_view newsgroups);

// True for a Date header value of RFC 5322's date-time, obsolete forms
// included as RFC 5536 3.1.1 asks a news server to take them: an optional
// weekday and ",", day, month name, a year of 2 to 4 digits, hh:mm with
// optional :ss, and a zone (+hhmm / -hhmm, or a name such as GMT, UT, EST
// or a military letter), then at most comments in parentheses. The
// numbers must name a real day and time.
bool IsArticleDate(std::string_view value);

// The Path value of an article this server injects (RFC 5537 3.2.1 and
// 3.5): its own path identity, the diagnostic ".POSTED.<poster's
// address>", then the poster's Path value (blanks trimmed), or
// "not-for-mail" when the poster gave none.
std::string InjectedPath(std::string_view identity, std::string_view poster, std::string_view given);

// The header of an article the feed stores (RFC 5537 3.3: a relaying agent
// puts its path identity in front of the Path): header lines, each ending
// in CR LF, without the empty line that ends the header. The first Path
// line's value gets "<identity>!" in front (its folded lines follow as
// they were); a header without Path gets "Path: <identity>!not-for-mail"
// as its first line.
std::string RelayedHeader(std::string_view header, std::string_view identity);

// True when a Path value (unfolded) holds identity as one of its entries
// (RFC 5537 3.1.5: entries separated by "!", without case; blanks around
// the value and empty entries of a "!!" ignored). Diagnostic entries such
// as ".POSTED..." never match a name.
bool PathNames(std::string_view path, std::string_view identity);

}  // namespace zrnews
