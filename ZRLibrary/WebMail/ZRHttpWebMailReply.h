// ZRHttpWebMailReply: what a reply written in web mail takes from the
// message it answers, for both web front ends: the addresses of the form
// (Recipients: where the sender asked replies to go; Sender: which of the
// user's own addresses it comes from), the subject ("Re: " once),
// the thread fields In-Reply-To and References (RFC 5322 3.6.4), and the
// original's text quoted into the reply form.
//
// References: the original's References (else its In-Reply-To when that is
// one message id) followed by its Message-ID; only "<...>" message ids are
// taken, so no header text of the original can add anything else, and the
// oldest ids give way when the field would pass kMaxReferences bytes. An
// original without a Message-ID gives neither field.
//
// Quoted text: "<sender> wrote:" and then each line of the original's text
// with "> " before it: its first text/plain part (the plain alternative of
// a multipart/alternative), else the text of its first text/html part,
// converted to UTF-8 from the part's charset; at most kMaxQuoted bytes of
// the original's text are quoted.
//
// Pure; thread-safe. The message is given as its bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class ZRHttpWebMailReply {
 public:
  static constexpr size_t kMaxReferences = 4000;
  static constexpr size_t kMaxQuoted = 65536;

  // The address a reply form takes from a header field of the message
  // (its To from "From", its From from "To"): the first mailbox of the
  // field's address list as local-part@domain, read by the suite's one
  // RFC 5322 parser (ZRImapEnvelope): the angle-addr after a display name,
  // never an address written inside a quoted display name, a comment or
  // a group's name. "" when the header has no such field or it names no
  // mailbox. message: the message's bytes (its header is enough).
  static std::string Address(std::string_view message, std::string_view field);
  // The To of a reply (RFC 5322 3.6.2): every mailbox of the Reply-To field
  // when it names one, else every mailbox of the From field; members of a
  // group count, its name does not; each as local-part@domain (a display
  // name, a comment or an encoded word around it never becomes one), one
  // longer than kMaxAddress left out, duplicates once (without case),
  // joined by ", " within kMaxRecipients bytes (those past it left out).
  static std::string Recipients(std::string_view message);
  // The From of a reply: of the user's own addresses, the first one the
  // message was sent to (its To, then its Cc, without case), else the
  // first; "" when the user has none.
  static std::string Sender(std::string_view message, const std::vector<std::string>& own);
  static constexpr size_t kMaxAddress = 254;
  static constexpr size_t kMaxRecipients = 4000;
  // "Re: " and the subject (blanks around it trimmed), unless the subject
  // already begins with "Re:" in any case.
  static std::string Subject(std::string_view subject);
  // A header value with its RFC 2047 words decoded, blanks trimmed.
  static std::string DecodedHeader(std::string_view value);
  // The reply form's subject of a message: its whole Subject field decoded
  // (a long encoded word is never cut before it is decoded), "Re: " as
  // Subject gives it, then cut to kMaxSubject bytes on a character's
  // boundary.
  static std::string ReplySubject(std::string_view message);
  static constexpr size_t kMaxSubject = 127;

  struct Thread {
    std::string inReplyTo;   // "<id>", "" when the original has none
    std::string references;  // "<id1> <id2> ... <id>"
  };
  static Thread ThreadOf(std::string_view message);
  static std::string QuotedText(std::string_view message);

  // A reply the web front end sends through the flat library names the
  // message it answers in a file of the send's own attachment folder (made
  // for that one send): the folder and the file name of the message, one a
  // line. The library checks both names against the sender's mailbox and
  // takes the thread fields from the message itself; the file is never
  // sent (only ".b64" files are parts).
  static constexpr const char kAnsweredFile[] = "answered.txt";
  // The file's text; "" when a name holds CR, LF or NUL, or the message
  // name is empty.
  static std::string AnsweredText(std::string_view folder, std::string_view message);
  // The two names of such a text; false when it is not one.
  static bool ParseAnswered(std::string_view text, std::string* folder, std::string* message);
};
