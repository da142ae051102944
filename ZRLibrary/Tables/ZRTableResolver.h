// ZRTableResolver: the one place where the configuration tables ask DNS:
// the host-name cache (forward lookups), the mail-exchanger cache (the
// ordered exchangers of a domain) and the DNS block lists (the address a
// list's query name resolves to).
//
// The instance in force until another is set goes to the run-time
// library's resolver (ZRGetHostByName4, ZRGetSmtpServer, ZRGetIPNumber).
// Tests set their own, to answer without DNS and to count the questions.
//
// Ownership: the caller of ZRSetTableResolver keeps the object alive while
// it is set. Thread-safety: any number of threads call the operations at
// once; an implementation locks what it shares. Failures are results:
// false, an empty list or 0.
#pragma once

#include <cstdint>
#include <string>

class ZRTableResolver {
 public:
  virtual ~ZRTableResolver() = default;

  // The IPv4 address (network order) of a host name or dotted text.
  virtual bool HostByName(const char* host, uint32_t* address);
  // How long the name servers let the addresses of a name be kept
  // (seconds; 0 when they did not say: the name came from the hosts file,
  // or from a resolver of a test).
  virtual int64_t AddressLifetime(const char* host);
  // The domain's mail exchangers by preference, joined by ';' (the
  // domain's own address when it has none; "" when nothing was found).
  // dns1 and dns2 (may be empty) name the DNS servers to ask.
  virtual std::string SmtpServers(const char* domain, const char* excluded, const char* dns1,
                                  const char* dns2);
  // The network-order address a name resolves to, 0 when it does not.
  virtual uint32_t IPNumber(const char* name);
  // The same, waiting no longer than seconds for the name servers (a
  // block list's own time-out); lifetime (may be null) receives how long
  // the answer may be kept, from the same answer (0 when unknown). A
  // resolver of a test answers as IPNumber.
  virtual uint32_t IPNumberWithin(const char* name, int seconds, int64_t* lifetime);
  // Why a domain has no exchangers (ZRMailServerStatus: does not exist, no
  // records, a null MX, or for now); a resolver of a test answers "for
  // now" unless it says otherwise.
  virtual int MailServerStatus(const char* domain, const char* dns1, const char* dns2);
};

ZRTableResolver& ZRGetTableResolver();
// null puts back the run-time library's resolver.
void ZRSetTableResolver(ZRTableResolver* resolver);
