// DNS block lists, the synchronous check (see ZRDnsBL.h).
#include "ZRDnsBL.h"

#include <algorithm>
#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "ZRGenericItem.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibOutput.h"
#include "ZRProgramIdentity.h"
#include "ZRRtlNet.h"
#include "ZRSys.h"
#include "ZRTableChecksRemote.h"
#include "ZRTableRegistry.h"
#include "ZRTableResolver.h"
#include "ZRThreadDnsBLHandling.h"
#include "ZRThreadSys.h"

namespace {

void CopyReport(const std::string& server, char* report, size_t capacity) {
  if (!report || capacity == 0) return;
  size_t n = std::min(server.size(), capacity - 1);
  std::memcpy(report, server.data(), n);
  report[n] = '\0';
}

bool ThreadingOn() {
  if (ZRGetProgramIdentity().kind == ZRProgramKind::Pop3)
    return ZRGlobalPop3::GetInstance()->m_Pop3EnableDnsBlThreading != 0;
  return ZRGlobalSmtp::GetInstance()->m_SmtpEnableDnsBlThreading != 0;
}

}  // namespace

std::string ZRDnsBL::Reversed(uint32_t address) {
  unsigned char b[4];
  std::memcpy(b, &address, 4);  // network order: the first number first
  return std::to_string(b[3]) + "." + std::to_string(b[2]) + "." + std::to_string(b[1]) + "." +
         std::to_string(b[0]);
}

std::string ZRDnsBL::QueryName(uint32_t address, const std::string& server) {
  std::string name = Reversed(address) + "." + server;
  if (name.size() > 287) name.resize(287);
  return name;
}

std::string ZRDnsBL::AnswerText(uint32_t answer) {
  in_addr a{};
  a.s_addr = answer;
  return ZRInetNtoA(a);
}

bool ZRDnsBL::IsListedAnswer(const std::string& responses, const std::string& answer) {
  if (answer.empty()) return false;
  size_t i = 0;
  while (i < responses.size()) {
    auto isToken = [&](char c) { return (c >= '0' && c <= '9') || c == '.'; };
    while (i < responses.size() && !isToken(responses[i])) ++i;
    size_t start = i;
    while (i < responses.size() && isToken(responses[i])) ++i;
    if (i > start && responses.compare(start, i - start, answer) == 0 && i - start == answer.size()) return true;
  }
  return false;
}

std::vector<ZRDnsBL::Listing> ZRDnsBL::Listings() {
  const int32_t fallback = ZRGlobalSmtp::GetInstance()->m_DisableDnsBLTimeOut;
  std::vector<Listing> listings;
  ScanRows(0, [&](const ZRGenericItem& row) {
    if (row.GetInt(kColumnDisabled) != 0 || row.View(kColumnMethod).empty() || row.View(kColumnResponses).empty())
      return true;
    char method = row.Text(kColumnMethod)[0];
    char keep = row.Text(kColumnAutoDisable)[0];
    int32_t timeout = row.GetInt(kColumnTimeout);
    listings.push_back({row.GetKey(), row.Get(kColumnServer), method == 'R' || method == 'r',
                        row.Get(kColumnResponses), timeout > 0 ? timeout : fallback, keep != 'N' && keep != 'n'});
    return true;
  });
  return listings;
}

void ZRDnsBL::CheckSlowServer(ZRGenericHandlerContext* context, const Listing& listing, int64_t elapsedMs,
                              const char* prefix) {
  if (elapsedMs / 1000 < listing.timeout) return;
  if (!listing.autoDisable) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRDnsBL::CheckAddress", "%s: DnsBL Server '%s' is slow", prefix,
                  listing.server.c_str());
    return;
  }
  ZRLibWriteLog(__FILE__, __LINE__, "ZRDnsBL::CheckAddress", "%s: DnsBL Server '%s' is too slow: Disabled", prefix,
                listing.server.c_str());
  SetBoolByKey(context, listing.key, kColumnDisabled, true, false);
}

bool ZRDnsBL::UnansweredIsListed(const std::string& queryName) {
  bool listed = ZRGlobalSmtp::GetInstance()->m_DnsBLUnansweredIsListed != 0;
  ZRLibWriteLog(__FILE__, __LINE__, "ZRDnsBL::CheckAddress", "DBL: No Answer for (%s) in Time - Counted as %s",
                queryName.c_str(), listed ? "Listed" : "Not Listed");
  return listed;
}

