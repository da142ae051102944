// ZRDigestDirectives: the directive lists of DIGEST-MD5 (RFC 2831): a
// server's challenge and a client's response, both of the form
//   name=value, name="quoted value", ...
// as the RFC's #rule gives them: optional blanks around the commas and the
// '=', empty list elements skipped, values either a token or a quoted
// string whose backslash escapes the next character.
//
// ZRParseDigestDirectives is the boundary check for both texts: anything
// that is not such a list (a name without '=', an open quote, text after a
// quoted value) is refused as a whole. Names are kept lower-case, values
// as the client sent them (quotes and escapes removed), in their order;
// a repeated name is kept twice, so the caller decides on repeats.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ZRDigestDirective {
  std::string name;
  std::string value;
};

// False when text is not a directive list; directives then holds what was
// read before the fault.
bool ZRParseDigestDirectives(std::string_view text, std::vector<ZRDigestDirective>* directives);

// The value of the only directive called name (lower-case); false when
// there is none or more than one.
bool ZRDigestDirectiveOnce(const std::vector<ZRDigestDirective>& directives, std::string_view name,
                           std::string* value);
// How many directives are called name.
size_t ZRDigestDirectiveCount(const std::vector<ZRDigestDirective>& directives, std::string_view name);
