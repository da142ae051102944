// A directory login over TLS (see ZRLdap.h).
#include "ZRLdap.h"

#include <cstring>
#include <ldap.h>
#include <sys/time.h>

namespace zr::sys {

namespace {

void Say(std::string* detail, const char* step, int rc) {
  if (detail) *detail = std::string(step) + ": " + ldap_err2string(rc);
}

// Closes the connection however the attempt ends.
struct Connection {
  LDAP* ld = nullptr;
  ~Connection() {
    if (ld) ldap_unbind_ext_s(ld, nullptr, nullptr);
  }
};

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

}  // namespace

LdapBindResult LdapBind(const LdapBindRequest& request, std::string* detail) {
  if (detail) detail->clear();
  const bool ldaps = StartsWith(request.uri, "ldaps://");
  if (!ldaps && !StartsWith(request.uri, "ldap://")) {
    if (detail) *detail = "not an LDAP address";
    return LdapBindResult::kUnavailable;
  }
  if (request.password.empty() || request.bindName.empty()) {
    if (detail) *detail = "an empty name or password is never sent";
    return LdapBindResult::kRefused;
  }
  Connection c;
  int rc = ldap_initialize(&c.ld, request.uri.c_str());
  if (rc != LDAP_SUCCESS) {
    Say(detail, "initialize", rc);
    return LdapBindResult::kUnavailable;
  }
  int version = LDAP_VERSION3;
  int demand = LDAP_OPT_X_TLS_DEMAND;
  int noNewContext = 0;
  struct timeval timeout {request.timeoutSeconds > 0 ? request.timeoutSeconds : 10, 0};
  ldap_set_option(c.ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(c.ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(c.ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
  ldap_set_option(c.ld, LDAP_OPT_TIMEOUT, &timeout);
  ldap_set_option(c.ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  if (!request.caFile.empty()) ldap_set_option(c.ld, LDAP_OPT_X_TLS_CACERTFILE, request.caFile.c_str());
  // A context of this connection's own, built from the options above.
  rc = ldap_set_option(c.ld, LDAP_OPT_X_TLS_NEWCTX, &noNewContext);
  if (rc != LDAP_OPT_SUCCESS) {
    Say(detail, "TLS context", rc);
    return LdapBindResult::kUnavailable;
  }
  if (!ldaps) {
    rc = ldap_start_tls_s(c.ld, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) {
      Say(detail, "StartTLS", rc);
      return LdapBindResult::kUnavailable;
    }
  }
  struct berval credentials {};
  credentials.bv_val = const_cast<char*>(request.password.data());
  credentials.bv_len = request.password.size();
  rc = ldap_sasl_bind_s(c.ld, request.bindName.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr,
                        nullptr);
  if (rc == LDAP_SUCCESS) return LdapBindResult::kAccepted;
  Say(detail, "bind", rc);
  return rc == LDAP_INVALID_CREDENTIALS ? LdapBindResult::kRefused : LdapBindResult::kUnavailable;
}

}  // namespace zr::sys
