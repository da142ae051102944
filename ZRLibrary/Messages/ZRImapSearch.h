// ZRImapSearch: the criteria of IMAP SEARCH (RFC 3501 section 6.4.4)
// parsed into an expression tree, and that tree evaluated against one
// message at a time.
//
// Parse takes the command's arguments as the command reader split them
// (atoms, quoted strings, literals, parenthesised lists) and builds the
// tree: keys side by side are ANDed, OR takes exactly two keys, NOT one, a
// list is one key; a sequence set and "UID <set>" are keys too. Values are
// astrings (atom, quoted or literal). "CHARSET x" may open the criteria: x
// must be US-ASCII or UTF-8 (kBadCharset otherwise). Unknown keys, missing
// or malformed values, nesting past kMaxDepth: kBad with a short error. No
// criteria at all selects every message.
//
// Semantics: flags as the message view gives them (the session's own
// \Recent); NEW = RECENT UNSEEN, OLD = NOT RECENT; the store has no
// keywords, so KEYWORD x is false and UNKEYWORD x true; LARGER and SMALLER
// are strict; BEFORE, ON and SINCE compare the calendar day of the
// internal date (BEFORE strictly earlier), SENTBEFORE, SENTON and
// SENTSINCE the day written in the Date: field (time and zone
// disregarded; without a Date: field that names a day, the internal
// date's); SUBJECT and HEADER
// look for the text in the unfolded value of every field of that name with
// its encoded words (RFC 2047) decoded, FROM, TO, CC and BCC in each of its
// addresses as "Name <mailbox@host>" (a group by its name), so comments and
// folding never stand between the words (an empty text: the field is
// there); BODY in the decoded text of the message's text parts
// (DecodedBodyText), TEXT there and in the decoded header. Texts compare
// without case (Fold: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic). They are taken from the bytes the message view supplies (the
// first "Analyzer Maximum Size" bytes in the session).
//
// The message view (ZRSearchMessage) supplies numbers and flags at once
// and its content and internal date only when a key asks for them, so a
// search over flags never opens a file.
//
// Plain data after parsing; one object may evaluate from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZRImapCommand.h"

// One message as the search sees it.
class ZRSearchMessage {
 public:
  virtual ~ZRSearchMessage() = default;
  uint32_t sequence = 0;
  uint32_t uid = 0;
  uint64_t size = 0;
  unsigned flags = 0;  // ZRMailStore flag bits
  // Days since 1970-01-01 of the internal date, in the zone it is shown in.
  virtual int64_t InternalDay() const = 0;
  // The message's bytes (header and body), possibly only their beginning.
  virtual std::string_view Content() const = 0;
};

class ZRImapSearch {
 public:
  static constexpr int kMaxDepth = 64;
  enum class Result { kOk, kBad, kBadCharset };

  ZRImapSearch();
  ~ZRImapSearch();
  ZRImapSearch(const ZRImapSearch&) = delete;
  ZRImapSearch& operator=(const ZRImapSearch&) = delete;

  Result Parse(const std::vector<ZRImapArg>& args, std::string* error);
  // Whether a key compares sizes (LARGER, SMALLER): otherwise Matches
  // never reads ZRSearchMessage::size.
  bool UsesSize() const;
  // largestSequence and largestUid are what "*" stands for.
  bool Matches(const ZRSearchMessage& message, uint32_t largestSequence, uint32_t largestUid) const;

  // Days since 1970-01-01 of an IMAP date "d-Mon-yyyy"; false when malformed
  // or when the day does not exist ("31-Feb-2025").
  static bool ParseDate(std::string_view text, int64_t* day);
  // Days since 1970-01-01 of the day written in a Date: field value
  // ("[Www, ]d Mon yyyy ..."); false when none can be read.
  static bool ParseSentDate(std::string_view text, int64_t* day);
  static int64_t DayOf(int year, unsigned month, unsigned day);  // month 1-12
  // Whether the header of content has a field of this name whose unfolded
  // value, encoded words decoded, holds text (case ignored, Fold).
  static bool HeaderHas(std::string_view content, std::string_view field, std::string_view text);
  // The same for an address field, each address taken as "Name
  // <mailbox@host>" (decoded name; a group by its name).
  static bool AddressHas(std::string_view content, std::string_view field, std::string_view text);
  // The encoded words (RFC 2047) of a header value decoded into UTF-8.
  static std::string DecodedHeaderText(std::string_view value);
  // The text parts of a message (text/* leaves of its part tree, enclosed
  // messages' included) with their transfer encoding removed and their
  // charset converted to UTF-8, one after the other.
  static std::string DecodedBodyText(std::string_view content);
  // UTF-8 text in lower case for comparing without case (ASCII, Latin-1,
  // Latin Extended-A, Greek and Cyrillic); bytes that are not UTF-8 stay.
  static std::string Fold(std::string_view text);
  // The header part of content (through its blank line) and the body after.
  static std::string_view HeaderOf(std::string_view content);
  static std::string_view BodyOf(std::string_view content);
  static bool ContainsNoCase(std::string_view haystack, std::string_view needle);

  struct Node;

 private:
  std::unique_ptr<Node> m_Root;
};
