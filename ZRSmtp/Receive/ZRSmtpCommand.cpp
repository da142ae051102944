// Command matching and the end of the message text (see ZRSmtpCommand.h).
#include "ZRSmtpCommand.h"

#include <strings.h>

namespace {

struct Word {
  const char* text;
  ZRSmtpVerb verb;
};

// In matching order; the private word goes between HELP and MAIL FROM:.
constexpr Word kBefore[] = {{"HELO", ZRSmtpVerb::Helo}, {"EHLO", ZRSmtpVerb::Ehlo}, {"AUTH", ZRSmtpVerb::Auth},
                            {"HELP", ZRSmtpVerb::Help}};
constexpr Word kAfter[] = {
    {"MAIL FROM:", ZRSmtpVerb::Mail}, {"SEND FROM:", ZRSmtpVerb::Send}, {"SAML FROM:", ZRSmtpVerb::Saml},
    {"SOML FROM:", ZRSmtpVerb::Soml}, {"RCPT TO:", ZRSmtpVerb::Rcpt},   {"RSET", ZRSmtpVerb::Rset},
    {"NOOP", ZRSmtpVerb::Noop},       {"TURN", ZRSmtpVerb::Turn},       {"VRFY", ZRSmtpVerb::Vrfy},
    {"EXPN", ZRSmtpVerb::Expn},       {"STARTTLS", ZRSmtpVerb::StartTls}, {"DATA", ZRSmtpVerb::Data},
    {"QUIT", ZRSmtpVerb::Quit},
};

}  // namespace

bool ZRStartsWithNoCase(std::string_view text, std::string_view prefix) {
  return !prefix.empty() && text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

ZRSmtpCommand ZRMatchSmtpCommand(std::string_view line, std::string_view privateWord) {
  for (const Word& word : kBefore)
    if (ZRStartsWithNoCase(line, word.text)) return {word.verb, std::string_view(word.text).size()};
  if (ZRStartsWithNoCase(line, privateWord)) return {ZRSmtpVerb::Private, privateWord.size()};
  for (const Word& word : kAfter)
    if (ZRStartsWithNoCase(line, word.text)) return {word.verb, std::string_view(word.text).size()};
  return {};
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
  if (!out.end && out.lineStart && piece.size() > 1 && piece.front() == '.') piece.remove_prefix(1);
  out.text = piece;
  m_bLineStart = complete;
  if (complete) m_bAfterCrlf = crlf;
  return out;
}
