// Whether a domain is local, asked away from the dispatcher (see
// ZRDomainAnswers.h).
#include "ZRDomainAnswers.h"

#include <cctype>
#include <deque>
#include <map>
#include <mutex>

#include "ZRDataClient.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRLocalIdentity.h"
#include "ZRSys.h"
#include "ZRThreadSys.h"

namespace zrsmtp {

namespace {

struct Answer {
  bool pending = true;
  bool local = false;
  int64_t until = 0;  // MonotonicMs
};

struct Answers {
  std::mutex lock;
  std::map<std::string, Answer> byDomain;
  std::deque<std::string> asking;  // questions waiting for a thread
  int threads = 0;
  uint64_t asked = 0;
};

Answers& Kept() {
  static Answers* answers = new Answers;  // never freed: the threads may outlive the program's end
  return *answers;
}

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = char(tolower(static_cast<unsigned char>(c)));
  return out;
}

// One thread: asks the waiting questions until there is none.
int Ask() {
  Answers& a = Kept();
  for (;;) {
    std::string domain;
    {
      std::lock_guard<std::mutex> guard(a.lock);
      if (a.asking.empty()) {
        --a.threads;
        return 0;
      }
      domain = a.asking.front();
      a.asking.pop_front();
    }
    uint64_t breaks = ZRDataClient::ThreadBreaks();
    bool local = ZRLocalIdentity::IsLocalDomain(domain.c_str());
    bool whole = ZRDataClient::ThreadBreaks() == breaks;
    {
      std::lock_guard<std::mutex> guard(a.lock);
      if (whole)
        a.byDomain[domain] = Answer{false, local, zr::sys::MonotonicMs() + kDomainAnswerKeepMs};
      else
        a.byDomain.erase(domain);
    }
    // The messages that waited for it go on.
    ZRGlobalSmtp::GetInstance()->m_EventDispatcher.Set("zrsmtp::AskWhetherLocal", __LINE__);
  }
}

}  // namespace

DomainAnswer AskWhetherLocal(const std::string& given) {
  std::string domain = Lower(given);
  Answers& a = Kept();
  std::lock_guard<std::mutex> guard(a.lock);
  int64_t now = zr::sys::MonotonicMs();
  auto known = a.byDomain.find(domain);
  if (known != a.byDomain.end()) {
    if (known->second.pending) return DomainAnswer::kPending;
    if (known->second.until > now) return known->second.local ? DomainAnswer::kLocal : DomainAnswer::kForeign;
  }
  // Answers no longer asked for go: the map never grows without end.
  if (a.byDomain.size() > 4096) {
    for (auto it = a.byDomain.begin(); it != a.byDomain.end();)
      it = !it->second.pending && it->second.until <= now ? a.byDomain.erase(it) : std::next(it);
  }
  a.byDomain[domain] = Answer{};
  a.asking.push_back(domain);
  ++a.asked;
  if (a.threads < kMostAsking) {
    ++a.threads;
    if (!zr::sys::StartThread(Ask, false)) {
      --a.threads;
      // No thread: the question waits for the next one started.
      if (a.threads == 0) {
        a.byDomain.erase(domain);
        a.asking.pop_back();
      }
      WriteLogDll(__FILE__, __LINE__, "zrsmtp::AskWhetherLocal", "DSP: No Thread to Ask Whether %s Is Local",
                  domain.c_str());
    }
  }
  return DomainAnswer::kPending;
}

bool DomainQuestionsPending() {
  Answers& a = Kept();
  std::lock_guard<std::mutex> guard(a.lock);
  for (const auto& [domain, answer] : a.byDomain)
    if (answer.pending) return true;
  return false;
}

uint64_t DomainQuestionsAsked() {
  Answers& a = Kept();
  std::lock_guard<std::mutex> guard(a.lock);
  return a.asked;
}

void ForgetDomainAnswers() {
  Answers& a = Kept();
  std::lock_guard<std::mutex> guard(a.lock);
  for (auto it = a.byDomain.begin(); it != a.byDomain.end();)
    it = it->second.pending ? std::next(it) : a.byDomain.erase(it);
}

}  // namespace zrsmtp
