// ZRLocalIdentity: what this installation calls its own, as every program
// asks it (the SMTP service's routing and checks, both consoles, the
// mail-access program's sender):
//
//   IsLocalHost        whether a host name (or dotted address) names this
//                      machine: "Local Host Name", the machine's own name
//                      and address, loopback, or one of the machine's
//                      interface addresses.
//   IsLocalDomain      whether mail for a domain stays here: "Local Domain"
//                      or a row of DomainsNames.txt; else, with "Consider
//                      MX Not Local", every mail exchanger of the domain
//                      must be local (one foreign exchanger makes it
//                      foreign) and the domain itself must name this
//                      machine.
//   MailFromEquivalence the external sender address of a local user
//                      ("Equivalence" of LocalUsers.txt) under "Use Mail
//                      From Equivalence".
//   FullyQualifiedName the server's one full name from "Local Host Name"
//                      and "Local Domain", never doubled: a host name with
//                      a dot is whole already; a domain that begins with
//                      the host name and a dot is the whole name (the
//                      default domain is "<host>.dyndns.invalid");
//                      otherwise host "." domain (one of them alone when
//                      the other is empty). The greeting, EHLO, Received,
//                      Message-ID and the notices' sender all use it.
//
// Settings come from ZRGlobalSmtp, tables through their own locks, host
// names through the tables' resolver (ZRTableResolver), mail exchangers
// through the program's cache
// of them (ZRSmtpServer). IsLocalHost keeps each name's answer for its DNS
// lifetime (a name of the hosts file a minute, a name that does not
// resolve half a minute, a failed lookup five seconds), the machine's own
// name too, and threads that ask
// a name being looked up share that one lookup: a session's RCPT and the
// dispatcher do not each wait on the resolver. Any thread; failures are
// false results.
#pragma once

#include <cstddef>
#include <string>

namespace ZRLocalIdentity {

bool IsLocalHost(const char* host);
// Drops the kept answers of IsLocalHost (tests; a changed hosts file).
void ForgetHostAnswers();
bool IsLocalDomain(const char* domain);
// The part of IsLocalDomain the tables decide: true for "Local Domain" and
// the rows of DomainsNames.txt; false when only the name servers can say.
bool IsLocalDomainByTables(const char* domain);
// True when the address is a row of LocalUsers.txt (and the mapping is
// on); out gets the equivalence without leading blanks, or the address
// itself when there is none.
bool MailFromEquivalence(const char* address, char* out, size_t capacity);
std::string FullyQualifiedName(const std::string& host, const std::string& domain);

}  // namespace ZRLocalIdentity
