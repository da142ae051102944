// ZRImapString: text written as an IMAP string (RFC 3501 section 4.3).
//
// A text of printable US-ASCII characters goes out quoted, with '"' and
// '\' escaped by a backslash; any other text (8-bit bytes, control
// characters, CR or LF) goes out as a literal, "{n}" CR LF and the n bytes,
// so that no value read from a message can break the syntax of an answer.
// IMAP allows no NUL even in a literal: a NUL goes out as '?'. An absent
// value is NIL.
//
// Stateless and thread-safe; the caller owns the output string.
#pragma once

#include <string>
#include <string_view>

class ZRImapString {
 public:
  // True when the text can go out quoted.
  static bool IsQuotable(std::string_view text);
  // Appends the text as a quoted string or a literal.
  static void Append(std::string& out, std::string_view text);
  // Appends NIL for a null text, else Append.
  static void AppendN(std::string& out, const char* text);
  // Appends NIL for an empty text, else Append.
  static void AppendNonEmpty(std::string& out, std::string_view text);
};
