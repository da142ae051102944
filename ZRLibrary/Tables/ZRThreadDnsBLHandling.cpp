// The DNS block-list lookup pool (see ZRThreadDnsBLHandling.h).
#include "ZRThreadDnsBLHandling.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "ZRDnsBL.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibOutput.h"
#include "ZRLibrarySettings.h"
#include "ZRProgramIdentity.h"
#include "ZRRtlNet.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRTableResolver.h"

namespace {

// The instance, and the sessions using it: the destructor waits for them.
std::shared_mutex& InstanceLock() {
  static std::shared_mutex* lock = new std::shared_mutex;  // never freed: sessions may check at exit
  return *lock;
}
// Read under the shared lock and changed under the exclusive one. SubmitToInstance keeps the
// shared lock for a whole check, so the pointer cannot change while a session works through it.
ZRThreadDnsBLHandling* g_instance = nullptr;

// One budget for the whole pool, not for each lookup thread.
constexpr int32_t kStopWithinMs = 1000;

bool IsPop3() { return ZRGetProgramIdentity().kind == ZRProgramKind::Pop3; }


}  // namespace

ZRThreadDnsBLHandling::ZRThreadDnsBLHandling(int32_t number, const char* name, ZRThreadManager* manager,
                                             bool autoDelete)
    : ZRThread(manager, autoDelete), m_iNumber(number), m_Name(name && *name ? name : "Ova Application") {
  // All 16 signal pairs exist from the start, whatever the thread setting says, so the destructor
  // can set each result signal without testing for null.
  for (int32_t i = 0; i < kMaxThreads; ++i) {
    m_Action[i] = std::make_shared<ZRDnsBLSignal>();
    m_Result[i] = std::make_shared<ZRDnsBLSignal>();
  }
  // Published last: a session can find the object as soon as this lock is released, and by then
  // its signals must exist.
  std::unique_lock<std::shared_mutex> guard(InstanceLock());
  g_instance = this;
}

// The order matters. The closing flag is raised first so that woken sessions see it, then the
// exclusive lock waits until each SubmitToInstance call has left, and only then are the lookup
// threads stopped and their objects dropped.
ZRThreadDnsBLHandling::~ZRThreadDnsBLHandling() {
  ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadDnsBLHandling", "TDBLH: Terminating ZRThreadDnsBLHandling Thread...");
  // Sessions waiting for an answer wake up and leave; new ones find no
  // instance.
  m_bClosing = true;
  for (auto& result : m_Result) result->Set();
  m_pFreed->Notify();
  {
    std::unique_lock<std::shared_mutex> guard(InstanceLock());
    // An object constructed later may have taken the place already; it must stay published.
    if (g_instance == this) g_instance = nullptr;
  }
  Terminate(0);
  StopLookupThreads();
  // A wait of 0 ms only tests whether the thread has ended. The release gives up ownership on
  // purpose, because the array's unique_ptr would otherwise delete an object its thread still
  // uses.
  for (auto& thread : m_Threads) {
    // One still inside a DNS query keeps its object (and its signals,
    // which it shares): it ends on its own when the query returns.
    if (thread && thread->GetThreadHandle() && zr::sys::WaitThread(thread->GetThreadRef(), 0) != zr::sys::kWaitObject0)
      (void)thread.release();
  }
}

// The lock ends with this call, so the returned pointer is not kept alive by it; SubmitToInstance
// is the way to run a check that the destructor waits for.
ZRThreadDnsBLHandling* ZRThreadDnsBLHandling::GetInstance() {
  std::shared_lock<std::shared_mutex> guard(InstanceLock());
  return g_instance;
}

// The return value says only whether a check ran; the verdict goes to *listed. The shared lock
// lets many sessions check at the same time while holding off the destructor.
bool ZRThreadDnsBLHandling::SubmitToInstance(ZRGenericHandlerContext* context, uint32_t address, char* report,
                                             size_t capacity, bool* listed) {
  std::shared_lock<std::shared_mutex> guard(InstanceLock());
  if (!g_instance) return false;
  bool answer = g_instance->SubmitRequests(context, address, report, capacity);
  if (listed) *listed = answer;
  return true;
}

int32_t ZRThreadDnsBLHandling::WantedThreads() {
  int32_t wanted = IsPop3() ? ZRGlobalPop3::GetInstance()->m_Pop3DnsBlThreadCount
                            : ZRGlobalSmtp::GetInstance()->m_SmtpDnsBlThreadCount;
  // A setting of 0 or -5 gives 1 thread, 8 gives 8, and 40 gives 16, the size of the arrays.
  return wanted < 1 ? 1 : (wanted > kMaxThreads ? kMaxThreads : wanted);
}

bool ZRThreadDnsBLHandling::StopWanted() const {
  return m_bStop.load() || IsStopRequested() || ZRLibrarySettings::StopThreadsSet();
}

