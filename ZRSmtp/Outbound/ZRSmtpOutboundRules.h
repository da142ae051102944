// ZRSmtpOutboundRules: the decisions of the outbound mailer as plain
// functions of their inputs, so that the threads only carry them out:
//
//   PhaseIsDue        whether a phase folder is worked in this pass
//                     (phase 0 always, phase i every i x "Mailer Short
//                     Timer", DomainsRetry every "Mailer Retry Timer");
//   DecideFailure     what becomes of a pair whose attempt failed: left,
//                     moved one phase on or expired, and whether its sender
//                     hears of it ("Mailer Notify Phase", a stored 6 read as
//                     7, -1 at expiry only);
//   ClassifyRefusal   a refused SMTP step: kept for the relay, retried
//                     (4xx with "Retry On 4 Errors"; a notice in phase 0
//                     only) or permanent (a notice, the pair removed);
//   SplitServers      a route's host list (";" and ","; at most 32 names);
//   WireLines         one stored line as the lines that go on the wire,
//                     each ending in CR LF and holding no other CR or LF
//                     (RFC 5321 2.3.8): a bare CR becomes a space, as
//                     Postfix makes it, and a bare LF ends a line; then
//                     whole up to 998 characters (RFC 5321 4.5.3.1.6), a
//                     longer one broken as Postfix breaks it, by CR LF and
//                     a space (so a header line stays one folded field,
//                     and the break never falls inside a UTF-8
//                     character), and a line that begins with "." doubled
//                     (a bare "." line would end the message), also when
//                     NUL bytes stand before the "." (a receiver that drops
//                     them would see the end there);
//   ReplaceTags       the placeholders of a header-row value.
//
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zroutbound {

inline constexpr int kPhaseRetry = 6;
inline constexpr int kPhaseCount = 7;
inline constexpr size_t kMaxServers = 32;
inline constexpr size_t kMaxWireLine = 998;

bool PhaseIsDue(int phase, int64_t now, int64_t lastRun, int shortTimer, int retryTimer);

struct FailureAction {
  enum Kind { kLeave, kMove, kExpire } kind;
  bool notify;
};
// phase: 0..6 (or -1 for DomainsRetry); expired: the pair is older than
// "Mailer Time Out".
FailureAction DecideFailure(int phase, int notifyPhase, bool expired);

struct RefusalAction {
  bool finished;       // true: the message is done (bounced)
  bool notify;         // a notice goes to the sender
  std::string suffix;  // added to the notice's subject
};
RefusalAction ClassifyRefusal(bool relaySet, bool retryOn4, std::string_view errorLine, int phase);

std::vector<std::string> SplitServers(std::string_view list);

// Appends the wire form of one line (without its line end) to out, each
// piece followed by CR LF. A CR directly before an LF inside the line
// belongs to that line end.
void AppendWireLines(std::string_view line, std::string& out);
// A command line as it may go on the wire: every CR and LF a space.
std::string CommandLine(std::string_view line);

struct TagValues {
  std::string fileName;  // the message file's name
  std::string postmaster;
  std::string localHost;
  std::string localDomain;
  std::string date;
};
std::string ReplaceTags(std::string_view text, const TagValues& values);

}  // namespace zroutbound
