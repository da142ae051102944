// The two-way relay of a tunnel session (see ZRTunnelRelay.h).
#include "ZRTunnelRelay.h"

#include <algorithm>
#include <cstdint>

#include "ZRLibTrace.h"
#include "ZRNetSys.h"
#include "ZRSSLSession.h"
#include "ZRStreamInSocket.h"
#include "ZRStreamOutSocket.h"

namespace {

constexpr const char* kWhere = "ZRThreadTunnel::Relay";
constexpr int kSliceMs = 1000;

struct Side {
  ZRRelayEnd* end;
  bool reading = true;  // its input has not ended
  bool full = false;    // the last read filled the buffer: more may wait
};

enum class Turn { kMoved, kNothing, kEnded, kFailed };

// One read of an end and the write of what came to the other. After a
// read that filled the buffer, a plain socket is read again without
// waiting for poll (a stream in full flow costs no poll per chunk).
Turn Move(Side& from, Side& to, char* buffer, int size, const ZRTunnelRelay::Dump& dump) {
  ZRStreamInSocket* input = from.end->input;
  int n;
  if (from.full && input->PendingInput() == 0) {
    from.full = false;
    if (input->GetTLS()) return Turn::kNothing;
    n = zr::sys::ReceiveNow(from.end->socket, buffer, size);
    if (n == zr::sys::kNothingWaiting) return Turn::kNothing;
  } else {
    n = input->ReadAvailable(buffer, size);
  }
  if (n < 0) {
    ZRSSLSession* session = from.end->input->GetSession();
    if (from.end->input->GetTLS() && session && session->WouldBlock()) return Turn::kNothing;
    return Turn::kFailed;
  }
  if (n == 0) {
    from.reading = false;
    // The other side reads the end of this direction; it may still answer.
    zr::sys::ShutdownSending(to.end->socket);
    return Turn::kEnded;
  }
  from.full = n >= size - 1;  // TLS reads give at most size-1
  if (dump) dump(from.end->heading, buffer, n);
  int written = 0;
  while (written < n) {
    int w = to.end->output->Write(buffer + written, n - written);
    if (w <= 0) return Turn::kFailed;
    written += w;
  }
  return Turn::kMoved;
}

}  // namespace

ZRTunnelRelay::End ZRTunnelRelay::Run(ZRRelayEnd& target, ZRRelayEnd& client, char* buffer, int size,
                                      int idleSeconds, const Dump& dump, const std::function<bool()>& stop) {
  for (ZRRelayEnd* end : {&target, &client})
    if (end->input->GetTLS() && end->input->GetSession()) end->input->GetSession()->SetAutoRetry(false);
  Side sides[2] = {{&target}, {&client}};  // the target is served first
  int64_t idleMs = 0;
  int64_t limitMs = int64_t(idleSeconds < 0 ? 0 : idleSeconds) * 1000;
  while (sides[0].reading || sides[1].reading) {
    if (stop && stop()) return End::kStopped;
    bool ready[2] = {false, false};
    bool held = false;
    for (int i = 0; i < 2; ++i) {
      ready[i] = sides[i].reading && (sides[i].full || sides[i].end->input->PendingInput() > 0);
      held = held || ready[i];
    }
    if (!held) {
      int sockets[2] = {sides[0].reading ? target.socket : -1, sides[1].reading ? client.socket : -1};
      int wait = int(std::min<int64_t>(kSliceMs, std::max<int64_t>(limitMs - idleMs, 0)));
      int r = zr::sys::WaitForEitherInput(sockets, ready, wait);
      if (r < 0) {
        WriteLogWSAErrorDll(__FILE__, __LINE__, kWhere, "TUN: Select");
        return End::kFailed;
      }
      if (r == 0) {
        idleMs += wait;
        if (idleMs >= limitMs) {
          WriteLogDll(__FILE__, __LINE__, kWhere, "TUN: Time Out on Select");
          return End::kTimeOut;
        }
        continue;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (!ready[i] || !sides[i].reading) continue;
      switch (Move(sides[i], sides[1 - i], buffer, size, dump)) {
        case Turn::kMoved:
        case Turn::kEnded:
          idleMs = 0;
          break;
        case Turn::kNothing:
          break;
        case Turn::kFailed:
          return End::kFailed;
      }
    }
  }
  return End::kDone;
}