void ZRThreadDnsBLHandling::RequestStop() {
  // The flag goes up before the signal, so a body woken by the signal finds the stop already
  // wanted.
  m_bStop = true;
  m_Handling.Set();
}

// Fills the slots in order from 0 and then only waits for a stop. Sessions can submit during the
// start-up, since each thread becomes usable as soon as the count covers it.
uint32_t ZRThreadDnsBLHandling::OverridableExecution() {
  ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadDnsBLHandling", "TDBLH: DnsBL Handling Server Started");
  int32_t count = WantedThreads();
  for (int32_t i = 0; i < count && !StopWanted(); ++i) {
    auto thread = std::make_unique<ZRThreadDnsBL>(i, m_Name.c_str(), nullptr, false);
    // The signals are handed over before CreateRunning, because the thread may need them from its
    // first moment.
    thread->SetActionEvent(m_Action[i]);
    thread->SetResultEvent(m_Result[i]);
    thread->SetFreedEvent(m_pFreed);
    // A failed start leaves a smaller pool instead of ending it: if slot 3 fails, slots 0 to 2
    // serve and the count stays 3, with no gap below it.
    if (!thread->CreateRunning()) break;
    m_Threads[i] = std::move(thread);
    // Published after the pointer: sessions read only threads below the count.
    m_iThreadCount.store(i + 1, std::memory_order_release);
    // A request may already be waiting in TakeThread; the new thread is as good to it as a freed
    // one.
    m_pFreed->Notify();
  }
  auto stop = [](const void* self) { return static_cast<const ZRThreadDnsBLHandling*>(self)->StopWanted(); };
  while (!StopWanted()) {
    // A wait that runs out after a minute just goes round again; only a wanted stop or a false
    // from ExecutionLoop leaves the loop.
    if (m_Handling.Wait(60000, stop, this) && !StopWanted() && !ExecutionLoop()) break;
  }
  StopLookupThreads();
  return 0;
}

// Every thread is asked before the first is waited for, so they wind down side by side. The waits
// share one deadline: if the first takes 700 ms, 300 ms are left for the others, and once it has
// passed the remaining waits get 0.
void ZRThreadDnsBLHandling::StopLookupThreads() {
  int32_t count = GetThreadCount();
  for (int32_t i = 0; i < count; ++i)
    if (m_Threads[i]) m_Threads[i]->RequestStop();
  int64_t deadline = zr::sys::MonotonicMs() + kStopWithinMs;
  for (int32_t i = 0; i < count; ++i) {
    if (!m_Threads[i]) continue;
    int64_t left = deadline - zr::sys::MonotonicMs();
    m_Threads[i]->Wait(int32_t(left > 0 ? left : 0));
  }
}

int32_t ZRThreadDnsBLHandling::TakeFreeThread(const char* query, const char* server) {
  if (m_bClosing.load()) return -1;
  int32_t count = GetThreadCount();
  // SetInput both tests and takes the thread: 0 means it accepted the query. Slots below the count
  // hold a thread, so no null test is needed.
  for (int32_t i = 0; i < count; ++i)
    if (m_Threads[i]->SetInput(query, server) == 0) return i;
  return -1;
}

// A notification reserves nothing. Another session may take the freed thread first, so each
// wake-up tries the whole pool again until the deadline passes or the pool closes.
int32_t ZRThreadDnsBLHandling::TakeThread(const char* query, const char* server, int64_t deadlineMs) {
  for (;;) {
    if (m_bClosing.load()) return -1;
    int32_t chosen = TakeFreeThread(query, server);
    if (chosen >= 0) return chosen;
    // Every thread busy, or none started yet: wait for one.
    if (!m_pFreed->WaitUntil(deadlineMs)) return -1;
  }
}

namespace {

// One query asked beside the pool; shared by the asker and the thread
// that resolves it, which may outlive the asker's wait.
struct ExtraLookup {
  std::mutex lock;
  std::condition_variable done;
  // Tested instead of the text, so that an empty answer still counts as an answer.
  bool finished = false;
  std::string answer;
};

std::atomic<int32_t> g_extraLookups{0};

}  // namespace

