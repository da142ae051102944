// ZRWebSession: how both web front ends (the mail-access service's HTTP
// server and the web host's pages) keep a web session in the users table
// (Local Pop3 Users, columns Session ID and Session Time), one rule for
// both.
//
// A session id is 16 lower-case hexadecimal digits from getrandom
// (ZRCreateSessionID), handed to the browser as the QVSESSION cookie. The
// table never holds the id itself: the Session ID cell holds the name of
// the front end that issued it, ":", and the HMAC-MD5 of the id under the
// label "QVSESSION <name>" (32 hexadecimal digits). So
//   - the users file, which the suite's group reads and both front ends
//     save, holds nothing that signs anyone in;
//   - an id counts only in the front end that issued it: the same cookie
//     name reaches both (cookies ignore ports, and the web host's path lies
//     below the other's "/"), and neither takes the other's cell as its own.
// The anti-forgery token (ZRWebFormToken) is another HMAC of the id, so the
// cell tells nothing of it either.
//
// Pure and thread-safe; comparisons take a time that does not depend on
// where two texts differ.
#pragma once

#include <string>
#include <string_view>

class ZRWebSession {
 public:
  // The front end that issues and honours a session.
  enum class Issuer { kWebMail, kWebHost };

  // A fresh session id.
  static std::string NewId();
  // True when id has the form of a session id (hexadecimal, 16 to 127
  // digits): anything else is never looked up.
  static bool IsId(std::string_view id);
  // The Session ID cell for id issued by issuer ("" for an empty id).
  static std::string Cell(Issuer issuer, std::string_view id);
  // True when cell holds id, issued by issuer.
  static bool Holds(std::string_view cell, Issuer issuer, std::string_view id);
  // True when cell holds a session issued by issuer (whichever id).
  static bool IssuedBy(std::string_view cell, Issuer issuer);
};
