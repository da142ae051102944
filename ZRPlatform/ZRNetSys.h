// TCP sockets of the suite over BSD sockets: the few calls the socket,
// stream, session and listener classes make, with Linux's choices made
// once here.
//
// - Every socket is close-on-exec (SOCK_CLOEXEC, accept4), so children
//   started by the services never inherit a listener or a client.
// - Listeners set SO_REUSEADDR (never SO_REUSEPORT): a restarted service
//   binds again while old connections sit in TIME_WAIT.
// - Time-outs are milliseconds here and a struct timeval for the kernel; a
//   receive that runs into one fails with kWsaETimedOut.
// - Waiting for input is poll(2), never select(2): descriptors of a busy
//   server pass FD_SETSIZE.
// - Failures return -1 or false and leave the socket code (ZRSocketError.h)
//   as the thread's last socket error.
//
// Accept errors are sorted into three kinds so that a listener survives
// what the kernel reports for a single client or a passing shortage, and
// ends only when its own socket is unusable. Tests inject accept errors
// through InjectAcceptErrors.
//
// Every function is thread-safe.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <vector>

#include "ZRExport.h"

namespace zr::sys {

// A new TCP/IPv4 socket, or -1.
ZR_EXPORT int TcpSocket();
// A new TCP/IPv6 socket (it reaches IPv4-mapped addresses too), or -1.
ZR_EXPORT int TcpSocket6();

// SO_REUSEADDR and bind to the address (port in network order).
ZR_EXPORT bool BindSocket(int socket, const sockaddr_in& address);
ZR_EXPORT bool ListenSocket(int socket, int backlog);

// accept4 (close-on-exec): the new socket (TCP_NODELAY set) and the
// peer's address (of the listener's family), or -1 with errno kept for
// ClassifyAcceptError.
ZR_EXPORT int AcceptSocket(int listenSocket, sockaddr_storage* peer);

enum class AcceptFailure {
  Transient,  // one client's trouble, or a signal: accept again at once
  Resource,   // out of descriptors or memory: accept again after a pause
  Fatal,      // the listening socket itself is unusable: end the listener
};
ZR_EXPORT AcceptFailure ClassifyAcceptError(int error);

// The next count calls of AcceptSocket (any listener of the process) fail
// with errno error before the kernel is asked (tests).
ZR_EXPORT void InjectAcceptErrors(int error, int count);

// connect, again after a signal; the connected socket has TCP_NODELAY set.
ZR_EXPORT bool ConnectSocket(int socket, const sockaddr_in& address);
ZR_EXPORT bool ConnectSocket(int socket, const sockaddr_in6& address);

// SO_RCVTIMEO and SO_SNDTIMEO in milliseconds; a negative value leaves
// that one as it is, 0 means none.
ZR_EXPORT bool SetReceiveTimeOut(int socket, int64_t milliseconds);
ZR_EXPORT bool SetSendTimeOut(int socket, int64_t milliseconds);
// The two time-outs in milliseconds (-1 when they cannot be read).
ZR_EXPORT int64_t GetReceiveTimeOut(int socket);
ZR_EXPORT int64_t GetSendTimeOut(int socket);

// shutdown(SHUT_RDWR); also wakes a thread blocked in accept, recv or poll
// on the socket.
ZR_EXPORT bool ShutdownSocket(int socket);
// shutdown(SHUT_WR): the peer reads the end of the stream while this side
// may still receive (a relay passing on one side's half-close).
ZR_EXPORT bool ShutdownSending(int socket);
// shutdown(SHUT_RD): a read blocked on the socket, and every later one,
// sees the end of the stream, while this side may still send (a last
// line before closing).
ZR_EXPORT bool ShutdownReceiving(int socket);
ZR_EXPORT bool CloseSocket(int socket);

// The address a socket is bound to, or its peer's.
ZR_EXPORT bool LocalAddress(int socket, sockaddr_in* address);
ZR_EXPORT bool PeerAddress(int socket, sockaddr_in* address);

enum class InputState {
  Ready,     // bytes are waiting
  TimedOut,  // nothing arrived within the time
  Closed,    // the peer ended the connection and nothing is left to read
  Failed,    // poll failed (socket code kept)
};
// Waits up to timeoutMs (-1: without end) for input on the socket.
ZR_EXPORT InputState WaitForInput(int socket, int timeoutMs);
// True when the peer has shut its side down or the connection broke, even
// with bytes it sent before still waiting to be read (a client that sent
// its line and hung up at once). Never waits.
ZR_EXPORT bool PeerHungUp(int socket);
// The same, and ends the wait early (TimedOut, *otherReady set) when the
// descriptor other is readable first; other -1 waits for the socket alone.
ZR_EXPORT InputState WaitForInputOr(int socket, int other, int timeoutMs, bool* otherReady);

// One socket of WaitForSockets: what to wait for, and what came.
struct SocketWait {
  int socket = -1;  // -1: left out
  bool wantRead = false;
  bool wantWrite = false;
  bool readable = false;  // input, the end of the stream or an error to read
  bool writable = false;  // room to send, or an error to send into
};
// Waits up to timeoutMs (-1: without end) until one of the sockets is
// ready as asked. 1 when one is, 0 on time-out, -1 when poll failed
// (socket code kept).
ZR_EXPORT int WaitForSockets(SocketWait* waits, int count, int timeoutMs);

// One receive that never waits: the count, 0 at the end of the stream,
// kNothingWaiting when no byte is queued, -1 on failure (socket code kept).
constexpr int kNothingWaiting = -2;
ZR_EXPORT int ReceiveNow(int socket, char* buffer, int size);

// One send that never waits: the count sent (maybe fewer than size),
// kNothingWaiting when there is no room, -1 on failure (socket code kept).
ZR_EXPORT int SendNow(int socket, const char* data, int size);

// Bytes waiting in the socket's receive queue (FIONREAD), -1 on failure.
ZR_EXPORT int BytesWaiting(int socket);

// The IPv4 addresses of the machine's interfaces (getifaddrs), in network
// order; empty when they cannot be listed.
ZR_EXPORT std::vector<uint32_t> InterfaceAddresses();

// True when a connection to the address would reach this machine: the
// kernel takes it as a local address of the network namespace (assigned
// to an interface, or in a local route), which a bind to it tells without
// sending anything. Loopback and unspecified addresses are local too.
ZR_EXPORT bool IsThisHostAddress(const sockaddr_in& address);
ZR_EXPORT bool IsThisHostAddress(const sockaddr_in6& address);

// Binds socket (of target's family) to the address a connection to
// target, an address of this machine, comes from: target's own address
// (the loopback for the unspecified address), the port the kernel's
// choice; bound receives the local end. False when the bind fails.
ZR_EXPORT bool BindBesideLocalTarget(int socket, const sockaddr_storage& target, sockaddr_storage* bound);

// One address a host name resolves to: IPv4 (4 bytes) or IPv6 (16),
// network order.
struct HostAddress {
  bool v6 = false;
  unsigned char bytes[16] = {};
};
// Every address, IPv4 and IPv6, the system's resolver gives for host (an
// address literal of either family gives itself), each once, in the
// resolver's order; empty when there is none (the resolver's code kept
// as the last socket error).
ZR_EXPORT std::vector<HostAddress> ResolveAll(const char* host);

// Raises the soft limit of open descriptors to the hard limit; returns the
// soft limit in force afterwards.
ZR_EXPORT long RaiseDescriptorLimit();

}  // namespace zr::sys