bool ZRThreadDnsBLHandling::AskOnOwnThread(const char* query, char* answer, size_t capacity, int64_t deadlineMs,
                                           bool* started) {
  *started = false;
  // fetch_add returns the count before this request: the 256th sees 255 and goes on, the 257th
  // sees 256 and gives its place back.
  if (g_extraLookups.fetch_add(1) >= kMaxExtraLookups) {
    g_extraLookups.fetch_sub(1);
    return false;
  }
  auto lookup = std::make_shared<ExtraLookup>();
  // A copy, since the thread may still be resolving after the caller's buffer is gone.
  std::string name = query ? query : "";
  try {
    std::thread([lookup, name] {
      std::string text = ZRDnsBL::AnswerText(ZRGetTableResolver().IPNumber(name.c_str()));
      {
        // Setting the flag under the lock keeps the notification from falling between the asker's
        // test and its sleep.
        std::lock_guard<std::mutex> guard(lookup->lock);
        lookup->answer = std::move(text);
        lookup->finished = true;
      }
      lookup->done.notify_all();
      // The place is freed when the query ends, not when the asker gives up, so the limit counts
      // threads really running.
      g_extraLookups.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    // The thread could not be started, so nobody else will give the place back. With *started
    // still false the caller turns to the pool.
    g_extraLookups.fetch_sub(1);
    return false;
  }
  *started = true;
  std::unique_lock<std::mutex> guard(lookup->lock);
  int64_t left = deadlineMs - zr::sys::MonotonicMs();
  // The flag is tested before any sleep, so an answer already there is taken even with 0 ms left.
  if (!lookup->done.wait_for(guard, std::chrono::milliseconds(left > 0 ? left : 0), [&] { return lookup->finished; }))
    return false;
  if (answer && capacity) {
    size_t n = std::min(lookup->answer.size(), capacity - 1);
    std::memcpy(answer, lookup->answer.data(), n);
    answer[n] = '\0';
  }
  return true;
}

bool ZRThreadDnsBLHandling::SubmitRequest(const char* query, const char* server, char* answer, size_t capacity,
                                          int32_t timeoutSeconds) {
  if (answer && capacity) answer[0] = '\0';
  // At most a day: a cell's number never overflows the wait.
  int64_t waitMs = timeoutSeconds > 0 ? int64_t(std::min(timeoutSeconds, 86400)) * 1000 : 0;
  // One deadline covers finding a thread and waiting for its answer: with a time-out of 5 s, 3 s
  // spent waiting for a thread leave 2 s for the reply.
  int64_t deadline = zr::sys::MonotonicMs() + waitMs;
  int32_t chosen = TakeFreeThread(query, server);
  if (chosen < 0 && !m_bClosing.load()) {
    bool started = false;
    bool answered = AskOnOwnThread(query, answer, capacity, deadline, &started);
    if (answered) return true;
    // The query was asked and its time is used up, so it is not handed to the pool as well.
    if (started) {
      ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadDnsBLHandling", "TDBLH: DnsBL Server '%s' Time Out",
                    query ? query : "");
      return false;
    }
    chosen = TakeThread(query, server, deadline);
  }
  if (chosen < 0) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadDnsBLHandling", "TDBLH: No DnsBL Thread Free for '%s' in Time",
                  query ? query : "");
    return false;
  }
  ZRThreadDnsBL& thread = *m_Threads[chosen];
  int64_t left = deadline - zr::sys::MonotonicMs();
  // The destructor sets this signal too, so waking up does not prove there is an answer; the
  // closing flag is tested before the output is read.
  if (m_Result[chosen]->Wait(int32_t(left > 0 ? left : 0)) && !m_bClosing.load() && thread.GetOutput(answer, capacity))
    return true;
  ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadDnsBLHandling", "TDBLH: DnsBL Server '%s' Time Out", query ? query : "");
  thread.SetTimeOut(true);
  return false;
}

bool ZRThreadDnsBLHandling::SubmitRequests(ZRGenericHandlerContext* context, uint32_t address, char* report,
                                           size_t capacity) {
  // Private addresses are reported as not listed without any query. Only this test gets the
  // converted address; the calls below take it as passed in.
  if (ZRCheckPrivateNetworkU(ZRNtoHL(address))) return false;
  std::string reversed = ZRDnsBL::Reversed(address);
  ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadDnsBLHandling", "TDBLH: Checking IP Reversed Address DnsBL '%s'",
                reversed.c_str());
  ZRDnsBL& table = ZRTableRegistry::Get<ZRDnsBL>();
  // Rows are asked one after another, so their waits add up: three silent lists of 5 s each can
  // hold the session for about 15 s.
  for (const ZRDnsBL::Listing& listing : table.Listings()) {
    int64_t start = zr::sys::MonotonicMs();
    std::string name = ZRDnsBL::QueryName(address, listing.server);
    char answer[64] = {};
    // A row whose reversed flag is clear sends no query. It counts as answered with an empty text,
    // so the rule for unanswered queries is not applied to it.
    bool answered = !listing.reversed ||
                    SubmitRequest(name.c_str(), listing.server.c_str(), answer, sizeof(answer), listing.timeout);
    table.CheckSlowServer(context, listing, zr::sys::MonotonicMs() - start, "TDBLH");
    bool listed = answered ? ZRDnsBL::IsListedAnswer(listing.responses, answer) : ZRDnsBL::UnansweredIsListed(name);
    if (listed) {
      ZRLibWriteLog(__FILE__, __LINE__, "ZRThreadDnsBLHandling", "TDBLH: DnsBL for (%s) is (%s) - SPAM detected",
                    name.c_str(), answer);
      if (report && capacity) {
        size_t n = std::min(listing.server.size(), capacity - 1);
        std::memcpy(report, listing.server.data(), n);
        report[n] = '\0';
      }
      return true;
    }
  }
  return false;
}
