// The two-way relay of a tunnel session (see ZRTunnelRelay.h).
#include "ZRTunnelRelay.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "ZRLibTrace.h"
#include "ZRNetSys.h"
#include "ZRSSLSession.h"
#include "ZRStreamInSocket.h"
#include "ZRStreamOutSocket.h"

namespace {

constexpr const char* kWhere = "ZRThreadTunnel::Relay";
constexpr int kSliceMs = 1000;

// One direction: the bytes read from one end and not yet sent to the other.
struct Direction {
  ZRRelayEnd* from;
  ZRRelayEnd* to;
  char* buffer;
  int start = 0, length = 0;
  bool reading = true;  // from's input has not ended
  bool full = false;    // the last read filled the buffer: more may wait
  bool closed = false;  // to's sending half is shut down
};

enum class Step { kMoved, kNothing, kFailed };

bool Plain(const ZRRelayEnd* end) { return !end->output->GetTLS(); }

// Sends what the direction holds. A plain socket takes what it has room
// for and the rest waits for poll, so a peer that answers while it is fed
// (an echo) never blocks the relay; TLS writes whole. Once the input
// ended and nothing is left, the other side reads the end of stream.
Step Flush(Direction& d) {
  bool moved = false;
  while (d.length > 0) {
    int n;
    if (Plain(d.to)) {
      n = zr::sys::SendNow(d.to->socket, d.buffer + d.start, d.length);
      if (n == zr::sys::kNothingWaiting) break;
    } else {
      n = d.to->output->Write(d.buffer + d.start, d.length);
    }
    if (n <= 0) return Step::kFailed;
    d.start += n;
    d.length -= n;
    moved = true;
  }
  if (d.length == 0 && !d.reading && !d.closed) {
    d.closed = true;
    zr::sys::ShutdownSending(d.to->socket);
  }
  return moved ? Step::kMoved : Step::kNothing;
}

// One read of the direction's input into its empty buffer. After a read
// that filled the buffer a plain socket is read again without a poll (a
// stream in full flow costs no poll per chunk).
Step Fill(Direction& d, int size, const ZRTunnelRelay::Dump& dump) {
  ZRStreamInSocket* input = d.from->input;
  int n;
  if (d.full && input->PendingInput() == 0) {
    d.full = false;
    if (input->GetTLS()) return Step::kNothing;
    n = zr::sys::ReceiveNow(d.from->socket, d.buffer, size);
    if (n == zr::sys::kNothingWaiting) return Step::kNothing;
  } else {
    n = input->ReadAvailable(d.buffer, size);
  }
  if (n < 0) {
    ZRSSLSession* session = input->GetSession();
    if (input->GetTLS() && session && session->WouldBlock()) return Step::kNothing;
    return Step::kFailed;
  }
  if (n == 0) {
    d.reading = false;
    return Step::kMoved;
  }
  d.full = n >= size - 1;  // TLS reads give at most size-1
  if (dump) dump(d.from->heading, d.buffer, n);
  d.start = 0;
  d.length = n;
  return Step::kMoved;
}

bool Ready(const Direction& d) {
  return d.reading && d.length == 0 && (d.full || d.from->input->PendingInput() > 0);
}

}  // namespace

ZRTunnelRelay::End ZRTunnelRelay::Run(ZRRelayEnd& target, ZRRelayEnd& client, char* buffer, int size,
                                      int idleSeconds, const Dump& dump, const std::function<bool()>& stop) {
  for (ZRRelayEnd* end : {&target, &client})
    if (end->input->GetTLS() && end->input->GetSession()) end->input->GetSession()->SetAutoRetry(false);
  // The second direction's bytes wait in a buffer of their own while the
  // first direction's wait for room.
  std::unique_ptr<char[]> second(new (std::nothrow) char[size_t(size)]);
  if (!second) return End::kFailed;
  Direction dirs[2] = {{&target, &client, buffer}, {&client, &target, second.get()}};  // target first
  int64_t idleMs = 0;
  int64_t limitMs = int64_t(idleSeconds < 0 ? 0 : idleSeconds) * 1000;
  while (dirs[0].reading || dirs[1].reading || dirs[0].length > 0 || dirs[1].length > 0) {
    if (stop && stop()) return End::kStopped;
    bool readable[2] = {Ready(dirs[0]), Ready(dirs[1])};
    bool writable[2] = {false, false};
    if (!readable[0] && !readable[1]) {
      // waits[i] is the socket of direction i's input and of direction
      // 1-i's output.
      zr::sys::SocketWait waits[2];
      for (int i = 0; i < 2; ++i) {
        waits[i].socket = dirs[i].from->socket;
        waits[i].wantRead = dirs[i].reading && dirs[i].length == 0;
        waits[i].wantWrite = dirs[1 - i].length > 0;
      }
      int wait = int(std::min<int64_t>(kSliceMs, std::max<int64_t>(limitMs - idleMs, 0)));
      int r = zr::sys::WaitForSockets(waits, 2, wait);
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
      for (int i = 0; i < 2; ++i) {
        readable[i] = waits[i].readable;
        writable[1 - i] = waits[i].writable;
      }
    }
    for (int i = 0; i < 2; ++i) {
      Direction& d = dirs[i];
      Step step = Step::kNothing;
      if (writable[i] && d.length > 0) step = Flush(d);
      if (step != Step::kFailed && readable[i] && d.reading && d.length == 0) {
        step = Fill(d, size, dump);
        if (step == Step::kMoved) step = Flush(d) == Step::kFailed ? Step::kFailed : Step::kMoved;
      }
      if (step == Step::kFailed) return End::kFailed;
      if (step == Step::kMoved) idleMs = 0;
    }
  }
  return End::kDone;
}
