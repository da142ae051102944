// The wait after failed logins (see ZRLoginDelay.h).
#include "ZRLoginDelay.h"

#include <algorithm>
#include <cinttypes>

#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRSys.h"
#include "ZRThread.h"

ZRLoginDelay& ZRLoginDelay::Instance() {
  // Never freed: sessions may still fail a login while the process exits.
  static ZRLoginDelay* instance = new ZRLoginDelay();
  return *instance;
}

int64_t ZRLoginDelay::WaitAfter(int failures, int64_t firstMs) {
  if (failures < 1 || firstMs <= 0) return 0;
  // Doubling stops well before the shift could overflow.
  int doublings = std::min(failures - 1, 16);
  int64_t longest = firstMs * (kLongestWaitMs / kFirstWaitMs);
  return std::min(std::min<int64_t>(firstMs, kLongestWaitMs) << doublings, longest);
}

int64_t ZRLoginDelay::Failed(const std::string& address) {
  return Failed(address, ZRGlobalSmtp::GetInstance()->m_SleepOnFailedLogin);
}

int64_t ZRLoginDelay::Failed(const std::string& address, int64_t firstWaitMs) {
  int failures = 0;
  int64_t until = Count(address, firstWaitMs, &failures);
  // Said before the wait begins, so a reader of the log sees guessing as
  // it happens, and that the answer is held.
  WriteLogDll(__FILE__, __LINE__, "ZRLoginDelay", "LGD: Login Failure %d In A Row From %s: Answer Held %" PRId64 " ms",
              failures, address.c_str(), WaitAfter(failures, firstWaitMs));
  return until;
}

int64_t ZRLoginDelay::Count(const std::string& address, int64_t firstWaitMs, int* failures) {
  int64_t now = zr::sys::NowMs();
  std::lock_guard<std::mutex> guard(m_Lock);
  auto found = m_Runs.find(address);
  if (found == m_Runs.end()) {
    if (m_Runs.size() >= kMaxAddresses) {
      m_Runs.erase(m_ByAge.front());
      m_ByAge.pop_front();
    }
    found = m_Runs.emplace(address, Run{}).first;
    found->second.age = m_ByAge.insert(m_ByAge.end(), address);
  } else {
    m_ByAge.splice(m_ByAge.end(), m_ByAge, found->second.age);
  }
  Run& run = found->second;
  if (now - run.lastMs > kForgetAfterMs) run.failures = 0;
  if (run.failures < 1000) ++run.failures;
  run.lastMs = now;
  *failures = run.failures;
  return now + WaitAfter(run.failures, firstWaitMs);
}

void ZRLoginDelay::Succeeded(const std::string& address) {
  std::lock_guard<std::mutex> guard(m_Lock);
  auto found = m_Runs.find(address);
  if (found == m_Runs.end()) return;
  m_ByAge.erase(found->second.age);
  m_Runs.erase(found);
}

int ZRLoginDelay::Failures(const std::string& address) {
  int64_t now = zr::sys::NowMs();
  std::lock_guard<std::mutex> guard(m_Lock);
  auto found = m_Runs.find(address);
  if (found == m_Runs.end() || now - found->second.lastMs > kForgetAfterMs) return 0;
  return found->second.failures;
}

bool ZRLoginDelay::WaitUntil(int64_t deadlineMs) {
  for (;;) {
    int64_t left = deadlineMs - zr::sys::NowMs();
    if (left <= 0) return true;
    if (ZRThread::StopSleep(int32_t(std::min<int64_t>(left, kLookEveryMs)))) return false;
  }
}

void ZRLoginDelay::Clear() {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Runs.clear();
  m_ByAge.clear();
}
