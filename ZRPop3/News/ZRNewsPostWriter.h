// ZRNewsPostWriter: writes the article a news reader sends after POST into
// the open temporary file of the news store, in the stored form (see
// ZRNewsDotReader: unstuffed, CR LF line ends), completing its header.
//
// The header is held until the empty line that ends it (a bare LF ends a
// line when the session's delimiter allows it); its lines are read for
// Subject (with a value that is not blank), Message-ID, Newsgroups, From,
// Date and Path (names without case; a folded Subject, Newsgroups or Path
// line continues its value), for a NUL or a CR that ends no line, and for a
// line that is no header field (a line without a colon, or a name with a
// blank or a control character: RFC 5322 2.2, RFC 5536 3); a NUL in the
// body is noted too. Then the header goes to the file, without its
// Path lines (the server writes its own, the poster's value after its
// name), followed by the lines the caller's Additions function gives
// (which sees what the header held) and the empty line. An article that ends without
// an empty line gets its additions after its last header line.
//
// Size: once the bytes received pass the limit the article is oversized
// (HeaderOversize when the header was still coming), and a header line
// longer than kMaxHeaderLine octets without its line end (RFC 5322 2.1.1;
// INN refuses it too) makes the article refused as well: in both cases
// nothing more is held or written and the rest is read to its end, so the
// session stays in step and can refuse it, naming the cause. A failed
// write is remembered; the caller refuses the article and removes the
// file.
//
// One object per POST, one thread. The file stays the caller's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ZRNewsTransfer.h"

class ZRNewsPostWriter {
 public:
  struct Header {
    bool subject = false;
    bool messageId = false;
    bool newsgroupsSeen = false;
    bool from = false;
    bool date = false;
    bool path = false;
    bool badByte = false;       // a NUL or a bare CR in a header line
    bool nul = false;           // a NUL anywhere in the article
    bool badField = false;      // a header line that is no field
    std::string messageIdValue;  // the first Message-ID value, blanks trimmed
    std::string newsgroups;  // the last Newsgroups value, blanks trimmed
    std::string dateValue;   // the first Date value, blanks trimmed
    std::string pathValue;   // the first Path value, unfolded, blanks trimmed
  };
  // The lines (each ending in CR LF) that complete a header.
  using Additions = std::function<std::string(const Header& header)>;

  static constexpr size_t kMaxHeaderLine = 998;

  // newsgroupsMax: the longest Newsgroups value kept.
  ZRNewsPostWriter(FILE* file, uint64_t limit, size_t newsgroupsMax, Additions additions);

  // One piece of the article as ReadLine handed it out.
  void Feed(std::string_view piece, bool complete);

  bool Ended() const { return m_Reader.Ended(); }
  bool Oversize() const { return m_bOversize; }
  bool HeaderOversize() const { return m_bHeaderOversize; }
  bool LongHeaderLine() const { return m_bLongHeaderLine; }
  bool Failed() const { return m_bFailed; }
  uint64_t Received() const { return m_Reader.Received(); }
  const Header& GetHeader() const { return m_Header; }

  // The group names of a Newsgroups value: split at ',' and ';', blanks and
  // tabs around each removed, empty ones dropped, at most kMaxGroups.
  static constexpr size_t kMaxGroups = 256;
  static std::vector<std::string> SplitGroups(std::string_view value);

 private:
  // Reads one header line; false when it is not to be written.
  bool HeaderLine(std::string_view line);
  void EndHeader();
  void Write(std::string_view data);

  FILE* m_pFile;
  uint64_t m_uLimit;
  size_t m_uNewsgroupsMax;
  Additions m_Additions;
  ZRNewsDotReader m_Reader;
  Header m_Header;
  std::string m_HeaderText;
  std::string m_Current;  // the header line being received
  bool m_bInHeader = true;
  bool m_bInNewsgroups = false;  // the last header field was Newsgroups
  bool m_bInPath = false;        // the last header field was Path (not written)
  bool m_bInSubject = false;     // the last header field was Subject
  bool m_bOversize = false;
  bool m_bHeaderOversize = false;
  bool m_bLongHeaderLine = false;
  bool m_bFailed = false;
};
