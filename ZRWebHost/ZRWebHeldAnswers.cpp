// Answers held until their time (see ZRWebHeldAnswers.h).
#include "ZRWebHeldAnswers.h"

#include <algorithm>
#include <chrono>
#include <fcgiapp.h>
#include <unistd.h>
#include <vector>

#include "ZRSys.h"

ZRWebHeldAnswers::~ZRWebHeldAnswers() { Stop(); }

void ZRWebHeldAnswers::Start() {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (m_Thread.joinable()) return;
  m_bStopping = false;
  m_Thread = std::thread([this] { Run(); });
}

bool ZRWebHeldAnswers::Hold(std::unique_ptr<FCGX_Request>& request, std::string answer, int64_t untilMs) {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (m_bStopping || !m_Thread.joinable() || m_Held.size() >= kMaxHeld) return false;
  m_Held.emplace(untilMs, Held{std::move(request), std::move(answer)});
  m_Changed.notify_all();
  return true;
}

size_t ZRWebHeldAnswers::HeldCount() {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Held.size();
}

void ZRWebHeldAnswers::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_bStopping = true;
    m_Changed.notify_all();
  }
  if (m_Thread.joinable()) m_Thread.join();
}

void ZRWebHeldAnswers::Send(FCGX_Request* request, const std::string& answer) {
  if (!answer.empty()) FCGX_PutStr(answer.data(), int(answer.size()), request->out);
  FCGX_Finish_r(request);
}

void ZRWebHeldAnswers::SendWhenDue(FCGX_Request* request, const std::string& answer, int64_t untilMs) {
  for (int64_t left = untilMs - zr::sys::NowMs(); left > 0; left = untilMs - zr::sys::NowMs())
    usleep(useconds_t(std::min(left, kLookEveryMs)) * 1000);
  Send(request, answer);
}

void ZRWebHeldAnswers::Run() {
  std::unique_lock<std::mutex> guard(m_Lock);
  for (;;) {
    std::vector<Held> due;
    int64_t now = zr::sys::NowMs();
    while (!m_Held.empty() && (m_bStopping || m_Held.begin()->first <= now)) {
      due.push_back(std::move(m_Held.begin()->second));
      m_Held.erase(m_Held.begin());
    }
    if (!due.empty()) {
      // Written outside the lock: a slow client holds up no Hold.
      guard.unlock();
      for (Held& held : due) Send(held.request.get(), held.answer);
      due.clear();
      guard.lock();
      continue;
    }
    if (m_bStopping) return;
    if (m_Held.empty()) {
      m_Changed.wait(guard);
      continue;
    }
    int64_t left = std::min(m_Held.begin()->first - now, kLookEveryMs);
    m_Changed.wait_for(guard, std::chrono::milliseconds(left));
  }
}
