// ZRPop3Transfer: a stored message turned into the multi-line answer of
// RETR and TOP.
//
// The stored bytes go out whole: no line is cut, a line that begins with
// "." gets a second one (RFC 1939 byte-stuffing; the store keeps messages
// without it), a bare LF becomes CR LF, and the answer ends with a line end
// (added when the message has none) and ".\r\n". TOP sends the header up
// to and including its first empty line, then at most the given number of
// body lines (-1: all of them; other negative numbers: none).
//
// Feed takes the message in pieces of any size (a CR at the end of one
// piece and the LF at the start of the next are one line end) and appends
// the answer's bytes to out; Finish ends the answer. One object per
// message; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class ZRPop3Transfer {
 public:
  explicit ZRPop3Transfer(int64_t bodyLines = -1);

  // Appends the answer for the next piece; false once TOP has sent every
  // line it wants (the rest of the message need not be read).
  bool Feed(std::string_view piece, std::string& out);
  // The last line's end when it had none, then ".\r\n".
  void Finish(std::string& out);

 private:
  // Ends the current line with CR LF; false when no further line is wanted.
  bool EndLine(std::string& out);

  int64_t m_iBodyLines;
  int64_t m_iBodySent = 0;
  bool m_bInBody = false;
  bool m_bDone = false;
  bool m_bLineStart = true;
  bool m_bPendingCR = false;  // a CR at the end of the last piece
  bool m_bLineEmpty = true;   // nothing of the current line seen yet
};
