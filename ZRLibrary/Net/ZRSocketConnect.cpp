// Outgoing connections (see ZRSocketConnect.h).
#include "ZRSocketConnect.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibOutput.h"
#include "ZRLibPrf.h"
#include "ZRLibTrace.h"
#include "ZRMem.h"
#include "ZRNetSys.h"
#include "ZRProxiedPeers.h"
#include "ZRRtlNet.h"
#include "ZRSSLContext.h"
#include "ZRSSLSession.h"
#include "ZRStreamInSocket.h"
#include "ZRStreamOutSocket.h"
#include "ZRSys.h"

namespace {
// Opens one outgoing connection, to a resolved IPv4 address or a written IPv6 one. Connect drops
// the previous connection, settles the address, applies the caller's restriction to it, sets the
// time-outs, connects and, for implicit TLS, completes the handshake before the streams open.
// SwitchToTLS runs the same handshake later, on an open connection, and moves both streams over.
// Once Connect has begun with a socket, its failures pass through Fail, which closes whatever was
// set up; m_Refusal gives the reason when the address was refused.
constexpr const char* kWhere = "ZRSocketConnect::Connect";

int Clamp(int seconds) {
  return std::clamp(seconds, ZRSocketConnect::kMinimumTimeOut, ZRSocketConnect::kMaximumTimeOut);
}
}  // namespace

ZRSocketConnect::ZRSocketConnect() { ZRLibCountUp(ZR_SHARE_KIND_CONNECT); }

// The socket is closed before LeaveProxied, so the entry in ZRProxiedPeers lasts as long as the
// connection it describes.
ZRSocketConnect::~ZRSocketConnect() {
  ZRLibCountDown(ZR_SHARE_KIND_CONNECT);
  CloseSocketConnect();
  LeaveProxied();
}

// Only a target on this machine gets an entry. A failed bind is logged and the connection goes on
// without one.
void ZRSocketConnect::EnterProxied(const sockaddr_storage& target) {
  bool local = target.ss_family == AF_INET6
                   ? zr::sys::IsThisHostAddress(reinterpret_cast<const sockaddr_in6&>(target))
                   : zr::sys::IsThisHostAddress(reinterpret_cast<const sockaddr_in&>(target));
  if (!local) return;
  if (!zr::sys::BindBesideLocalTarget(m_iConnectSocket, target, &m_ProxiedEnd)) {
    ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SCO: Local End of a Proxied Connection Not Bound (%d)",
                  zr::sys::LastSocketError());
    return;
  }
  // Added before Connect reaches the target, so the entry is there by the time the accepting side
  // can look for it.
  ZRProxiedPeers::Add(m_ProxiedEnd, m_CarriedClient);
  m_bProxiedEntered = true;
}

void ZRSocketConnect::LeaveProxied() {
  // The flag makes a second call harmless and keeps an end that was never added from being
  // removed.
  if (m_bProxiedEntered) ZRProxiedPeers::Remove(m_ProxiedEnd);
  m_bProxiedEntered = false;
}

bool ZRSocketConnect::IsSelfSignedHostAllowed(const char* host) {
  if (!host || !*host) return false;
  const std::string& list = ZRGlobalSmtp::GetInstance()->m_TlsSelfSignedHosts;
  const char* separators = ",; \t";
  size_t at = 0;
  while (at < list.size()) {
    size_t start = list.find_first_not_of(separators, at);
    if (start == std::string::npos) break;
    size_t end = list.find_first_of(separators, start);
    if (end == std::string::npos) end = list.size();
    // Entries match whole, without regard to case. Comparing the lengths first keeps the host
    // "mail" from matching an entry "mailhost".
    if (end - start == strlen(host) && strncasecmp(list.c_str() + start, host, end - start) == 0) return true;
    at = end;
  }
  return false;
}

bool ZRSocketConnect::Fail() {
  CloseSocketConnect();
  return false;
}

bool ZRSocketConnect::StartTLS(bool credentialsFollow) {
  // Verification is asked for only when credentials will follow and the host is not listed as
  // self-signed; any other connection starts its context with verify off.
  bool verify = credentialsFollow && !IsSelfSignedHostAllowed(m_RemoteHost.c_str());
  auto context = std::make_unique<ZRSSLContext>();
  if (!context->InitClient(verify)->IsValid()) return false;
  auto session = std::make_unique<ZRSSLSession>();
  if (!session->New(context.get())) return false;
  // Stored only once both are valid, yet before the handshake: from m_pSession SwitchToTLS can
  // tell a handshake that was tried from a set-up that failed with nothing sent.
  m_pContext = std::move(context);
  m_pSession = std::move(session);
  if (!m_pSession->Connect(m_iConnectSocket, m_RemoteHost.c_str())) return false;
  m_pSession->ShowCertificate();
  return true;
}

