// The listeners of the mail-access program (see ZRAccessListeners.h).
#include "ZRAccessListeners.h"

#include <cstdio>

#include "ZRLibTrace.h"
#include "ZRSocksHandshake.h"
#include "ZRTunnelProtocol.h"

// Builds what the accept loop needs for one protocol. The row holds pointers to members of the
// settings object, so the same code picks each protocol's own certificate, time-outs and limits.
ZRListenerTraits ZRSocketAccess::Traits(const ZRAccessProtocolRow& row, const ZRTunnelSettings* tunnel) {
  ZRGlobalPop3* settings = ZRGlobalPop3::GetInstance();
  ZRListenerTraits t;
  t.tag = row.tag;
  t.acceptName = row.acceptName;
  t.rejectArticle = row.rejectArticle;
  t.rejectName = row.rejectName;
  t.w3cName = row.w3cName;
  // Only the value 1 turns this log on; any other number leaves it off.
  t.w3cEnabled = settings->m_Pop3W3CLogEnabled == 1;
  t.managerName = "ZRPop3Server";
  t.certificateFile = settings->*row.certificate;
  t.keyFile = settings->*row.key;
  t.receiveTimeOut = settings->*row.receiveTimeOut;
  t.sendTimeOut = settings->*row.sendTimeOut;
  t.maximumClients = settings->*row.maximumClients;
  t.clientCount = row.clientCount;
  t.reload = [] { ZRGlobalPop3::ReLoadIfEvent(); };
  // Copied to a local so that the lambdas below capture the function itself and not the reference
  // row.
  auto create = row.createSession;
  if (tunnel) {
    // A SOCKS client reads SOCKS, never a text line: it is refused as its
    // protocol refuses (SOCKS 5: no acceptable method; SOCKS 4: 91).
    switch (zrtunnel::KindOf(tunnel->protocol)) {
      case zrtunnel::Kind::kSocks5:
        t.refusalBytes.assign("\x05\xFF", 2);
        break;
      case zrtunnel::Kind::kSocks4:
        t.refusalBytes = zrsocks::Socks4Reply(zrsocks::kSocks4Refused, 0, 0);
        break;
      // Other tunnel kinds leave refusalBytes as the traits were created.
      default:
        break;
    }
    // The lambda captures its own copy, so sessions created later do not depend on the caller's
    // settings object. The address passed to create points into the closure and is valid only as
    // long as that closure.
    ZRTunnelSettings copy = *tunnel;
    t.createSession = [create, copy](ZRThreadManager* manager) { return create(manager, &copy); };
  } else {
    t.createSession = [create](ZRThreadManager* manager) { return create(manager, nullptr); };
  }
  t.dnsListed = row.dnsListed;
  t.rangeBanned = row.rangeBanned;
  t.denied = row.denied;
  t.rangeSpam = row.rangeSpam;
  t.abuseBanned = row.abuseBanned;
  t.overLimit = row.overLimit;
  // A row without this setting has a null member pointer, which must not be dereferenced; the
  // address group is then not set either.
  if (row.maximumPerAddress) {
    t.addressGroup = row.name;
    t.maximumPerAddress = settings->*row.maximumPerAddress;
    t.overAddressLimit = row.overAddressLimit;
  }
  if (row.loginTimeOut) t.loginTimeOut = settings->*row.loginTimeOut;
  return t;
}

// Only the Tunnel protocol passes its settings on to Traits; the others pass null, which selects
// the plain session factory there.
bool ZRSocketAccess::Accept(int port, const char* address, bool implicitTLS) {
  const ZRAccessProtocolRow& row = ZRAccessProtocolOf(m_Protocol);
  ZRListenerTraits t = Traits(row, m_Protocol == ZRAccessProtocol::Tunnel ? &m_Tunnel : nullptr);
  // A std::string must not be built from null, so a null address is shown as empty text; the loop
  // below still gets the original pointer.
  std::string shown = address ? address : "";
  const char* name = row.name;
  t.listening = [shown, name](int bound) {
    fprintf(stdout, "listening %s:%d %s\n", shown.c_str(), bound, name);
    // Stdout is normally fully buffered when it is a pipe or file, so without the flush a process
    // waiting for this line might not see it.
    fflush(stdout);
  };
  return RunAcceptLoop(t, port, address, implicitTLS);
}

// A null or empty name or address gets its fallback here. The port is stored as given, since a
// value below 1 is resolved only in OverridableExecution.
ZRServiceThreadAccess::ZRServiceThreadAccess(ZRAccessProtocol protocol, int32_t identifier, const char* name,
                                             ZRThreadManager* manager, bool autoDelete, bool implicitTLS, int port,
                                             const char* address)
    : ZRServiceThreadProtocol(identifier, name && *name ? name : "Ova Application", manager, autoDelete),
      m_Socket(protocol),
      m_Address(address && *address ? address : "localhost"),
      m_iPort(port),
      m_bImplicitTLS(implicitTLS) {}

ZRServiceThreadAccess::~ZRServiceThreadAccess() = default;

void ZRServiceThreadAccess::OverridableTimeOut() {}

// Acts on the same m_Socket whose Accept the thread is running; OverridableExecution has no stop
// check of its own.
void ZRServiceThreadAccess::RequestStop() { m_Socket.Stop(); }

uint32_t ZRServiceThreadAccess::OverridableExecution() {
  const ZRAccessProtocolRow& row = ZRAccessProtocolOf(m_Socket.GetProtocol());
  // Port 0, for example, becomes the protocol's configured port, if its row names one. Storing it
  // in the member makes both log lines and Accept use the same number.
  if (m_iPort < 1 && row.defaultPort) m_iPort = ZRGlobalPop3::GetInstance()->*row.defaultPort;
  WriteLogDll(__FILE__, __LINE__, "ZRServiceThreadAccess", "%s: Waiting %s Connections On %s:%d (%s)",
              row.waitingPrefix, row.name, m_Address.c_str(), m_iPort, m_bImplicitTLS ? "SSL" : "");
  // A failure shows only in the log: the thread's result is 0 either way.
  if (!m_Socket.Accept(m_iPort, m_Address.c_str(), m_bImplicitTLS))
    WriteLogDll(__FILE__, __LINE__, "ZRServiceThreadAccess", "%s: Unable to start %s On %s:%d", row.name, row.name,
                m_Address.c_str(), m_iPort);
  return 0;
}
