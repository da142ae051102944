// ZRClearPasswords: when a password may cross the network in clear. One
// rule, asked by every protocol's capability list and by every command
// that carries a password as it is typed (SMTP AUTH PLAIN and LOGIN; POP3
// USER/PASS and AUTH PLAIN and LOGIN; IMAP LOGIN and AUTHENTICATE PLAIN and
// LOGIN; NNTP AUTHINFO USER/PASS and AUTHINFO SIMPLE), so that no protocol
// keeps a rule of its own.
//
// On a connection TLS does not yet protect, from a client outside the
// loopback, no password in clear is offered or taken while the service has
// TLS configured for the protocol (its pair, ZRTlsPairNow):
//   usable      STARTTLS (STLS) is offered, the passwords after it;
//   unusable    (a pair that cannot be read, or is gone since start)
//               neither STARTTLS nor the passwords, until the pair can be
//               read again: then both come back without a restart.
// A service without a TLS pair withholds nothing. On the loopback the
// passwords stay on offer, except where the protocol holds them there too
// while STARTTLS is offered (SMTP, RFC 4954 4: ZRTlsPair::heldOnLoopback).
// Mechanisms that never show the password (CRAM-MD5, DIGEST-MD5, NTLM) are
// never held. Each protocol answers a held command its own way: SMTP 538,
// POP3 -ERR [AUTH], IMAP NO [PRIVACYREQUIRED] (and LOGINDISABLED in its
// capabilities), NNTP 483.
//
// ZRClearPasswordsRule is the rule itself, a pure function of what the
// session knows; ZRClearPasswordsNow asks it for a session now. Any thread.
#pragma once

#include "ZRTlsPairCheck.h"

class ZRThreadSocketAccept;

// What a session may offer now.
struct ZRClearPasswords {
  bool startTls = false;  // STARTTLS (STLS) may be offered and taken
  bool held = false;      // no password in clear is offered or taken
};

// What the rule looks at.
struct ZRClearPasswordsFacts {
  bool protectedByTls = false;  // implicit TLS, or STARTTLS done
  bool loopback = false;        // the client is on the loopback (127/8, ::1; ZRAddressKindOf)
  bool heldOnLoopback = false;  // the protocol holds them there too while STARTTLS is offered
  ZRTlsNow tls;                 // the protocol's pair as it is now
};

ZRClearPasswords ZRClearPasswordsRule(const ZRClearPasswordsFacts& facts);

// The rule for a session and its protocol's pair (with the pair's
// StartTls switch and key: ZRTlsPair).
ZRClearPasswords ZRClearPasswordsNow(const ZRThreadSocketAccept& session, const ZRTlsPair& pair);