// Every address of the host must be global, even those that will not be used: one public and one
// private address refuse the host. IPv6 addresses are checked too, but the first IPv4 address is
// the one connected to.
bool ZRSocketConnect::ResolveGlobal(const char* host) {
  std::vector<zr::sys::HostAddress> addresses = zr::sys::ResolveAll(host);
  if (addresses.empty()) {
    m_Refusal = std::string("'") + host + "' has no address";
    return false;
  }
  const zr::sys::HostAddress* chosen = nullptr;
  for (const zr::sys::HostAddress& address : addresses) {
    uint32_t v4 = 0;
    if (!address.v6) memcpy(&v4, address.bytes, 4);
    // The bytes are in network order; the IPv4 test takes host order, hence ntohl.
    bool global = address.v6 ? ZRIsGlobalAddress6(address.bytes) : ZRIsGlobalAddress4(ntohl(v4));
    if (!global) {
      char text[INET6_ADDRSTRLEN] = {};
      inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes, text, sizeof text);
      ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SCO: Host '%s' Has the Address %s, not a Public One", host, text);
      // When the host was itself written as this address, the message names it once.
      m_Refusal = strcmp(text, host) == 0 ? std::string(text) + " is not a public address"
                                          : std::string("'") + host + "' has the address " + text +
                                                ", not a public one";
      return false;
    }
    if (!address.v6 && !chosen) chosen = &address;
  }
  if (!chosen) {
    m_Refusal = std::string("'") + host + "' has no IPv4 address";
    return false;
  }
  // The checked address goes straight into m_Remote. A second lookup could give a different,
  // unchecked answer.
  memcpy(&m_Remote.sin_addr, chosen->bytes, 4);
  return true;
}

