// The listeners of the mail-access program: one thread per endpoint
// (ZRServiceThreadPop3, ...Imap, ...Http, ...News, ...Tunnel), each with
// its listening socket (ZRSocketPop3 ... ZRSocketTunnel). All of them are
// one class over their protocol's row of ZRPop3Protocols; the named
// classes only fix the row.
//
// The thread logs "<prefix>: Waiting <NAME> Connections On <address>:<port>
// (SSL)" and runs the socket's accept loop (ZRSocketProtocol::
// RunAcceptLoop, the network stack's one loop) with the row's traits. Once
// bound, the endpoint is printed on standard output as "listening
// <address>:<port> <NAME>" (the console form and the tests read it; port 0
// binds a port the kernel picks, except on a listener whose row has a
// default port setting, where 0 or less means that setting). When the loop
// cannot start, the thread logs "<NAME>: Unable to start <NAME> On %s:%d"
// and ends; the other listeners go on.
//
// An empty address listens on "localhost". The tunnel listener takes its
// row's settings through SetTunnel before it starts and hands them to each
// session. Stop (RequestStop) ends the loop and asks the sessions to stop.
//
// Ownership: the thread owns its socket, which owns the listener's thread
// manager and TLS context.
#pragma once

#include <cstdint>
#include <string>

#include "ZRPop3Protocols.h"
#include "ZRServiceThreadProtocol.h"
#include "ZRSocketProtocol.h"

class ZRSocketAccess : public ZRSocketProtocol {
 public:
  explicit ZRSocketAccess(ZRAccessProtocol protocol) : m_Protocol(protocol) {}
  bool Accept(int port, const char* address, bool implicitTLS) override;
  void SetTunnel(const ZRTunnelSettings& tunnel) { m_Tunnel = tunnel; }
  const ZRTunnelSettings& GetTunnel() const { return m_Tunnel; }
  ZRAccessProtocol GetProtocol() const { return m_Protocol; }

  // The traits of the shared accept loop for a protocol's row (tunnel:
  // what each session is given; may be null).
  static ZRListenerTraits Traits(const ZRAccessProtocolRow& row, const ZRTunnelSettings* tunnel);

 private:
  ZRAccessProtocol m_Protocol;
  ZRTunnelSettings m_Tunnel;
};

class ZRServiceThreadAccess : public ZRServiceThreadProtocol {
 public:
  ZRServiceThreadAccess(ZRAccessProtocol protocol, int32_t identifier, const char* name, ZRThreadManager* manager,
                        bool autoDelete, bool implicitTLS, int port, const char* address);
  ~ZRServiceThreadAccess() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override;
  void RequestStop() override;

  void SetTunnel(const ZRTunnelSettings& tunnel) { m_Socket.SetTunnel(tunnel); }
  ZRSocketAccess& GetSocket() { return m_Socket; }
  const std::string& GetAddress() const { return m_Address; }
  int GetPort() const { return m_iPort; }
  bool GetImplicitTLS() const { return m_bImplicitTLS; }

 private:
  ZRSocketAccess m_Socket;
  std::string m_Address;
  int m_iPort;
  bool m_bImplicitTLS;
};

// The named sockets and listeners of the five protocols.
#define ZR_ACCESS_LISTENER(Protocol)                                                                        \
  class ZRSocket##Protocol : public ZRSocketAccess {                                                        \
   public:                                                                                                  \
    ZRSocket##Protocol() : ZRSocketAccess(ZRAccessProtocol::Protocol) {}                                    \
  };                                                                                                        \
  class ZRServiceThread##Protocol : public ZRServiceThreadAccess {                                          \
   public:                                                                                                  \
    ZRServiceThread##Protocol(int32_t identifier, const char* name, ZRThreadManager* manager, bool autoDelete, \
                              bool implicitTLS, int port, const char* address)                              \
        : ZRServiceThreadAccess(ZRAccessProtocol::Protocol, identifier, name, manager, autoDelete, implicitTLS, \
                                port, address) {}                                                           \
  };
ZR_ACCESS_LISTENER(Pop3)
ZR_ACCESS_LISTENER(Imap)
ZR_ACCESS_LISTENER(Http)
ZR_ACCESS_LISTENER(News)
ZR_ACCESS_LISTENER(Tunnel)
#undef ZR_ACCESS_LISTENER
