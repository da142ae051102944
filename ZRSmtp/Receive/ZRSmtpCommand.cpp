// Command matching and the end of the message text (see ZRSmtpCommand.h).
#include "ZRSmtpCommand.h"

#include <strings.h>

namespace {

// Recognises SMTP command words and finds the end of message text. Command matching keeps no state
// and returns a verb with the offset of its argument. The scanner carries state from piece to
// piece, so it needs Begin before each message and then every piece in order. The text it returns
// is a view into the caller's buffer and lasts only as long as that buffer.
struct Word {
  const char* text;
  ZRSmtpVerb verb;
};

constexpr Word kWords[] = {
    {"HELO", ZRSmtpVerb::Helo}, {"EHLO", ZRSmtpVerb::Ehlo}, {"AUTH", ZRSmtpVerb::Auth},
    {"HELP", ZRSmtpVerb::Help}, {"MAIL", ZRSmtpVerb::Mail}, {"SEND", ZRSmtpVerb::Send},
    {"SAML", ZRSmtpVerb::Saml}, {"SOML", ZRSmtpVerb::Soml}, {"RCPT", ZRSmtpVerb::Rcpt},
    {"RSET", ZRSmtpVerb::Rset}, {"NOOP", ZRSmtpVerb::Noop}, {"TURN", ZRSmtpVerb::Turn},
    {"VRFY", ZRSmtpVerb::Vrfy}, {"EXPN", ZRSmtpVerb::Expn}, {"STARTTLS", ZRSmtpVerb::StartTls},
    {"DATA", ZRSmtpVerb::Data}, {"QUIT", ZRSmtpVerb::Quit},
};

// The empty test keeps an empty line from matching an empty private word.
bool SameWord(std::string_view a, std::string_view b) {
  return !a.empty() && a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool ZRStartsWithNoCase(std::string_view text, std::string_view prefix) {
  return !prefix.empty() && text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

ZRSmtpCommand ZRMatchSmtpCommand(std::string_view line, std::string_view privateWord) {
  size_t blank = line.find(' ');
  std::string_view word = line.substr(0, blank);
  size_t argument = blank == std::string_view::npos ? line.size() : line.find_first_not_of(' ', blank);
  // With nothing after the word, the offset is the line's length, so "QUIT" gives 4 and a substr
  // there is empty.
  if (argument == std::string_view::npos) argument = line.size();
  // Tested before the table, so a private word equal to a standard command takes precedence.
  if (SameWord(word, privateWord)) return {ZRSmtpVerb::Private, argument};
  for (const Word& known : kWords)
    if (SameWord(word, known.text)) return {known.verb, argument};
  return {};
}

bool ZRTakeSmtpKeyword(std::string_view argument, std::string_view keyword, std::string_view* rest) {
  if (!ZRStartsWithNoCase(argument, keyword)) return false;
  if (rest) *rest = argument.substr(keyword.size());
  return true;
}

ZRSmtpDataScanner::Piece ZRSmtpDataScanner::Take(std::string_view piece, bool complete) {
  Piece out;
  out.lineStart = m_bLineStart;
  out.complete = complete;
  bool crlf = false;
  if (complete && !piece.empty() && piece.back() == '\n') {
    piece.remove_suffix(1);
    if (!piece.empty() && piece.back() == '\r') {
      piece.remove_suffix(1);
      crlf = true;
    } else if (piece.empty() && m_bPendingCr) {
      // The CR ended the previous piece of this line.
      crlf = true;
    }
  }
  m_bPendingCr = !complete && !piece.empty() && piece.back() == '\r';
  out.end = out.lineStart && complete && crlf && m_bAfterCrlf && piece == ".";
  // A lone "." that failed the end test stays as text; "..x" becomes ".x".
  if (!out.end && out.lineStart && piece.size() > 1 && piece.front() == '.') piece.remove_prefix(1);
  out.text = piece;
  m_bLineStart = complete;
  if (complete) m_bAfterCrlf = crlf;
  return out;
}
