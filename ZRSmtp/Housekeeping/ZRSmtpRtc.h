// ZRSmtpRtc: the RTC line of the SMTP program, a link to the provider that
// commands bring up and down (a dial-up or on-demand connection).
//
// One process-wide mark, initially down. With "Under RTC Control" on, a
// retrieval pass that finds the line down runs "RTC Connect Command" and
// marks it up, whatever the command's outcome; the mailer sends only while
// the line is up and, at the end of every pass that found it up, runs "RTC
// DisConnect Command" and marks it down. Each command is waited for at most
// "RTC Wait Command" seconds.
//
// A retrieval pass holds the line (RtcUse) for its whole length: a mailer
// pass that ends meanwhile leaves it up, and the retrieval pass's end
// wakes the mailer, whose next pass brings it down. (The passes no longer
// hold the serialize mutex across their sessions, so the mutex cannot be
// what keeps the line up.)
//
// Thread-safe: the mark and the count of users are atomic.
#pragma once

namespace zrsmtp {

bool RtcUp();
// Connects when under RTC control and down; marks the line up.
void ConnectRtc();
// Disconnects when the line is up and no retrieval pass uses it; marks it
// down.
void DisconnectRtc();

// A retrieval pass's use of the line, for the scope's life.
class RtcUse {
 public:
  RtcUse();
  ~RtcUse();
  RtcUse(const RtcUse&) = delete;
  RtcUse& operator=(const RtcUse&) = delete;
};

}  // namespace zrsmtp
