// The anti-spam command beside the mover (see ZRAntiSpamAside.h).
#include "ZRAntiSpamAside.h"

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "ZRSys.h"
#include "ZRThreadSys.h"

namespace zrantispam {

namespace {

struct Kept {
  bool pending = true;
  Answer answer = Answer::kPending;
  int64_t at = 0;  // MonotonicMs of the answer
  std::vector<std::function<void()>> done;
};

struct Checks {
  std::mutex lock;
  std::map<std::string, Kept> byPath;
  std::deque<std::string> asking;
  int threads = 0;
};

Checks& State() {
  static Checks* checks = new Checks;  // never freed: a checking thread may outlive the program's end
  return *checks;
}

Answer Of(ZRSpamAssassin::Verdict verdict) {
  switch (verdict) {
    case ZRSpamAssassin::Verdict::kSpam: return Answer::kSpam;
    case ZRSpamAssassin::Verdict::kClean: return Answer::kClean;
    default: return Answer::kUnchecked;
  }
}

int CheckWaiting() {
  Checks& c = State();
  for (;;) {
    std::string path;
    {
      std::lock_guard<std::mutex> guard(c.lock);
      if (c.asking.empty()) {
        --c.threads;
        return 0;
      }
      path = std::move(c.asking.front());
      c.asking.pop_front();
    }
    ZRSpamAssassin check;
    Answer answer = Of(check.Examine(path.c_str()));
    std::vector<std::function<void()>> done;
    {
      std::lock_guard<std::mutex> guard(c.lock);
      Kept& k = c.byPath[path];
      k.pending = false;
      k.answer = answer;
      k.at = zr::sys::MonotonicMs();
      done.swap(k.done);
      // Verdicts nobody took go: the map never grows without end.
      for (auto it = c.byPath.begin(); it != c.byPath.end();)
        it = !it->second.pending && k.at - it->second.at > kKeepMs ? c.byPath.erase(it) : std::next(it);
    }
    for (const auto& tell : done) tell();
  }
}

}  // namespace

Answer Ask(const std::string& path, std::function<void()> done) {
  Checks& c = State();
  std::lock_guard<std::mutex> guard(c.lock);
  auto found = c.byPath.find(path);
  if (found != c.byPath.end() && !found->second.pending) {
    Answer answer = found->second.answer;
    c.byPath.erase(found);
    return answer;
  }
  bool asked = found != c.byPath.end();
  Kept& k = c.byPath[path];
  if (done) k.done.push_back(std::move(done));
  if (asked) return Answer::kPending;
  c.asking.push_back(path);
  if (c.threads < kMostChecking) {
    ++c.threads;
    if (!zr::sys::StartThread(CheckWaiting, false)) {
      --c.threads;
      if (c.threads == 0) {
        // No thread at all: the message goes on unchecked rather than
        // waiting for a thread that never comes.
        c.asking.pop_back();
        c.byPath.erase(path);
        return Answer::kUnchecked;
      }
    }
  }
  return Answer::kPending;
}

void Forget() {
  Checks& c = State();
  std::lock_guard<std::mutex> guard(c.lock);
  for (auto it = c.byPath.begin(); it != c.byPath.end();)
    it = it->second.pending ? std::next(it) : c.byPath.erase(it);
}

}  // namespace zrantispam
