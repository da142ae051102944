// ZRMimeParameter: the parameters of a MIME header field value
// ("attachment; filename=...", "text/plain; charset=..."), split and
// decoded once for every reader of them (web mail attachment names, the
// web front end); IMAP BODYSTRUCTURE takes them as written (AsWritten).
//
// Grammar read: comments ("(...)", nested, outside quoted strings) are
// dropped first, as RFC 2045 5.1 allows them between the tokens; the text
// before the first ';' (the type or disposition) is skipped; then "name=value" pieces separated by ';', where a value is a
// quoted string (backslash pairs undone) or the text up to the next ';'.
// Blanks, tabs and line ends around names, '=' and values are ignored, so a
// folded field may be given as it stands. Names compare without case.
//
// Decoding of one parameter, in this order (the first form present wins):
//  1. RFC 2231 extended value "name*=charset'language'text": the text is
//     percent-decoded and converted from its charset to UTF-8;
//  2. RFC 2231 continuations "name*0=", "name*1*=", ...: the sections are
//     joined in the order of their numbers, from 0 up to the first missing
//     number; sections written with a trailing '*' are percent-decoded, and
//     the charset and language come from the first ("name*0*=");
//  3. the plain "name=value", with any RFC 2047 encoded words in it decoded
//     (many mailers write "=?UTF-8?B?...?=" inside the quotes).
// An extended value without its two quotes is read as percent-encoded text
// without charset; a charset that does not convert is read as ISO-8859-1;
// text without charset is kept when it is UTF-8 and read as ISO-8859-1
// otherwise. A percent sign not followed by two hexadecimal digits stays.
//
// The decoded value is the sender's text: it may hold any character, line
// ends and NUL included. Callers that use it as a name clean it for that use.
//
// Limits: section numbers above kMaxSection are ignored, as is a parameter
// given more than once (the first one counts). Time is linear in the input
// (times log for sorting the sections).
//
// Pure functions: thread-safe, no state. Failures: none; a value that does
// not follow the grammar gives fewer parameters, never an error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class ZRMimeParameter {
 public:
  static constexpr unsigned kMaxSection = 999;

  // One "name=value" piece as it is written (name lower-cased, quotes and
  // backslash pairs undone, nothing else decoded): "filename*0*" and its
  // value stay apart from "filename*1*".
  struct Raw {
    std::string name;
    std::string value;
  };
  // One parameter after decoding: name lower-cased without its '*' parts,
  // value in UTF-8; charset and language as an RFC 2231 form gave them
  // (empty for the plain form).
  struct Decoded {
    std::string name;
    std::string value;
    std::string charset;
    std::string language;
  };

  // The field value without its comments: "(...)" outside quoted
  // strings, nested, with backslash pairs, an unclosed one running to the
  // end, each replaced by one blank ("text/plain (c); charset=us-ascii (c)"
  // reads "text/plain ; charset=us-ascii "); quoted strings as written.
  static std::string WithoutComments(std::string_view fieldValue);
  // The pieces after the first ';' of a field value, in order.
  static std::vector<Raw> Split(std::string_view fieldValue);
  // The parameters as the message has them, for IMAP BODYSTRUCTURE (as
  // Dovecot writes them): names in their own case, values not decoded;
  // the sections of an RFC 2231 continued parameter joined into one,
  // named "name*" with its text still percent-encoded when any section is
  // (a plain section's '%' escaped, "''" before a plain first one), else
  // "name". Plain parameters come first, in order, then the joined ones
  // by name; a parameter whose sections are not numbered 0, 1, 2 ...
  // gives each section as written ("name*N" or "name*N*").
  static std::vector<Raw> AsWritten(std::string_view fieldValue);
  // Every parameter once, decoded, in the order each name first appears.
  static std::vector<Decoded> Decode(std::string_view fieldValue);
  // The decoded value of one parameter; false (and value emptied) when the
  // field has no parameter of that name in any form.
  static bool Get(std::string_view fieldValue, std::string_view name, std::string* value);
};
