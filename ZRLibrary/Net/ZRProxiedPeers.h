// ZRProxiedPeers: the connections a proxy of the installation (a tunnel
// row) opened to a service of this same machine, each known by its local
// end and carrying the client the proxy serves. A service that accepts
// such a connection takes the proxy's client as its peer
// (ZRThreadSocketAccept::SetAcceptSocketFrom), so a client that comes
// through a proxy is judged as the client it is, never as the loopback:
// no password in clear, no exemption from the abuse counter, the allowed
// hosts or the login wait because the proxy connects from 127.0.0.1.
//
// The proxy enters its connection before it connects (ZRSocketConnect
// binds the socket to its own end first), so the service never accepts
// one it does not yet know; the entry goes when the proxy's connection
// closes. Entries live in this process and in a table every program of
// the installation shares (zr::sys::AttachSharedSection,
// "ZRProxiedPeers.<size>" in the run folder: 4096 slots, each written
// word by word with its key last, no lock a dying process could keep),
// so the SMTP program knows the mail-access program's tunnels. A full
// neighbourhood of slots or a section that cannot be attached leaves the
// entry to its own process. An entry a killed proxy left stays until the
// section is made afresh; it can only make a later connection from the
// same local end count as that client, never as the loopback. Addresses
// are compared as the kernel gives them (an IPv4 address mapped into IPv6
// is the IPv4 address).
//
// Thread-safety: any thread of any process; one lock of the process held
// for an operation on its own entries only.
#pragma once

#include <sys/socket.h>

class ZRProxiedPeers {
 public:
  // The proxy's connection whose local end is localEnd carries client.
  static void Add(const sockaddr_storage& localEnd, const sockaddr_storage& client);
  // That connection closed.
  static void Remove(const sockaddr_storage& localEnd);
  // True when peer (a client as a listener of this process accepted it)
  // is the local end of a proxy's connection; client receives whom it
  // carries.
  static bool Find(const sockaddr_storage& peer, sockaddr_storage* client);
};
