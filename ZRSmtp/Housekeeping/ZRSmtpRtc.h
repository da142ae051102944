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
// Thread-safe: the mark is atomic; the retrieval and mailer passes that
// change it run one at a time under the serialize mutex.
#pragma once

namespace zrsmtp {

bool RtcUp();
// Connects when under RTC control and down; marks the line up.
void ConnectRtc();
// Disconnects when the line is up; marks it down.
void DisconnectRtc();

}  // namespace zrsmtp
