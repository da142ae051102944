// ZRDomainAuthenticator: the directory login behind the users table's
// domain check ("Active Directory Authentication"): whether the domain's
// directory accepts a user's password.
//
// The one in force until another is set is ZRLdapAuthenticator: an LDAP
// simple bind over TLS to "Active Directory Domain Controller Name", its
// certificate verified, at most 10 s of network time. Tests set their own
// (a fake that records its calls, or an LDAP one aimed at a test server).
//
// ZRIsDirectoryUserName is the check at the boundary: a name the directory
// may be asked about is not empty and holds no control character (a NUL or
// line break would let a name stand for another in the bind name).
//
// Ownership: the caller of ZRSetDomainAuthenticator keeps the object alive
// while it is set. Thread-safety: any number of sessions authenticate at
// once; implementations keep no state between calls. Failures: false
// (refused, or the directory could not be asked); nothing is logged with a
// password.
#pragma once

#include <string>

class ZRDomainAuthenticator {
 public:
  virtual ~ZRDomainAuthenticator() = default;
  // True when the directory accepts password for user of the domain
  // (domain: the down-level domain name; controller: the directory server;
  // dnsDomain: the domain's DNS name, "" when unknown).
  virtual bool Authenticate(const char* user, const char* domain, const char* password, const char* controller,
                            const char* dnsDomain) = 0;
};

// A bind over TLS with libldap (see ZRLdap.h in the platform layer).
class ZRLdapAuthenticator : public ZRDomainAuthenticator {
 public:
  struct Options {
    // The bind name: with a template, %u replaced by the user (escaped as a
    // DN value); otherwise "<user>@<dnsDomain>" when dnsDomain is set, else
    // "<domain>\<user>".
    std::string bindNameTemplate;
    // CA certificates to trust ("" the system's).
    std::string caFile;
    int timeoutSeconds = 10;
  };
  ZRLdapAuthenticator() = default;
  explicit ZRLdapAuthenticator(Options options) : m_Options(std::move(options)) {}

  // controller is a host name ("ldaps://" is added), or an address
  // "ldaps://host[:port]" or "ldap://host[:port]" (then StartTLS first).
  bool Authenticate(const char* user, const char* domain, const char* password, const char* controller,
                    const char* dnsDomain) override;

  // The address of a controller setting, and the bind name (see above).
  static std::string DirectoryAddress(const std::string& controller);
  std::string BindName(const std::string& user, const std::string& domain, const std::string& dnsDomain) const;

 private:
  Options m_Options;
};

bool ZRIsDirectoryUserName(const char* user);

ZRDomainAuthenticator& ZRGetDomainAuthenticator();
// null puts back the LDAP authenticator.
void ZRSetDomainAuthenticator(ZRDomainAuthenticator* authenticator);
