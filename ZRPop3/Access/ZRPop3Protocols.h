// ZRPop3Protocols: the five kinds of endpoint the mail-access program
// serves (POP3, IMAP, HTTP, NNTP, tunnel), declared as data.
//
// One row per protocol holds everything its listener differs in: the log
// tag and words of its lines, its default port, certificate and key,
// time-outs, client limits (all clients, and those of one address) and
// login time-out (as settings fields of ZRGlobalPop3), its refusal replies
// (number and built-in text), its count of connected
// sessions and the factory of its session thread. The listener
// (ZRAccessListeners.h) turns a row into the traits of the shared accept
// loop (ZRSocketProtocol); nothing else about a protocol is written in code.
//
// Immutable data; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "ZRGlobalPop3.h"
#include "ZRSocketProtocol.h"

class ZRThreadManager;
class ZRThreadSocketAccept;

enum class ZRAccessProtocol : int32_t { Pop3, Imap, Http, News, Tunnel };

// The eleven settings of a tunnel row, in the order SetTunnel takes them.
struct ZRTunnelSettings {
  std::string targetAddress;
  int32_t targetPort = 0;
  bool targetTls = false;
  int32_t connectReceiveTimeOut = 1800;
  int32_t connectSendTimeOut = 60;
  std::string protocol;
  std::string clientHost;
  int32_t clientPort = 0;
  bool clientTls = false;
  std::string userName;
  std::string password;
};

struct ZRAccessProtocolRow {
  ZRAccessProtocol protocol;
  const char* name;           // "POP3": waiting and start-failure lines, the placeholder's line
  const char* waitingPrefix;  // "POP3/-" in "<prefix>: Waiting POP3 Connections On ..."
  const char* tag;            // "SPO": the accept loop's lines
  const char* acceptName;     // "... Accepting a new <acceptName> Connection From ..."
  const char* rejectArticle;  // "a" / "an"
  const char* rejectName;     // "... Rejecting <article> <rejectName> Connection From ..."
  const char* w3cName;        // journal of refusals
  int32_t ZRGlobalPop3::*defaultPort;  // null: no default (tunnel)
  std::string ZRGlobalPop3::*certificate;
  std::string ZRGlobalPop3::*key;
  int32_t ZRGlobalPop3::*receiveTimeOut;
  int32_t ZRGlobalPop3::*sendTimeOut;
  int32_t ZRGlobalPop3::*maximumClients;
  ZRListenerReply dnsListed, rangeBanned, denied, rangeSpam, abuseBanned, overLimit;
  // The protocol's connected sessions.
  int (*clientCount)();
  // A new session (auto-delete, on the manager) for an admitted client;
  // tunnel is the listener's tunnel row (null for the other protocols).
  ZRThreadSocketAccept* (*createSession)(ZRThreadManager* manager, const ZRTunnelSettings* tunnel);
  // The connections one address may hold on the protocol's endpoints
  // (null: no such limit), and its refusal line.
  int32_t ZRGlobalPop3::*maximumPerAddress;
  ZRListenerReply overAddressLimit;
  // Seconds a client may stay without logging in (null: no such limit; the
  // session answers when it passes).
  int32_t ZRGlobalPop3::*loginTimeOut;
};

// The row of a protocol.
const ZRAccessProtocolRow& ZRAccessProtocolOf(ZRAccessProtocol protocol);
