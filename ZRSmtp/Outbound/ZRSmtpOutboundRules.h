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
//   ReplaceTags       the placeholders of a header-row value;
//   ReplyWait         how long the mailer waits for a reply (or for a
//                     block of the text to leave): the time-out setting
//                     as the connection holds it (15..600 s), but never
//                     less than RFC 5321 4.5.3.2 gives (greeting, EHLO,
//                     STARTTLS, AUTH, MAIL and RCPT 5 min, DATA 2 min, a
//                     data block 3 min, the final "." 10 min); QUIT has no
//                     floor;
//   TransactionFull   whether a reply to RCPT says the transaction has
//                     taken all the recipients it can (RFC 5321
//                     4.5.3.1.10: 452 at any recipient, or 552 with x.5.3
//                     after at least one recipient of it was taken): the
//                     recipients from there on go in the next transaction
//                     (or, when none was taken, at a later attempt), no
//                     refusal and no notice;
//   NoMailServerReply the answer a notice quotes when the name servers
//                     say a domain has no mail server for good;
//   WholeReply        the lines of a multi-line reply as one text, each
//                     line after the first on a line of its own under the
//                     notice templates' indent.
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

enum class Wait { kGreeting, kCommand, kMail, kRcpt, kData, kDataBlock, kDot, kQuit };
// Seconds; setting: the route's time-out setting in seconds.
int ReplyWait(Wait wait, int setting);

bool TransactionFull(std::string_view reply, bool takenBefore);

// The answer a notice quotes when the name servers said a domain has no
// mail server for good (a ZRMailServerStatus value): the enhanced status
// code Postfix gives (5.4.4, no such domain or no records); "" for a
// lookup that failed for now.
std::string NoMailServerReply(int status, const std::string& domain);

// The indent a notice template gives the reply it quotes.
inline constexpr std::string_view kNoticeIndent = "    ";
std::string WholeReply(const std::vector<std::string>& lines);

}  // namespace zroutbound
