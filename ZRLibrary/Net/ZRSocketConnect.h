// ZRSocketConnect: an outgoing TCP connection of the suite's clients
// (outbound SMTP, remote retrieval, news feed, whois, tunnels), in plain
// TCP, implicit TLS, or upgraded to TLS after STARTTLS/STLS (SwitchToTLS).
//
// Connect resolves the host through the host-information cache (an IPv6
// address such as "::1" is taken as written and connected to over IPv6),
// refuses a target on the machine itself when asked to (kRestrictLoopback:
// "SCO: Connection to <a:p> is not Allowed"; IPv6 by ZRCheckLocalhost6),
// with kRestrictThisHost (a destination a client of a proxy chose) also
// any address the machine itself answers on (zr::sys::IsThisHostAddress),
// sets the receive and send time-outs (held within
// 15..600 s), connects and, with implicit TLS, runs the TLS handshake.
// With kRestrictGlobal (a server a person typed on a page) the host is
// resolved afresh, every address it has (IPv4 and IPv6) must be global
// (ZRIsGlobalAddress4/6, RFC 6890), and the connection goes to the IPv4
// address so checked, never to one resolved again; a refusal says why
// (Refusal) and reaches no network beyond the resolver.
//
// TLS: the server's name goes out as SNI. When credentials follow (AUTH,
// USER/PASS, LOGIN ... will be sent over the connection), the server's
// certificate chain must lead to a trusted authority and carry the host's
// name, unless the host is listed in the SMTP setting "TLS Self-Signed
// Hosts"; without credentials (server-to-server delivery) TLS stays
// opportunistic and nothing is verified. After each handshake the server's
// certificate is logged and recorded ("SSL Infos"). A failed handshake
// closes the connection.
//
// Failure form: false, with the reason in the daily log ("SCO: ...",
// "SSL: ..."), and the object closed. Ownership and threads as ZRSocket.
#pragma once

#include <string>

#include "ZRSocket.h"

class ZRMem;

class ZRSocketConnect : public ZRSocket {
 public:
  static constexpr int kMinimumTimeOut = 15;
  static constexpr int kMaximumTimeOut = 600;

  ZRSocketConnect();
  ~ZRSocketConnect() override;

  bool Connect(int port, const char* host, bool implicitTLS, int receiveTimeOut, int sendTimeOut, int restriction,
               bool credentialsFollow = false) override;
  // After the peer accepted STARTTLS (or STLS): the TLS handshake over the
  // connection, then both streams in TLS. The streams stay as they were
  // when a step before the handshake fails.
  bool SwitchToTLS(bool credentialsFollow = false);
  int ReadBlock(ZRMem& block);
  using ZRSocket::ReadBlock;

  // The IPv4 address (dotted) the next Connect goes to instead of the
  // host's own resolution, for a client that tries each address of a
  // server in turn (RFC 5321 5.1); the host still names the server (TLS,
  // logs). "" resolves the host again. The restriction applies to it.
  void SetAddress(const std::string& address) { m_Address = address; }

  // A proxy's connection: when the target the next Connect reaches is this
  // machine, the connection is entered in ZRProxiedPeers with client
  // before it is made, so the service that accepts it sees client, not
  // the loopback; the entry goes with the connection.
  void SetCarriedClient(const sockaddr_storage& client) {
    m_CarriedClient = client;
    m_bCarriesClient = true;
  }

  // True when the host is listed in "TLS Self-Signed Hosts".
  static bool IsSelfSignedHostAllowed(const char* host);
  // Why the last Connect refused its target by its restriction ("" when it
  // did not): "10.0.0.1 is not a public address", ...
  const std::string& Refusal() const { return m_Refusal; }

 private:
  // kRestrictGlobal's resolution: the first IPv4 address of the host into
  // m_Remote when every address is global; else false, m_Refusal set.
  bool ResolveGlobal(const char* host);
  std::string m_Refusal;
  std::string m_Address;  // SetAddress
  sockaddr_storage m_CarriedClient{};
  bool m_bCarriesClient = false;
  sockaddr_storage m_ProxiedEnd{};  // entered in ZRProxiedPeers
  bool m_bProxiedEntered = false;
  // Enters the connection about to be made to target (this machine) in
  // ZRProxiedPeers, after binding its local end.
  void EnterProxied(const sockaddr_storage& target);
  void LeaveProxied();
  // Client context and session over the connected socket, handshake, then
  // the certificate is shown. False at the first step that fails.
  bool StartTLS(bool credentialsFollow);
  bool Fail();
};
