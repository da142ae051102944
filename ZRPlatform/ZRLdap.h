// A directory login for the suite: one LDAP simple bind over TLS, through
// OpenLDAP's libldap, the way a directory server checks a user's password.
//
// The connection is TLS from its first byte ("ldaps://") or is upgraded
// with StartTLS ("ldap://") before anything else is sent; the server's
// certificate must verify (the system's trust store, or caFile) and match
// its host name. No bind is ever sent over a connection that is not TLS,
// and a failed StartTLS ends the attempt. Connecting and every answer wait
// at most timeoutSeconds. After the bind the connection is closed.
//
// The caller checks the names (LdapBindRequest carries no policy): an
// empty password would be an anonymous bind, which "succeeds"; LdapBind
// refuses it anyway.
//
// Every call has its own connection; thread-safe. Failures are results:
// the kind tells a refused password from a directory that could not be
// reached or would not speak TLS; detail holds libldap's text (never the
// password).
#pragma once

#include <string>

#include "ZRExport.h"

namespace zr::sys {

struct LdapBindRequest {
  std::string uri;       // "ldaps://host[:port]" or "ldap://host[:port]"
  std::string bindName;  // the DN or the name the server takes for a simple bind
  std::string password;
  std::string caFile;    // "" uses the system's trust store
  int timeoutSeconds = 10;
};

enum class LdapBindResult {
  kAccepted,     // the directory accepted the password
  kRefused,      // the directory refused it (invalid credentials)
  kUnavailable,  // no TLS connection, no answer in time, or another failure
};

ZR_EXPORT LdapBindResult LdapBind(const LdapBindRequest& request, std::string* detail = nullptr);

}  // namespace zr::sys
