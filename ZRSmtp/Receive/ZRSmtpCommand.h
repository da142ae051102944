// ZRSmtpCommand: how an SMTP session reads the client's lines.
//
// Commands (ZRMatchSmtpCommand): the command word is the line up to its
// first blank (RFC 5321 4.1.1), compared with the known words, case
// ignored; the argument starts after the blanks that follow it. So "HELOX"
// is no command, "quit now" is QUIT and "MAIL FROM:<a@b>" is MAIL with the
// argument "FROM:<a@b>" (the session checks the "FROM:" and "TO:" words).
// The private address word (setting "DynDns Smtp Command") is matched the
// same way when it is not empty.
//
// Message text (ZRSmtpDataScanner): the lines after DATA arrive as pieces
// of at most the session's buffer, each with its line end when it ended
// its line. The data ends only at a piece that starts a line, is exactly
// "." followed by CR LF, and follows a line that ended in CR LF (the DATA
// line counts as one): a bare LF still ends a line of text, but "\n.\n",
// ".\n" and a "." that is the tail of a longer line never end the data, so
// no peer can smuggle commands behind a terminator the next server sees
// differently. A line that starts with a dot and holds more loses that dot
// (the sender's dot-stuffing, RFC 5321 4.5.2): stored messages are plain.
//
// No state beyond the scanner's two flags; one thread per scanner.
#pragma once

#include <cstddef>
#include <string_view>

enum class ZRSmtpVerb {
  Helo, Ehlo, Auth, Help, Private, Mail, Send, Saml, Soml, Rcpt, Rset, Noop, Turn, Vrfy, Expn, StartTls, Data, Quit,
  Unknown
};

struct ZRSmtpCommand {
  ZRSmtpVerb verb = ZRSmtpVerb::Unknown;
  // Offset of the argument (after the word and the blanks behind it).
  size_t argument = 0;
};

ZRSmtpCommand ZRMatchSmtpCommand(std::string_view line, std::string_view privateWord);

// The text after a keyword such as "FROM:" or "TO:" at the start of an
// argument (case ignored); false when the argument does not begin with it.
bool ZRTakeSmtpKeyword(std::string_view argument, std::string_view keyword, std::string_view* rest);

class ZRSmtpDataScanner {
 public:
  struct Piece {
    bool end = false;        // the end-of-data line
    bool lineStart = false;  // the piece starts a line
    bool complete = false;   // the piece ends its line
    std::string_view text;   // without line end, dot-stuffing removed
  };

  // The data starts (after the DATA line).
  void Begin() {
    m_bLineStart = true;
    m_bAfterCrlf = true;
    m_bPendingCr = false;
  }
  // piece: as read (with its line end when complete).
  Piece Take(std::string_view piece, bool complete);

 private:
  bool m_bLineStart = true;
  bool m_bAfterCrlf = true;
  bool m_bPendingCr = false;
};

// True when text begins with prefix, case ignored.
bool ZRStartsWithNoCase(std::string_view text, std::string_view prefix);