bool ZRSocketConnect::Connect(int port, const char* host, bool implicitTLS, int receiveTimeOut, int sendTimeOut,
                              int restriction, bool credentialsFollow) {
  // Returns before anything is closed, so a null or empty host leaves an existing connection as it
  // was.
  if (!host || !*host) return false;
  CloseSocketConnect();
  LeaveProxied();
  // Clears m_Remote and sets its family and port, which the IPv4 branch below relies on; that
  // branch settles the address itself.
  InitRemote(port, host, implicitTLS);
  // An IPv6 address is connected to as it is written (names resolve to
  // IPv4 addresses only).
  sockaddr_in6 remote6{};
  bool ipv6 = inet_pton(AF_INET6, host, &remote6.sin6_addr) == 1;
  m_iConnectSocket = ipv6 ? zr::sys::TcpSocket6() : zr::sys::TcpSocket();
  if (m_iConnectSocket < 0) {
    m_iConnectSocket = -1;
    WriteLogWSAErrorDll(__FILE__, __LINE__, kWhere, "SCO: Socket");
    return Fail();
  }
  PurifyAddSocket(m_iConnectSocket, __FILE__, __LINE__);
  if (ZRGlobalPop3::GetInstance()->m_EnableSocketDebug > 1)
    ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SCO: Socket Connect #%05d", m_iConnectSocket);

  ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SCO: Getting host <%s>", host);
  m_Refusal.clear();
  char text[INET6_ADDRSTRLEN + 2] = {};
  bool refused = false;
  // The address connected to is the one checked.
  if (ipv6) {
    remote6.sin6_family = AF_INET6;
    remote6.sin6_port = htons(static_cast<uint16_t>(port));
    snprintf(text, sizeof text, "[%s]", host);
    refused = (restriction == kRestrictLoopback && ZRCheckLocalhost6(&remote6.sin6_addr)) ||
              (restriction == kRestrictThisHost &&
               (ZRCheckLocalhost6(&remote6.sin6_addr) || zr::sys::IsThisHostAddress(remote6))) ||
              (restriction == kRestrictGlobal && !ZRIsGlobalAddress6(remote6.sin6_addr.s6_addr));
  } else {
    // A valid address in m_Address replaces the lookup, though the restriction is still tested on
    // it below. Under kRestrictGlobal it is passed over, because there all addresses of the host
    // must be examined.
    bool given = !m_Address.empty() && restriction != kRestrictGlobal &&
                 inet_pton(AF_INET, m_Address.c_str(), &m_Remote.sin_addr) == 1;
    // An address a client wrote is checked as written (the host cache
    // finds no host at 0.0.0.0, which still reaches this machine).
    if (!given && restriction == kRestrictThisHost) given = inet_pton(AF_INET, host, &m_Remote.sin_addr) == 1;
    // ResolveGlobal leaves its reason in m_Refusal; a plain lookup that fails leaves m_Refusal
    // empty.
    if (!given && (restriction == kRestrictGlobal ? !ResolveGlobal(host) : !Resolve(host, &m_Remote))) {
      ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SCO: Host '%s' Address Not Found", host);
      return Fail();
    }
    inet_ntop(AF_INET, &m_Remote.sin_addr, text, sizeof(text));
    refused = (restriction == kRestrictLoopback && ZRCheckLocalhostS(&m_Remote)) ||
              (restriction == kRestrictThisHost &&
               (ZRCheckLocalhostS(&m_Remote) || zr::sys::IsThisHostAddress(m_Remote))) ||
              (restriction == kRestrictGlobal && !ZRIsGlobalAddress4(ntohl(m_Remote.sin_addr.s_addr)));
  }
  ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SCO: Host IP Address is <%s:%d>", text, port);

  if (refused) {
    ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SCO: Connection to <%s:%d> is not Allowed", text, port);
    if (m_Refusal.empty())
      m_Refusal = std::string(ipv6 ? host : text) +
                  (restriction == kRestrictThisHost ? " is this host" : " is not a public address");
    return Fail();
  }

  // Set before connecting, since on Linux the send time-out also bounds a blocking connect. A
  // refused time-out is logged but does not stop the connection.
  if (!zr::sys::SetReceiveTimeOut(m_iConnectSocket, int64_t(Clamp(receiveTimeOut)) * 1000))
    ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SCO: Socket setsockopt Error (SO_RCVTIMEO) %d", -1);
  if (!zr::sys::SetSendTimeOut(m_iConnectSocket, int64_t(Clamp(sendTimeOut)) * 1000))
    ZRLibWriteLog(__FILE__, __LINE__, kWhere, "SCO: Socket setsockopt Error (SO_SNDTIMEO) %d", -1);

  // Must come before the connect, because EnterProxied binds the socket's local end.
  // sockaddr_storage has room for either family.
  if (m_bCarriesClient) {
    sockaddr_storage target{};
    if (ipv6)
      memcpy(&target, &remote6, sizeof remote6);
    else
      memcpy(&target, &m_Remote, sizeof m_Remote);
    EnterProxied(target);
  }
  if (!(ipv6 ? zr::sys::ConnectSocket(m_iConnectSocket, remote6) : zr::sys::ConnectSocket(m_iConnectSocket, m_Remote))) {
    WriteLogWSAErrorDll(__FILE__, __LINE__, kWhere, "SCO: Connect");
    // The caller may answer by the reason (a SOCKS proxy does): closing
    // must not replace it.
    int error = zr::sys::LastSocketError();
    Fail();
    zr::sys::SetLastSocketError(error);
    return false;
  }
  // The streams open only after the handshake, so no plain data can go out on an implicit-TLS
  // connection.
  if (implicitTLS && !StartTLS(credentialsFollow)) return Fail();
  m_bTLS = implicitTLS;
  m_pInput->Open(m_iConnectSocket, implicitTLS, m_pSession.get());
  m_pOutput->Open(m_iConnectSocket, implicitTLS, m_pSession.get());
  return true;
}

bool ZRSocketConnect::SwitchToTLS(bool credentialsFollow) {
  if (m_iConnectSocket == -1) return false;
  if (!StartTLS(credentialsFollow)) {
    // A handshake that started and failed leaves nothing usable: the
    // connection is closed rather than left half in TLS.
    if (m_pSession) Fail();
    return false;
  }
  // m_bImplicitTLS keeps its value, so GetSSL still tells TLS from the first byte apart from a
  // later switch, while GetTLS is true for both.
  m_bTLS = true;
  // Nothing the server sent before the handshake may count as TLS data.
  m_pInput->DiscardBuffered();
  // Both streams must change together: one left on the plain socket would read or write past the
  // TLS session.
  m_pInput->SetSSL(true, m_pSession.get());
  m_pOutput->SetSSL(true, m_pSession.get());
  return true;
}

int ZRSocketConnect::ReadBlock(ZRMem& block) { return m_pInput ? m_pInput->ZRStreamIn::ReadBlock(block) : -1; }
