// Socket error codes (see ZRSocketError.h).
#include "ZRSocketError.h"

#include <cerrno>
#include <netdb.h>

namespace zr::sys {

namespace {

struct SocketErrorPair {
  int code;
  int error;
};

constexpr SocketErrorPair kPairs[] = {
    {kWsaEIntr, EINTR},           {kWsaEBadF, EBADF},
    {kWsaEAcces, EACCES},         {kWsaEFault, EFAULT},
    {kWsaEInval, EINVAL},         {kWsaEMFile, EMFILE},
    {kWsaEWouldBlock, EWOULDBLOCK}, {kWsaEInProgress, EINPROGRESS},
    {kWsaEAlready, EALREADY},     {kWsaENotSock, ENOTSOCK},
    {kWsaEDestAddrReq, EDESTADDRREQ}, {kWsaEMsgSize, EMSGSIZE},
    {kWsaEAddrInUse, EADDRINUSE}, {kWsaEAddrNotAvail, EADDRNOTAVAIL},
    {kWsaENetDown, ENETDOWN},     {kWsaENetUnreach, ENETUNREACH},
    {kWsaENetReset, ENETRESET},   {kWsaEConnAborted, ECONNABORTED},
    {kWsaEConnReset, ECONNRESET}, {kWsaENoBufs, ENOBUFS},
    {kWsaEIsConn, EISCONN},       {kWsaENotConn, ENOTCONN},
    {kWsaEShutdown, ESHUTDOWN},   {kWsaETimedOut, ETIMEDOUT},
    {kWsaEConnRefused, ECONNREFUSED}, {kWsaEHostDown, EHOSTDOWN},
    {kWsaEHostUnreach, EHOSTUNREACH},
};

}  // namespace

int SocketErrorFromErrno(int error) {
  // A blocking socket with a time-out reports the time-out as EAGAIN.
  if (error == EAGAIN) return kWsaETimedOut;
  // The peer went away while we were writing.
  if (error == EPIPE) return kWsaEConnReset;
  for (const SocketErrorPair& p : kPairs)
    if (p.error == error) return p.code;
  return error;
}

int SocketErrorFromHErrno(int herror) {
  switch (herror) {
    case HOST_NOT_FOUND: return kWsaHostNotFound;
    case TRY_AGAIN: return kWsaTryAgain;
    case NO_RECOVERY: return kWsaNoRecovery;
    case NO_DATA: return kWsaNoData;
    default: return kWsaNoRecovery;
  }
}

int ErrnoFromSocketError(int code) {
  for (const SocketErrorPair& p : kPairs)
    if (p.code == code) return p.error;
  return code;
}

}  // namespace zr::sys
