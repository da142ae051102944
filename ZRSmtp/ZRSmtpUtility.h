// ZRSmtpUtility: the small decisions every part of the SMTP program shares.
//
//   CheckIfHostIsLocal     whether a host name (or dotted address) names
//   CheckIfDomainIsLocal   this machine, whether mail for a domain stays
//                          here: the class library's answers
//                          (ZRLocalIdentity.h), which every program asks.
//   Announce               the host name the server greets with and the
//                          client announces in HELO/EHLO, by "Smtp
//                          Announce" (a keyword or a literal name); its
//                          "hostname" form is the server's one full
//                          name (ZRLocalIdentity::FullyQualifiedName).
//   AddExtraHeaders        inserts header text at the end of a message's
//                          header. Only the header is read as lines; the
//                          body is copied byte for byte. The new file is
//                          written under a dot-name beside the message,
//                          synced and renamed over it, so a crash leaves
//                          the old or the new file, never half of one.
//   GetMailFromEquivalence the external sender address of a local user
//                          ("Equivalence" of LocalUsers.txt), as
//                          ZRLocalIdentity gives it.
//   IsAllowedHost          whether a client address matches the
//                          allowed-hosts table (HostsAllowed.txt): a host
//                          that may relay, is not bound by the per-address
//                          limit, and whose senders may hear of their mail.
//
// No state: callers make one on the stack where they need it; any thread
// may call any operation. Settings come from ZRGlobalSmtp, tables through
// their own locks. Failures are results; the file operations log "UTL: "
// lines. Name lookups go through the system's resolver (and the DNS
// servers of the settings for mail exchangers).
#pragma once

#include <cstddef>
#include <string>

#include "ZRObject.h"

class ZRSmtpUtility : public ZRObject {
 public:
  ZRSmtpUtility() = default;
  ~ZRSmtpUtility() override = default;

  bool CheckIfHostIsLocal(const char* host);
  bool CheckIfDomainIsLocal(const char* domain);
  // prefix: "HELO"/"EHLO" when greeting another server, "" for the own
  // greeting; targetDomain: the peer's domain for "targetdomain".
  char* Announce(const char* prefix, const char* targetDomain, char* out, size_t capacity);
  // True when the message file was rewritten with the text in it; the text
  // carries its own line ends.
  bool AddExtraHeaders(const char* messagePath, const char* text);
  // True when the address is a row of LocalUsers.txt (and the mapping is
  // on); out gets the equivalence, or the address itself.
  bool GetMailFromEquivalence(const char* address, char* out, size_t capacity);
  static bool IsAllowedHost(const char* address);
};
