// TCP sockets of the suite (see ZRNetSys.h).
#include "ZRNetSys.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "ZRLockWaitCheck.h"
#include "ZRSocketError.h"
#include "ZRSys.h"

namespace zr::sys {

namespace {

void KeepSocketError() { SetLastSocketError(SocketErrorFromErrno(errno)); }

std::atomic<int> g_injectedError{0};
std::atomic<int> g_injectedCount{0};

bool TakeInjectedError(int* error) {
  int left = g_injectedCount.load();
  while (left > 0) {
    if (g_injectedCount.compare_exchange_weak(left, left - 1)) {
      *error = g_injectedError.load();
      return true;
    }
  }
  return false;
}

timeval ToTimeval(int64_t milliseconds) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(milliseconds / 1000);
  tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  return tv;
}

bool SetTimeOut(int socket, int option, int64_t milliseconds) {
  if (milliseconds < 0) return true;
  timeval tv = ToTimeval(milliseconds);
  if (setsockopt(socket, SOL_SOCKET, option, &tv, sizeof(tv)) == 0) return true;
  KeepSocketError();
  return false;
}

int64_t GetTimeOut(int socket, int option) {
  timeval tv{};
  socklen_t length = sizeof(tv);
  if (getsockopt(socket, SOL_SOCKET, option, &tv, &length) != 0) {
    KeepSocketError();
    return -1;
  }
  return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

}  // namespace

int TcpSocket() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) KeepSocketError();
  return s;
}

int TcpSocket6() {
  int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) KeepSocketError();
  return s;
}

bool BindSocket(int socket, const sockaddr_in& address) {
  int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return true;
  KeepSocketError();
  return false;
}

bool ListenSocket(int socket, int backlog) {
  if (listen(socket, backlog) == 0) return true;
  KeepSocketError();
  return false;
}

int AcceptSocket(int listenSocket, sockaddr_storage* peer) {
  int injected = 0;
  if (TakeInjectedError(&injected)) {
    errno = injected;
    KeepSocketError();
    return -1;
  }
  sockaddr_storage from{};
  socklen_t length = sizeof(from);
  int s = accept4(listenSocket, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
  if (s < 0) {
    int error = errno;
    KeepSocketError();
    errno = error;
    return -1;
  }
  if (peer) *peer = from;
  // Replies go out as they are written: a multi-line reply would otherwise
  // wait for the client's delayed acknowledgement of its first line.
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return s;
}

AcceptFailure ClassifyAcceptError(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return AcceptFailure::Resource;
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EFAULT:
      return AcceptFailure::Fatal;
    default:
      // ECONNABORTED, EINTR, EAGAIN, EPROTO, EPERM (a firewall rule) and
      // the network errors Linux passes on from a pending connection
      // (ENETDOWN, ENOPROTOOPT, EHOSTDOWN, ENONET, EHOSTUNREACH,
      // EOPNOTSUPP, ENETUNREACH) concern one client only.
      return AcceptFailure::Transient;
  }
}

void InjectAcceptErrors(int error, int count) {
  g_injectedError = error;
  g_injectedCount = count;
}

namespace {

// Whether a connected socket's two ends are one address and port: a
// connect to a port of this host that nobody listens on, from a port the
// kernel picked in the same range, can meet itself (TCP's simultaneous
// open) and would then wait for a greeting that only it could send.
bool ConnectedToItself(int socket) {
  sockaddr_storage local{}, remote{};
  socklen_t localSize = sizeof local, remoteSize = sizeof remote;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
      getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0)
    return false;
  return localSize == remoteSize && memcmp(&local, &remote, localSize) == 0;
}

bool ConnectTo(int socket, const sockaddr* address, socklen_t size) {
  NetworkWait("connect");
  for (;;) {
    if (connect(socket, address, size) == 0) {
      if (ConnectedToItself(socket)) {
        // Nobody was reached: said as a refused connection.
        shutdown(socket, SHUT_RDWR);
        errno = ECONNREFUSED;
        KeepSocketError();
        return false;
      }
      // Commands go out as they are written: the short "." CR LF after a
      // message's text would otherwise wait for the server's delayed
      // acknowledgement of the text (40 ms a message).
      int one = 1;
      setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      return true;
    }
    if (errno != EINTR) break;
  }
  KeepSocketError();
  return false;
}

}  // namespace

