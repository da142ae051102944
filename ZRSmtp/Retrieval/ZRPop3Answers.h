// ZRPop3Answers: the text handling of the POP3 collection client, apart
// from the connection so that it can be tested and fuzzed alone: reply
// checks, the STAT and UIDL answers, the lines of a RETR answer as they go
// into the stored message, the IMAP quoting of LOGIN arguments and the
// file-name parts made of a host or user name.
//
// Stored form of a collected message: CR LF line ends, the server's
// dot-stuffing removed (".." at a line start is stored "."), only the whole
// line "." ends it. A line longer than the reader's buffer comes in pieces;
// a piece that does not start a line is never a terminator nor unstuffed.
// In the header (up to the first empty line) a line longer than the cut
// column is cut there; the extra header lines go in before that empty line
// (after the last line when the message has no body). The retired receipt
// field of the header (ZRReceiptField.h) is not stored: a fetched text asks
// for nothing.
//
// Pure functions and a per-message object; thread-safe per object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ZRReceiptField.h"

namespace zrretr {

// "+OK" at the start of a reply.
bool IsPositive(std::string_view reply);
// The line without its CR LF (or LF).
std::string_view StripLineEnd(std::string_view line);
// The message count of a "+OK n size" STAT reply; false when there is no
// count (or it is negative or out of range).
bool ParseStat(std::string_view reply, int32_t* count);
// One UIDL listing line "n id": the leading number, then the text after
// the first run of blanks (line end removed). False when the line has no
// number above 0 or no id.
bool ParseUidlLine(std::string_view line, int32_t* number, std::string* id);

// Turns the pieces of one RETR answer into the bytes of the stored file.
class MessageLines {
 public:
  // extraHeaders: full lines without line end; cutColumn 0: no cut.
  MessageLines(std::vector<std::string> extraHeaders, int32_t cutColumn);
  // One piece as the stream hands it out (with its line end when complete).
  // Appends what goes into the file to out. True when this piece was the
  // terminating "." line.
  bool Feed(std::string_view piece, bool complete, std::string& out);
  // At the end of the message: what still goes into the file (the extra
  // headers of a message without an empty line).
  void Finish(std::string& out);
  bool Ended() const { return m_bEnded; }

 private:
  void AddExtraHeaders(std::string& out);

  std::vector<std::string> m_Extra;
  int32_t m_iCut;
  bool m_bLineStart = true;
  bool m_bInHeader = true;
  bool m_bExtraDone = false;
  bool m_bEnded = false;
  int64_t m_iColumn = 0;  // characters of the current line so far
  ZRReceiptField m_Retired;
  // The first characters of a header line, held until they show whether
  // it is the retired receipt field.
  static constexpr size_t kFieldDecided = ZRReceiptField::kName.size() + 64;
  std::string m_Held;
  bool m_bHolding = false;
};

// A LOGIN argument as an RFC 3501 quoted string ('\' and '"' escaped).
// False for text that a quoted string cannot carry (CR, LF, NUL).
bool QuoteImap(std::string_view text, std::string* quoted);
// A host or user name as one file-name part: '/', '\', control characters
// and every ".." become '_'; an empty text becomes "_". Not one to one
// ("a/b" and "a_b" meet): the names of UID lists kept before they were
// named by ListNamePart.
std::string FileNamePart(std::string_view text);
// A host or user name as one file-name part, one to one: every byte
// outside [A-Za-z0-9._-] ('%' among them) and a leading '.' become "%XX"
// (capital hex digits), so two texts never give one part and no part holds
// '/', '#' or starts with a dot.
std::string ListNamePart(std::string_view text);
// Whether the last part of a path is short enough for a file name (255
// bytes).
bool NameFits(std::string_view path);

}  // namespace zrretr
