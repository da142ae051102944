// ZRSmtpPath: the one reader of the SMTP envelope arguments, the text after
// "MAIL FROM:" and "RCPT TO:" (RFC 5321 4.1.2, RFC 1870 for SIZE).
//
//   argument   = [SP] path [1*SP parameter *(1*SP parameter)]
//   path       = "<" [route ":"] mailbox ">"      ("<>" for a sender)
//   route      = "@" domain *("," "@" domain)     (read and dropped)
//   mailbox    = local-part "@" (domain / "[" address literal "]")
//   parameter  = keyword ["=" value]
//
// A local part is a dot-string of atext characters or a quoted string; a
// domain is letter-digit-hyphen labels joined by dots, no label starting
// or ending with a hyphen; a literal is an IPv4 address or "IPv6:" with
// hexadecimal digits, ':' and '.'. A recipient may also be "<Postmaster>"
// (any case, no domain: RFC 5321 4.1.1.3). One blank after the colon is
// tolerated, as widely used clients send it. Lengths at most: 64 octets for
// the local part, 255 for the domain, 256 for the path (RFC 5321 4.5.3.1).
//
// The argument is refused as a whole (Syntax) when anything departs from
// this: no angle brackets, a second "<", a missing domain, a blank inside
// the address, text after the ">" that is no parameter, a NUL or any byte
// outside printable ASCII. Parameters are only split here; which ones a
// command knows is the session's business. A keyword starts with a letter
// or a digit and holds letters, digits and '-'; a value holds printable
// characters other than '=' and blanks.
//
// No state; any thread. Outside input is validated here once: the address
// handed out is safe to write into a recipients-file line (no line end, no
// control character).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct ZRSmtpPath {
  enum class Result { Ok, Syntax };
  Result result = Result::Syntax;
  // The mailbox without brackets and route; "" for the null sender.
  std::string address;
  bool nullPath = false;    // "<>"
  bool postmaster = false;  // "<Postmaster>" without a domain
  // Keywords in upper case, values as given ("" when none).
  std::vector<std::pair<std::string, std::string>> parameters;

  bool Ok() const { return result == Result::Ok; }
};

// reverse: a MAIL FROM: argument ("<>" allowed, "<Postmaster>" not).
ZRSmtpPath ZRParseSmtpPath(std::string_view argument, bool reverse);

// The domain part of a mailbox (after its last '@'); "" when none.
std::string_view ZRSmtpPathDomain(std::string_view address);
