// The outbound mailer's decisions (see ZRSmtpOutboundRules.h).
#include "ZRSmtpOutboundRules.h"

#include <algorithm>

#include "ZRRtlNet.h"
#include "ZRSocketConnect.h"

namespace zroutbound {

bool PhaseIsDue(int phase, int64_t now, int64_t lastRun, int shortTimer, int retryTimer) {
  if (phase == 0) return true;
  if (phase > 0 && phase < kPhaseRetry) return now >= lastRun + int64_t(phase) * shortTimer;
  if (phase == kPhaseRetry) return now >= lastRun + retryTimer;
  return false;
}

FailureAction DecideFailure(int phase, int notifyPhase, bool expired) {
  if (notifyPhase == 6) notifyPhase = 7;
  bool retryPhase = phase == kPhaseRetry || phase == -1;
  if (!expired) {
    if (retryPhase) return {FailureAction::kLeave, false};
    return {FailureAction::kMove, phase == notifyPhase};
  }
  // At expiry the sender hears once, unless the notice already went when
  // the message left the notify phase.
  bool notify = notifyPhase >= 6 || notifyPhase == -1 || (!retryPhase && phase >= 0 && phase < notifyPhase);
  return {FailureAction::kExpire, notify};
}

RefusalAction ClassifyRefusal(bool relaySet, bool retryOn4, std::string_view errorLine, int phase) {
  if (relaySet) return {false, false, ""};
  if (retryOn4 && !errorLine.empty() && errorLine[0] == '4') return {false, phase == 0, " - Will Retry"};
  return {true, true, ""};
}

std::vector<std::string> SplitServers(std::string_view list) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at <= list.size() && names.size() < kMaxServers) {
    size_t end = list.find_first_of(";,", at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view name = list.substr(at, end - at);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    at = end + 1;
  }
  return names;
}

namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the longest start of text of at most room bytes that does
// not end inside a UTF-8 character (text that is no UTF-8 is cut at room).
size_t CutPoint(std::string_view text, size_t room) {
  if (text.size() <= room) return text.size();
  size_t cut = room;
  for (int back = 0; back < 3 && cut > 1 && IsContinuationByte(text[cut]); ++back) --cut;
  return IsContinuationByte(text[cut]) ? room : cut;
}

// One line without CR or LF, whole up to 998 characters, broken above.
void AppendCleanLine(std::string_view line, std::string& out) {
  bool first = true;
  do {
    // A continuation is marked by the space it begins with.
    size_t take = CutPoint(line, first ? kMaxWireLine : kMaxWireLine - 1);
    std::string_view piece = line.substr(0, take);
    line.remove_prefix(take);
    if (!first) {
      out += ' ';
    } else {
      // The first byte that is no NUL: a "." there is doubled.
      size_t lead = piece.find_first_not_of('\0');
      if (lead != std::string_view::npos && piece[lead] == '.') out += '.';
    }
    out.append(piece.data(), piece.size());
    out += "\r\n";
    first = false;
  } while (!line.empty());
}

}  // namespace

void AppendWireLines(std::string_view line, std::string& out) {
  // Normalised before the dot is stuffed, so that no line the receiver
  // reads, whether it ends lines on CR LF, on LF or on CR, is a lone ".".
  for (;;) {
    size_t feed = line.find('\n');
    std::string_view part = line.substr(0, feed);
    if (feed != std::string_view::npos && !part.empty() && part.back() == '\r') part.remove_suffix(1);
    if (part.find('\r') == std::string_view::npos) {
      AppendCleanLine(part, out);
    } else {
      std::string clean(part);
      for (char& c : clean)
        if (c == '\r') c = ' ';
      AppendCleanLine(clean, out);
    }
    if (feed == std::string_view::npos) return;
    line.remove_prefix(feed + 1);
  }
}

std::string CommandLine(std::string_view line) {
  std::string clean(line);
  for (char& c : clean)
    if (c == '\r' || c == '\n') c = ' ';
  return clean;
}

namespace {

void ReplaceAll(std::string& text, std::string_view tag, const std::string& value) {
  size_t at = 0;
  while ((at = text.find(tag, at)) != std::string::npos) {
    text.replace(at, tag.size(), value);
    at += value.size();
  }
}

}  // namespace

std::string ReplaceTags(std::string_view text, const TagValues& values) {
  std::string out(text);
  std::string name = values.fileName.substr(0, 63);
  std::string id = name.substr(0, name.find('.'));
  id = id.size() > 14 ? id.substr(14) : "";
  ReplaceAll(out, "<filename/>", name);
  ReplaceAll(out, "<id/>", id);
  ReplaceAll(out, "<postmaster/>", values.postmaster);
  ReplaceAll(out, "<LocalHost/>", values.localHost);
  ReplaceAll(out, "<LocalDomain/>", values.localDomain);
  ReplaceAll(out, "<date/>", values.date);
  return out;
}

int ReplyWait(Wait wait, int setting) {
  // RFC 5321 4.5.3.2, in seconds.
  int floor = 0;
  switch (wait) {
    case Wait::kGreeting:
    case Wait::kCommand:
    case Wait::kMail:
    case Wait::kRcpt: floor = 5 * 60; break;
    case Wait::kData: floor = 2 * 60; break;
    case Wait::kDataBlock: floor = 3 * 60; break;
    case Wait::kDot: floor = 10 * 60; break;
    case Wait::kQuit: floor = 0; break;
  }
  int held = std::clamp(setting, ZRSocketConnect::kMinimumTimeOut, ZRSocketConnect::kMaximumTimeOut);
  return std::max(floor, held);
}

bool TransactionFull(std::string_view reply, bool takenBefore) {
  if (reply.size() < 3) return false;
  std::string_view code = reply.substr(0, 3);
  // A 452 is never a refusal, even at the first recipient (a server that
  // takes so many per session or per minute): the recipients wait.
  if (code == "452") return true;
  if (!takenBefore) return false;
  // "552 5.5.3 Too many recipients" (RFC 5321 4.5.3.1.10 asks clients to
  // be ready for it).
  std::string_view rest = reply.substr(3);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '-')) rest.remove_prefix(1);
  return code == "552" && rest.substr(0, 6) == "5.5.3 ";
}

std::string NoMailServerReply(int status, const std::string& domain) {
  switch (status) {
    case ZR_MAIL_SERVERS_NO_DOMAIN:
      return "550 5.4.4 Host or domain name not found. Name service error for name=" + domain +
             " type=MX: Host not found";
    case ZR_MAIL_SERVERS_NO_RECORDS:
      return "550 5.4.4 Host or domain name not found. Name service error for name=" + domain +
             " type=A: No mail exchanger and no address";
    default:
      return "";
  }
}

std::string WholeReply(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += "\n" + std::string(kNoticeIndent);
    text += line;
  }
  return text;
}

}  // namespace zroutbound
