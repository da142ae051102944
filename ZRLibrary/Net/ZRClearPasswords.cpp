// When a password may cross the network in clear (see ZRClearPasswords.h).
#include "ZRClearPasswords.h"

#include "ZRRtlNet.h"
#include "ZRThreadSocketAccept.h"

ZRClearPasswords ZRClearPasswordsRule(const ZRClearPasswordsFacts& facts) {
  ZRClearPasswords now;
  // Under TLS there is nothing to start and nothing to hold.
  if (facts.protectedByTls) return now;
  now.startTls = facts.tls.Offered();
  // TLS configured, usable or not: the client may not show a password in
  // clear before it (outside the loopback; on it only where the protocol
  // says so, while TLS can be had).
  now.held = facts.tls.wanted && (!facts.loopback || (facts.heldOnLoopback && facts.tls.Offered()));
  return now;
}

ZRClearPasswords ZRClearPasswordsNow(const ZRThreadSocketAccept& session, const ZRTlsPair& pair) {
  ZRClearPasswordsFacts facts;
  facts.protectedByTls = session.GetTLS() || session.GetStartTLS();
  if (facts.protectedByTls) return ZRClearPasswordsRule(facts);
  facts.loopback =
      ZRAddressKindOf(reinterpret_cast<const sockaddr*>(&session.GetPeerAddress())) == ZR_ADDRESS_LOOPBACK;
  facts.heldOnLoopback = pair.heldOnLoopback;
  facts.tls = ZRTlsPairNow(pair, pair.startTls, pair.startTlsKey);
  return ZRClearPasswordsRule(facts);
}