bool ZRDnsBL::CheckSynchronously(ZRGenericHandlerContext* context, uint32_t address, char* report,
                                 size_t capacity, int64_t* lifetime) {
  if (lifetime) *lifetime = 0;
  if (ZRCheckPrivateNetworkU(ntohl(address))) return false;
  bool hit = false;
  for (const Listing& listing : Listings()) {
    int64_t start = zr::sys::MonotonicMs();
    std::string name = QueryName(address, listing.server);
    // Each list is waited for no longer than its own time-out.
    int64_t kept = 0;
    std::string answer =
        listing.reversed ? AnswerText(ZRGetTableResolver().IPNumberWithin(name.c_str(), listing.timeout, &kept)) : "";
    int64_t elapsed = zr::sys::MonotonicMs() - start;
    CheckSlowServer(context, listing, elapsed, "DBL");
    // No address after the whole time-out: the server did not answer.
    bool unanswered = listing.reversed && answer == "0.0.0.0" && elapsed / 1000 >= listing.timeout;
    if (unanswered ? UnansweredIsListed(name) : IsListedAnswer(listing.responses, answer)) {
      ZRLibWriteLog(__FILE__, __LINE__, "ZRDnsBL::CheckAddress", "DBL: DnsBL for (%s) is (%s) - SPAM detected",
                    name.c_str(), answer.c_str());
      CopyReport(listing.server, report, capacity);
      if (lifetime && !hit) *lifetime = kept;
      hit = true;
    }
  }
  return hit;
}

bool ZRDnsBL::CheckAddress(ZRGenericHandlerContext* context, uint32_t address, char* report, size_t capacity,
                           int64_t* lifetime) {
  if (lifetime) *lifetime = 0;
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().DnsBlockCheckIP(address, report, capacity);
  if (ThreadingOn()) {
    bool listed = false;
    if (ZRThreadDnsBLHandling::SubmitToInstance(context, address, report, capacity, &listed)) return listed;
  }
  return CheckSynchronously(context, address, report, capacity, lifetime);
}

bool ZRDnsBL::CheckAddress(ZRGenericHandlerContext* context, const char* address, char* report, size_t capacity) {
  if (RunsRemotely()) return ZRTableChecksRemote::Instance().DnsBlockCheck(address, report, capacity);
  if (!address || !*address) return false;
  uint32_t value = ZRInetAddr(address);
  // A name stands for its address (private ones are refused in the
  // numeric form, before any list is asked).
  if (value == INADDR_NONE) value = ZRGetTableResolver().IPNumber(address);
  if (value == 0) return false;
  return CheckAddress(context, value, report, capacity);
}

