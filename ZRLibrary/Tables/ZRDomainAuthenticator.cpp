// The directory login (see ZRDomainAuthenticator.h).
#include "ZRDomainAuthenticator.h"

#include <atomic>
#include <cstring>

#include "ZRLdap.h"
#include "ZRLibOutput.h"

bool ZRIsDirectoryUserName(const char* user) {
  if (!user || !*user) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(user); *p; ++p)
    if (*p < 0x20 || *p == 0x7F) return false;
  return true;
}

namespace {

// A DN attribute value with the characters RFC 4514 reserves escaped, so a
// user name stays one value of the template.
std::string EscapeDnValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    bool special = std::strchr(",+\"\\<>;=", c) != nullptr || (i == 0 && (c == ' ' || c == '#')) ||
                   (i + 1 == value.size() && c == ' ');
    if (special) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string ZRLdapAuthenticator::DirectoryAddress(const std::string& controller) {
  if (controller.compare(0, 8, "ldaps://") == 0 || controller.compare(0, 7, "ldap://") == 0) return controller;
  return "ldaps://" + controller;
}

std::string ZRLdapAuthenticator::BindName(const std::string& user, const std::string& domain,
                                          const std::string& dnsDomain) const {
  if (!m_Options.bindNameTemplate.empty()) {
    std::string name = m_Options.bindNameTemplate;
    std::string value = EscapeDnValue(user);
    for (size_t at = name.find("%u"); at != std::string::npos; at = name.find("%u", at + value.size()))
      name.replace(at, 2, value);
    return name;
  }
  if (!dnsDomain.empty()) return user + "@" + dnsDomain;
  return domain + "\\" + user;
}

bool ZRLdapAuthenticator::Authenticate(const char* user, const char* domain, const char* password,
                                       const char* controller, const char* dnsDomain) {
  // An empty password is an anonymous bind, which directories accept.
  if (!ZRIsDirectoryUserName(user) || !password || !*password || !controller || !*controller) return false;
  zr::sys::LdapBindRequest request;
  request.uri = DirectoryAddress(controller);
  request.bindName = BindName(user, domain ? domain : "", dnsDomain ? dnsDomain : "");
  request.password = password;
  request.caFile = m_Options.caFile;
  request.timeoutSeconds = m_Options.timeoutSeconds;
  std::string detail;
  zr::sys::LdapBindResult result = zr::sys::LdapBind(request, &detail);
  // A directory that cannot be asked is worth a line; a refused password
  // is the session's to log. Never the password.
  if (result == zr::sys::LdapBindResult::kUnavailable)
    ZRLibWriteLog(__FILE__, __LINE__, "ZRLdapAuthenticator::Authenticate", "LDP: Directory %s Not Reached (%s)",
                  request.uri.c_str(), detail.c_str());
  bool accepted = result == zr::sys::LdapBindResult::kAccepted;
  // The copy of the password goes now, not when the allocator reuses it.
  volatile char* p = request.password.data();
  for (size_t i = 0; i < request.password.size(); ++i) p[i] = 0;
  return accepted;
}

namespace {
ZRDomainAuthenticator& Ldap() {
  static ZRDomainAuthenticator* ldap = new ZRLdapAuthenticator;  // never freed: sessions may log in at exit
  return *ldap;
}
std::atomic<ZRDomainAuthenticator*> g_authenticator{nullptr};
}  // namespace

ZRDomainAuthenticator& ZRGetDomainAuthenticator() {
  ZRDomainAuthenticator* a = g_authenticator.load(std::memory_order_acquire);
  return a ? *a : Ldap();
}

void ZRSetDomainAuthenticator(ZRDomainAuthenticator* authenticator) {
  g_authenticator.store(authenticator, std::memory_order_release);
}
