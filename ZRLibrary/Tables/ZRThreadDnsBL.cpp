// One lookup thread of the DNS block lists (see ZRThreadDnsBL.h).
#include "ZRThreadDnsBL.h"

#include <chrono>

#include "ZRDnsBL.h"
#include "ZRLibOutput.h"
#include "ZRLibrarySettings.h"
#include "ZRTableResolver.h"
#include "ZRSys.h"

namespace {
// How often a wait looks at the stop flags.
constexpr int32_t kStopPollMs = 100;
}  // namespace

// The flag stays set until a Wait consumes it, so a Set that comes before the Wait is not lost,
// and two Sets before one Wait count as one. Every waiter wakes, but the first to retake the lock
// clears the flag and the others wait on.
void ZRDnsBLSignal::Set() {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_bSet = true;
  m_Changed.notify_all();
}

void ZRDnsBLSignal::Reset() {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_bSet = false;
}

// The flag is tested before the stop and the deadline, so a signal already set is consumed even
// with milliseconds at 0 or below.
bool ZRDnsBLSignal::Wait(int32_t milliseconds, bool (*stopWanted)(const void*), const void* arg) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
  std::unique_lock<std::mutex> guard(m_Lock);
  while (!m_bSet) {
    if (stopWanted && stopWanted(arg)) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // With a stop test the sleep is sliced: 250 ms left become sleeps of 100, 100 and about 50. A
    // Set still ends a slice early.
    auto step = stopWanted ? std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(kStopPollMs))
                           : end - now;
    m_Changed.wait_for(guard, step);
  }
  m_bSet = false;
  return true;
}

void ZRDnsBLFreed::Notify() {
  std::lock_guard<std::mutex> guard(m_Lock);
  ++m_iGeneration;
  m_Changed.notify_all();
}

bool ZRDnsBLFreed::WaitUntil(int64_t deadlineMs) {
  std::unique_lock<std::mutex> guard(m_Lock);
  // No waiter consumes the counter, so one Notify releases them all. A wake-up with the count
  // unchanged is spurious and waits again for the time left.
  uint64_t seen = m_iGeneration;
  for (;;) {
    int64_t left = deadlineMs - zr::sys::MonotonicMs();
    if (left <= 0) return false;
    m_Changed.wait_for(guard, std::chrono::milliseconds(left));
    if (m_iGeneration != seen) return true;
  }
}

ZRThreadDnsBL::ZRThreadDnsBL(int32_t number, const char*, ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete), m_iNumber(number) {}

// Terminate is called here because the lock, texts and signals the thread uses are destroyed
// before the base destructor runs.
ZRThreadDnsBL::~ZRThreadDnsBL() {
  ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadDnsBL", "TDBL: Terminating DnsBL #%02d Thread...", int(m_iNumber));
  Terminate(0);
}

int32_t ZRThreadDnsBL::SetInput(const char* query, const char* server) {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (m_bBusy) {
    if (server && m_Server == server) {
      ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadDnsBL::SetInput", "TDBL: DnsBL Thread #%02d Server Buzy '%s' ",
                    int(m_iNumber), server);
      return 2;
    }
    return 1;
  }
  m_bBusy = true;
  m_bFinished = false;
  m_bTimedOut = false;
  m_Query.assign(query ? query : "", 0, kQuerySize - 1);
  m_Server.assign(server ? server : "", 0, kServerSize - 1);
  m_Answer.clear();
  // A result left over from an earlier request must go before the lookup starts, or the new
  // submitter's wait would end at once.
  if (m_pResult) m_pResult->Reset();
  if (m_pAction) m_pAction->Set();
  return 0;
}

// Copies and frees in one step under the lock. Ten characters into a capacity of 8 arrive as 7 and
// the terminator, and the rest is gone; a null answer just discards the text.
bool ZRThreadDnsBL::GetOutput(char* answer, size_t capacity) {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (!m_bBusy || !m_bFinished) return false;
  if (answer && capacity) {
    size_t n = std::min(m_Answer.size(), capacity - 1);
    m_Answer.copy(answer, n);
    answer[n] = '\0';
  }
  m_Query.clear();
  m_Answer.clear();
  m_Server.clear();
  m_bBusy = m_bFinished = m_bTimedOut = false;
  if (m_pFreed) m_pFreed->Notify();
  return true;
}

// Whichever comes second, the time-out or the end of the lookup, frees the thread: here when the
// lookup has ended, otherwise in ExecutionLoop. m_bFinished stays true here until the next
// SetInput, so GetOutput tests m_bBusy too.
void ZRThreadDnsBL::SetTimeOut(bool timedOut) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_bTimedOut = timedOut;
  if (m_bFinished && timedOut) {
    m_bBusy = false;
    if (m_pFreed) m_pFreed->Notify();
  }
}

bool ZRThreadDnsBL::GetBuzy() {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_bBusy;
}

bool ZRThreadDnsBL::GetFinished() {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_bFinished;
}

bool ZRThreadDnsBL::ExecutionLoop() {
  std::string query;
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    // The query is taken out under the lock but resolved without it, so callers of GetBuzy or
    // SetTimeOut don't wait for DNS.
    query.swap(m_Query);
  }
  std::string answer;
  if (!query.empty()) answer = ZRDnsBL::AnswerText(ZRGetTableResolver().IPNumber(query.c_str()));
  std::lock_guard<std::mutex> guard(m_Lock);
  if (query.empty()) return true;  // a stale wake-up
  m_Answer.assign(answer, 0, kAnswerSize - 1);
  m_bFinished = true;
  if (m_bTimedOut) {
    // Nobody waits any more: the answer is dropped, the thread is free.
    m_bBusy = false;
    m_bTimedOut = false;
    if (m_pFreed) m_pFreed->Notify();
  } else if (m_pResult) {
    // Under the lock, so it can only wake the submitter of this request.
    m_pResult->Set();
  }
  return true;
}

bool ZRThreadDnsBL::StopWanted() const {
  return m_bStop.load() || IsStopRequested() || ZRLibrarySettings::StopThreadsSet();
}

void ZRThreadDnsBL::RequestStop() {
  // The flag goes up before the signal, so the woken loop finds the stop already wanted.
  m_bStop = true;
  if (m_pAction) m_pAction->Set();
}

uint32_t ZRThreadDnsBL::OverridableExecution() {
  if (!m_pAction) return 0;
  auto stop = [](const void* self) { return static_cast<const ZRThreadDnsBL*>(self)->StopWanted(); };
  while (!StopWanted()) {
    // StopWanted is asked again after the wait because RequestStop uses the same signal as a new
    // query. A wait that runs out after 60000 ms only starts another round.
    if (m_pAction->Wait(60000, stop, this) && !StopWanted() && !ExecutionLoop()) break;
  }
  return 0;
}