namespace {

struct KeptAnswer {
  bool pending = true;
  bool listed = false;
  std::string report;
  int64_t until = 0;  // MonotonicMs
  std::vector<std::function<void()>> done;  // AskAddress callers to tell
};

struct KeptAnswers {
  std::mutex lock;
  std::condition_variable answered;
  std::map<uint32_t, KeptAnswer> byAddress;
  std::deque<uint32_t> asking;  // AskAddress checks waiting for a thread
  int threads = 0;
};

KeptAnswers& Kept() {
  static KeptAnswers* kept = new KeptAnswers;  // never freed: checking threads may outlive the program's end
  return *kept;
}

// The address's number, 0 for none; private addresses are never asked about.
uint32_t Checkable(const char* address) {
  if (!address || !*address) return 0;
  uint32_t value = ZRInetAddr(address);
  if (value == INADDR_NONE) value = ZRGetTableResolver().IPNumber(address);
  if (value == 0 || ZRCheckPrivateNetworkU(ntohl(value))) return 0;
  return value;
}

// Runs the check and keeps its answer; the callers AskAddress noted are
// told afterwards.
void CheckAndKeep(ZRDnsBL& table, ZRGenericHandlerContext* context, uint32_t address) {
  char report[128] = {};
  // The listing's lifetime comes with the answer that listed the address:
  // a listed client waits for one question, never a second.
  int64_t lifetime = 0;
  bool listed = table.CheckAddress(context, address, report, sizeof report, &lifetime);
  int64_t keep = ZRDnsBL::kOtherKeepSeconds;
  if (listed && lifetime > 0) keep = std::clamp(lifetime, ZRDnsBL::kLeastKeepSeconds, ZRDnsBL::kMostKeepSeconds);
  std::vector<std::function<void()>> done;
  KeptAnswers& k = Kept();
  {
    std::lock_guard<std::mutex> guard(k.lock);
    KeptAnswer& a = k.byAddress[address];
    a.pending = false;
    a.listed = listed;
    a.report = report;
    a.until = zr::sys::MonotonicMs() + keep * 1000;
    done.swap(a.done);
    // Answers no longer asked for go: the map never grows without end.
    if (k.byAddress.size() > 65536) {
      int64_t now = zr::sys::MonotonicMs();
      for (auto it = k.byAddress.begin(); it != k.byAddress.end();)
        it = !it->second.pending && it->second.until <= now ? k.byAddress.erase(it) : std::next(it);
    }
  }
  k.answered.notify_all();
  for (const auto& tell : done) tell();
}

int CheckWaiting() {
  KeptAnswers& k = Kept();
  ZRDnsBL& table = ZRTableRegistry::Get<ZRDnsBL>();
  ZRGenericHandlerContext context;
  for (;;) {
    uint32_t address;
    {
      std::lock_guard<std::mutex> guard(k.lock);
      if (k.asking.empty()) {
        --k.threads;
        return 0;
      }
      address = k.asking.front();
      k.asking.pop_front();
    }
    CheckAndKeep(table, &context, address);
  }
}

}  // namespace

bool ZRDnsBL::CheckAddressKept(ZRGenericHandlerContext* context, const char* address, char* report,
                               size_t capacity) {
  uint32_t value = Checkable(address);
  if (value == 0) return false;
  KeptAnswers& k = Kept();
  std::unique_lock<std::mutex> guard(k.lock);
  for (;;) {
    auto found = k.byAddress.find(value);
    if (found == k.byAddress.end()) break;
    if (found->second.pending) {
      // Checked already by another: its answer serves this one too.
      k.answered.wait(guard);
      continue;
    }
    if (found->second.until <= zr::sys::MonotonicMs()) break;
    if (found->second.listed) CopyReport(found->second.report, report, capacity);
    return found->second.listed;
  }
  k.byAddress[value] = KeptAnswer{};
  guard.unlock();
  CheckAndKeep(*this, context, value);
  guard.lock();
  const KeptAnswer& a = k.byAddress[value];
  if (a.listed) CopyReport(a.report, report, capacity);
  return a.listed;
}

ZRDnsBL::Answer ZRDnsBL::AskAddress(const char* address, std::string* report, std::function<void()> done) {
  uint32_t value = Checkable(address);
  if (value == 0) return Answer::kNotListed;
  KeptAnswers& k = Kept();
  std::lock_guard<std::mutex> guard(k.lock);
  auto found = k.byAddress.find(value);
  if (found != k.byAddress.end() && !found->second.pending && found->second.until > zr::sys::MonotonicMs()) {
    if (report) *report = found->second.report;
    return found->second.listed ? Answer::kListed : Answer::kNotListed;
  }
  bool asked = found != k.byAddress.end() && found->second.pending;
  KeptAnswer& a = k.byAddress[value];
  if (!asked) a = KeptAnswer{};
  if (done) a.done.push_back(std::move(done));
  if (asked) return Answer::kPending;
  k.asking.push_back(value);
  if (k.threads < kMostChecking) {
    ++k.threads;
    if (!zr::sys::StartThread(CheckWaiting, false)) {
      --k.threads;
      if (k.threads == 0) {
        // No thread at all: asked again at the next question.
        k.asking.pop_back();
        k.byAddress.erase(value);
      }
    }
  }
  return Answer::kPending;
}

void ZRDnsBL::ForgetAnswers() {
  KeptAnswers& k = Kept();
  std::lock_guard<std::mutex> guard(k.lock);
  for (auto it = k.byAddress.begin(); it != k.byAddress.end();)
    it = it->second.pending ? std::next(it) : k.byAddress.erase(it);
}
