// Socket error codes of the suite: the Windows Sockets numbering that the
// protocol code tests (a receive time-out is kWsaETimedOut), mapped from
// and to the errno values of Linux.
//
// The thread's last socket error (zr::sys::LastSocketError) holds one of
// these codes after a send or receive of the run-time library fails, or a
// resolver code (below 0, EAI_*) after a name lookup.
//
// Pure functions; thread-safe.
#pragma once

#include "ZRExport.h"

namespace zr::sys {

inline constexpr int kWsaEIntr = 10004;
inline constexpr int kWsaEBadF = 10009;
inline constexpr int kWsaEAcces = 10013;
inline constexpr int kWsaEFault = 10014;
inline constexpr int kWsaEInval = 10022;
inline constexpr int kWsaEMFile = 10024;
inline constexpr int kWsaEWouldBlock = 10035;
inline constexpr int kWsaEInProgress = 10036;
inline constexpr int kWsaEAlready = 10037;
inline constexpr int kWsaENotSock = 10038;
inline constexpr int kWsaEDestAddrReq = 10039;
inline constexpr int kWsaEMsgSize = 10040;
inline constexpr int kWsaEAddrInUse = 10048;
inline constexpr int kWsaEAddrNotAvail = 10049;
inline constexpr int kWsaENetDown = 10050;
inline constexpr int kWsaENetUnreach = 10051;
inline constexpr int kWsaENetReset = 10052;
inline constexpr int kWsaEConnAborted = 10053;
inline constexpr int kWsaEConnReset = 10054;
inline constexpr int kWsaENoBufs = 10055;
inline constexpr int kWsaEIsConn = 10056;
inline constexpr int kWsaENotConn = 10057;
inline constexpr int kWsaEShutdown = 10058;
inline constexpr int kWsaETimedOut = 10060;
inline constexpr int kWsaEConnRefused = 10061;
inline constexpr int kWsaEHostDown = 10064;
inline constexpr int kWsaEHostUnreach = 10065;
// Name-server answers (a DNS query that failed).
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaTryAgain = 11002;
inline constexpr int kWsaNoRecovery = 11003;
inline constexpr int kWsaNoData = 11004;

// The socket code of an errno value after a send or receive: EAGAIN (a
// time-out of a blocking socket) is kWsaETimedOut, EPIPE a reset
// connection; a value without a counterpart is returned unchanged.
ZR_EXPORT int SocketErrorFromErrno(int error);

// The socket code of a resolver h_errno value (HOST_NOT_FOUND ...).
ZR_EXPORT int SocketErrorFromHErrno(int herror);

// The errno value with the meaning of a socket code (for its text); a
// value that is not a socket code is returned unchanged.
ZR_EXPORT int ErrnoFromSocketError(int code);

}  // namespace zr::sys