bool ConnectSocket(int socket, const sockaddr_in& address) {
  return ConnectTo(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

bool ConnectSocket(int socket, const sockaddr_in6& address) {
  return ConnectTo(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
}

bool SetReceiveTimeOut(int socket, int64_t milliseconds) { return SetTimeOut(socket, SO_RCVTIMEO, milliseconds); }
bool SetSendTimeOut(int socket, int64_t milliseconds) { return SetTimeOut(socket, SO_SNDTIMEO, milliseconds); }
int64_t GetReceiveTimeOut(int socket) { return GetTimeOut(socket, SO_RCVTIMEO); }
int64_t GetSendTimeOut(int socket) { return GetTimeOut(socket, SO_SNDTIMEO); }

bool ShutdownSocket(int socket) {
  if (shutdown(socket, SHUT_RDWR) == 0) return true;
  KeepSocketError();
  return false;
}

bool ShutdownReceiving(int socket) {
  if (shutdown(socket, SHUT_RD) == 0) return true;
  KeepSocketError();
  return false;
}

bool ShutdownSending(int socket) {
  if (shutdown(socket, SHUT_WR) == 0) return true;
  KeepSocketError();
  return false;
}

int WaitForSockets(SocketWait* waits, int count, int timeoutMs) {
  constexpr int kMost = 8;
  if (count < 0 || count > kMost) return -1;
  if (timeoutMs != 0) NetworkWait("sockets wait");
  pollfd p[kMost] = {};
  for (int i = 0; i < count; ++i) {
    waits[i].readable = waits[i].writable = false;
    p[i].fd = waits[i].socket;  // a negative descriptor is ignored by poll
    p[i].events = short((waits[i].wantRead ? POLLIN | POLLRDHUP : 0) | (waits[i].wantWrite ? POLLOUT : 0));
    if (p[i].events == 0) p[i].fd = -1;
  }
  int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
  for (;;) {
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - MonotonicMs();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    int n = poll(p, nfds_t(count), wait);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      KeepSocketError();
      return -1;
    }
    for (int i = 0; i < count; ++i) {
      short r = p[i].fd < 0 ? short(0) : p[i].revents;
      bool trouble = r & (POLLERR | POLLHUP | POLLNVAL);
      waits[i].readable = waits[i].wantRead && ((r & (POLLIN | POLLRDHUP)) || trouble);
      waits[i].writable = waits[i].wantWrite && ((r & POLLOUT) || trouble);
    }
    return 1;
  }
}

int SendNow(int socket, const char* data, int size) {
  if (!data || size <= 0) return 0;
  for (;;) {
    ssize_t n = send(socket, data, size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return int(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kNothingWaiting;
    KeepSocketError();
    return -1;
  }
}

int ReceiveNow(int socket, char* buffer, int size) {
  if (!buffer || size <= 0) return -1;
  for (;;) {
    ssize_t n = recv(socket, buffer, size_t(size), MSG_DONTWAIT);
    if (n >= 0) return int(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kNothingWaiting;
    KeepSocketError();
    return -1;
  }
}

bool CloseSocket(int socket) {
  // Linux releases the descriptor even when close reports EINTR: never retry.
  if (close(socket) == 0) return true;
  KeepSocketError();
  return false;
}

bool LocalAddress(int socket, sockaddr_in* address) {
  socklen_t length = sizeof(*address);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(address), &length) == 0) return true;
  KeepSocketError();
  return false;
}

bool PeerAddress(int socket, sockaddr_in* address) {
  socklen_t length = sizeof(*address);
  if (getpeername(socket, reinterpret_cast<sockaddr*>(address), &length) == 0) return true;
  KeepSocketError();
  return false;
}

InputState WaitForInput(int socket, int timeoutMs) { return WaitForInputOr(socket, -1, timeoutMs, nullptr); }

InputState WaitForInputOr(int socket, int other, int timeoutMs, bool* otherReady) {
  if (otherReady) *otherReady = false;
  if (timeoutMs != 0) NetworkWait("socket wait");
  pollfd fds[2]{};
  pollfd& p = fds[0];
  p.fd = socket;
  p.events = POLLIN | POLLRDHUP;
  fds[1].fd = other;
  fds[1].events = POLLIN;
  nfds_t count = other >= 0 ? 2 : 1;
  int64_t deadline = timeoutMs < 0 ? -1 : MonotonicMs() + timeoutMs;
  for (;;) {
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - MonotonicMs();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    int n = poll(fds, count, wait);
    if (n == 0) return InputState::TimedOut;
    if (n > 0 && p.revents == 0) {
      if (otherReady) *otherReady = true;
      return InputState::TimedOut;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      KeepSocketError();
      return InputState::Failed;
    }
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      KeepSocketError();
      return InputState::Failed;
    }
    // At the peer's end poll reports the socket readable too: it is only
    // input when bytes are left to read.
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return BytesWaiting(socket) > 0 ? InputState::Ready : InputState::Closed;
    return InputState::Ready;
  }
}

bool PeerHungUp(int socket) {
  pollfd p{};
  p.fd = socket;
  p.events = POLLRDHUP;
  for (;;) {
    int n = poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;
    return n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
}

int BytesWaiting(int socket) {
  int count = 0;
  if (ioctl(socket, FIONREAD, &count) == 0) return count;
  KeepSocketError();
  return -1;
}

std::vector<uint32_t> InterfaceAddresses() {
  std::vector<uint32_t> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    out.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
  }
  freeifaddrs(list);
  return out;
}

namespace {

template <typename Address>
bool BindsLocally(int family, Address address) {
  int probe = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  if (family == AF_INET6) {
    // A mapped IPv4 address is asked about as IPv4.
    int off = 0;
    setsockopt(probe, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  reinterpret_cast<sockaddr_in&>(address).sin_port = 0;  // same place in both families
  // Only the address matters: an address of another machine fails with
  // EADDRNOTAVAIL, whatever the port.
  bool local = bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EADDRINUSE;
  close(probe);
  return local;
}

}  // namespace

bool IsThisHostAddress(const sockaddr_in& address) {
  sockaddr_in copy = address;
  copy.sin_family = AF_INET;
  return BindsLocally(AF_INET, copy);
}

bool IsThisHostAddress(const sockaddr_in6& address) {
  sockaddr_in6 copy = address;
  copy.sin6_family = AF_INET6;
  copy.sin6_flowinfo = 0;
  return BindsLocally(AF_INET6, copy);
}

bool BindBesideLocalTarget(int socket, const sockaddr_storage& target, sockaddr_storage* bound) {
  sockaddr_storage local = target;
  socklen_t size = 0;
  if (target.ss_family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(local);
    if (in.sin_addr.s_addr == htonl(INADDR_ANY)) in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = 0;
    size = sizeof(sockaddr_in);
  } else if (target.ss_family == AF_INET6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(local);
    if (IN6_IS_ADDR_UNSPECIFIED(&in6.sin6_addr)) in6.sin6_addr = in6addr_loopback;
    in6.sin6_port = 0;
    in6.sin6_flowinfo = 0;
    size = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  if (bind(socket, reinterpret_cast<const sockaddr*>(&local), size) != 0) return false;
  socklen_t length = sizeof *bound;
  *bound = {};
  return getsockname(socket, reinterpret_cast<sockaddr*>(bound), &length) == 0;
}

std::vector<HostAddress> ResolveAll(const char* host) {
  std::vector<HostAddress> out;
  if (!host || !*host) {
    SetLastSocketError(EAI_NONAME);
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  // Address literals are read, not looked up.
  unsigned char literal[16];
  if (inet_pton(AF_INET, host, literal) != 1 && inet_pton(AF_INET6, host, literal) != 1)
    NetworkWait("host name lookup");
  int rc = getaddrinfo(host, nullptr, &hints, &results);
  SetLastSocketError(rc);
  if (rc != 0) return out;
  for (const addrinfo* r = results; r; r = r->ai_next) {
    HostAddress address;
    if (r->ai_family == AF_INET && r->ai_addrlen >= sizeof(sockaddr_in)) {
      memcpy(address.bytes, &reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr, 4);
    } else if (r->ai_family == AF_INET6 && r->ai_addrlen >= sizeof(sockaddr_in6)) {
      address.v6 = true;
      memcpy(address.bytes, &reinterpret_cast<const sockaddr_in6*>(r->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    bool seen = false;
    for (const HostAddress& other : out)
      seen = seen || (other.v6 == address.v6 && memcmp(other.bytes, address.bytes, 16) == 0);
    if (!seen) out.push_back(address);
  }
  freeaddrinfo(results);
  return out;
}

long RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

}  // namespace zr::sys
