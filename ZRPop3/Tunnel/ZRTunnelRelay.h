// ZRTunnelRelay: copies bytes both ways between the two connections of a
// tunnel session until both sides are done.
//
// Each turn first takes what either end's input stream or TLS session
// already holds (poll cannot see those bytes), else waits with poll on
// both sockets. The target end is served before the client end, each
// with one read of at most the buffer's size, sent on to the other end.
// An end of stream on one side, once what came before it is sent, shuts
// down the sending half of the other side (shutdown SHUT_WR), and the
// other direction runs on until its own end. The relay stops when both directions ended, on a read or
// write error, after idleSeconds without a byte in either direction
// ("TUN: Time Out on Select"), or when stop() answers true (checked at
// least once a second).
//
// Writes to a plain socket never block: what the peer has no room for
// waits (a second buffer of the same size holds the other direction), so
// a peer that answers while it is fed never stalls the relay.
//
// The ends belong to the caller; the relay turns off TLS auto-retry on
// them, so a record carrying no data (a session ticket) never blocks a
// read. One thread.
#pragma once

#include <functional>

class ZRStreamInSocket;
class ZRStreamOutSocket;

struct ZRRelayEnd {
  const char* heading;  // the transcript's "Read From <heading>"
  int socket = -1;
  ZRStreamInSocket* input = nullptr;
  ZRStreamOutSocket* output = nullptr;
};

class ZRTunnelRelay {
 public:
  enum class End { kDone, kTimeOut, kFailed, kStopped };
  // Bytes read from an end (heading of that end), for the transcript.
  using Dump = std::function<void(const char* heading, const char* data, int size)>;

  static End Run(ZRRelayEnd& target, ZRRelayEnd& client, char* buffer, int size, int idleSeconds,
                 const Dump& dump, const std::function<bool()>& stop);
};
