// Answers held until their time (see ZRWebHeldAnswers.h).
#include "ZRWebHeldAnswers.h"

#include <algorithm>
#include <chrono>
#include <fcgiapp.h>
#include <unistd.h>
#include <vector>

#include "ZRLibTrace.h"
#include "ZRNetSys.h"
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
  m_Held.emplace(untilMs, Held{std::move(request), std::move(answer), {}});
  m_Changed.notify_all();
  return true;
}

bool ZRWebHeldAnswers::HoldForServing(std::unique_ptr<FCGX_Request>& request, int64_t untilMs, Due due) {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (m_bStopping || !m_Thread.joinable() || m_Held.size() >= kMaxHeld) return false;
  m_Held.emplace(untilMs, Held{std::move(request), std::string(), std::move(due)});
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

void ZRWebHeldAnswers::WaitUntil(int64_t untilMs) {
  for (int64_t left = untilMs - zr::sys::NowMs(); left > 0; left = untilMs - zr::sys::NowMs())
    usleep(useconds_t(std::min(left, kLookEveryMs)) * 1000);
}

void ZRWebHeldAnswers::SendWhenDue(FCGX_Request* request, const std::string& answer, int64_t untilMs) {
  WaitUntil(untilMs);
  Send(request, answer);
}

void ZRWebHeldAnswers::DropLeft(std::unique_lock<std::mutex>& guard) {
  std::vector<zr::sys::SocketWait> waits;
  std::vector<std::multimap<int64_t, Held>::iterator> places;
  for (auto it = m_Held.begin(); it != m_Held.end(); ++it) {
    if (!it->second.due) continue;
    zr::sys::SocketWait wait;
    wait.socket = it->second.request->ipcFd;
    wait.wantRead = true;
    waits.push_back(wait);
    places.push_back(it);
  }
  // The web server sends nothing more on a request's connection once it
  // has sent it whole: the connection turns readable only when it closes.
  if (waits.empty() || zr::sys::WaitForSockets(waits.data(), int(waits.size()), 0) <= 0) return;
  std::vector<std::unique_ptr<FCGX_Request>> left;
  for (size_t i = 0; i < waits.size(); ++i) {
    if (!waits[i].readable || !zr::sys::PeerHungUp(waits[i].socket)) continue;
    left.push_back(std::move(places[i]->second.request));
    m_Held.erase(places[i]);
  }
  guard.unlock();
  for (auto& request : left) {
    const char* address = FCGX_GetParam("REMOTE_ADDR", request->envp);
    WriteLogDll(__FILE__, __LINE__, "ZRWebHeldAnswers", "WEB: A Login From %s Left Before Its Turn: Ended Unanswered",
                address ? address : "?");
    FCGX_Finish_r(request.get());
  }
  guard.lock();
}

void ZRWebHeldAnswers::Run() {
  std::unique_lock<std::mutex> guard(m_Lock);
  for (;;) {
    std::vector<Held> due;
    if (!m_bStopping) DropLeft(guard);
    int64_t now = zr::sys::NowMs();
    while (!m_Held.empty() && (m_bStopping || m_Held.begin()->first <= now)) {
      due.push_back(std::move(m_Held.begin()->second));
      m_Held.erase(m_Held.begin());
    }
    if (!due.empty()) {
      // Written outside the lock: a slow client holds up no Hold.
      bool stopping = m_bStopping;
      guard.unlock();
      for (Held& held : due) {
        if (!held.due)
          Send(held.request.get(), held.answer);
        else if (stopping)
          FCGX_Finish_r(held.request.get());  // nobody serves it any more
        else
          held.due(std::move(held.request));
      }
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
