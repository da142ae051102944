// ZRWebFormToken: the anti-forgery token of a web session, one rule for
// both web front ends (the mail-access service's HTTP server and the web
// host's pages).
//
// Every request that changes something (a message moved, mail sent, a
// setting, a password, a table or a service of the administrator) must
// carry it, besides coming from the same site: a page of ours holds it in
// its forms, while a link in a mail, a preview bot or a link checker cannot
// know it. The token is the HMAC-MD5 of the session id under the label
// "QVTOKEN", as 32 lower-case hex digits: it lives and dies with the
// session, and it tells nothing of the id it came from.
//
// Pure and thread-safe. A session without an id has no token, and an
// empty text never matches.
#pragma once

#include <string>
#include <string_view>

class ZRWebFormToken {
 public:
  // The form field (or link part) that carries the token.
  static constexpr const char* kField = "QVTOKEN";

  // The token of a session id ("" for an empty id).
  static std::string For(std::string_view sessionId);
  // True when given is the session's token, compared in constant time.
  static bool Matches(std::string_view given, std::string_view sessionId);
};
