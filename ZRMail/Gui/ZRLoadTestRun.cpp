// One load test from Start to the summary (see ZRLoadTestRun.h).
#include "ZRLoadTestRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ZRTestImap4Thread.h"
#include "ZRTestPop3Thread.h"
#include "ZRTestSmtpThread.h"
#include "ZRThreadManager.h"

std::string ZRLoadTestSummary::Text() const {
  char text[1024];
  snprintf(text, sizeof text, "Minimum: %ld ms\r\nMaximum: %ld ms\r\nAverage: %ld ms\r\nFailure: %d\r\nSuccess: %d\r\n",
           minimum, maximum, average, failure, success);
  return text;
}

int ZRLoadTestRun::ClampCount(const std::string& text) {
  // atoi's reading: leading blanks, a sign, the digits; anything else is 0.
  long value = strtol(text.c_str(), nullptr, 10);
  return int(std::clamp<long>(value, 1, kMaxThreads));
}

int ZRLoadTestRun::StepsPerClient(ZRLoadTestKind kind, bool tls, bool simulate) {
  int steps = kind == ZRLoadTestKind::Pop3    ? ZRTestPop3Thread::kStepsPerClient
              : kind == ZRLoadTestKind::Imap4 ? ZRTestImap4Thread::kStepsPerClient
                                              : ZRTestSmtpThread::kStepsPerClient;
  if (tls) ++steps;
  if (simulate && kind == ZRLoadTestKind::Smtp) steps -= 4;
  return steps;
}

std::unique_ptr<ZRTestThreadBase> ZRLoadTestRun::MakeThread(ZRLoadTestKind kind, ZRThreadManager* manager) {
  switch (kind) {
    case ZRLoadTestKind::Pop3:
      return std::make_unique<ZRTestPop3Thread>(manager);
    case ZRLoadTestKind::Imap4:
      return std::make_unique<ZRTestImap4Thread>(manager);
    case ZRLoadTestKind::Smtp:
      return std::make_unique<ZRTestSmtpThread>(manager);
  }
  return nullptr;
}

std::unique_ptr<ZRThreadManager> ZRLoadTestRun::MakeManager() {
  auto manager = std::make_unique<ZRThreadManager>(-1, "ZRMailGui", nullptr, false, kMaxThreads);
  manager->CreateRunning();
  return manager;
}

ZRLoadTestRun::ZRLoadTestRun(ZRLoadTestSettings settings, ZRLoadTestFactory factory, ZRThreadManager* manager)
    : m_Settings(std::move(settings)), m_Factory(factory ? std::move(factory) : MakeThread), m_pManager(manager) {
  m_Settings.threads = std::clamp(m_Settings.threads, 1, kMaxThreads);
  m_Settings.clients = std::clamp(m_Settings.clients, 1, kMaxThreads);
  if (m_Settings.startSpacingMs < 0) m_Settings.startSpacingMs = m_Settings.kind == ZRLoadTestKind::Imap4 ? 0 : 10;
}

ZRLoadTestRun::~ZRLoadTestRun() { StopAndWait(); }

int ZRLoadTestRun::ProgressRange() const {
  return m_Settings.threads * m_Settings.clients *
         StepsPerClient(m_Settings.kind, m_Settings.tls, m_Settings.simulate);
}

void ZRLoadTestRun::Start() {
  if (m_bStarted) return;
  m_bStarted = true;
  if (!m_pManager) {
    m_pOwnManager = MakeManager();
    m_pManager = m_pOwnManager.get();
  }
  for (int index = 0; index < m_Settings.threads; ++index) {
    std::unique_ptr<ZRTestThreadBase> thread = m_Factory(m_Settings.kind, m_pManager);
    if (!thread) continue;
    thread->SetServer(m_Settings.host.c_str(), m_Settings.delay, m_Settings.retryDelay);
    if (m_Settings.kind == ZRLoadTestKind::Smtp) {
      thread->SetDestination(m_Settings.destination.c_str());
      thread->SetSimulate(m_Settings.simulate);
    } else {
      thread->SetUserName(m_Settings.userName.c_str());
      thread->SetPassword(m_Settings.password.c_str());
    }
    thread->SetClientCount(m_Settings.clients);
    if (m_Settings.port >= 0) thread->SetPort(m_Settings.port);
    thread->SetSSL(m_Settings.ssl);
    thread->SetTLS(m_Settings.tls);
    m_Threads.push_back(std::move(thread));
  }
  m_Starter = std::thread([this] { StartThreads(); });
}

void ZRLoadTestRun::StartThreads() {
  for (auto& thread : m_Threads) {
    if (m_bStop) break;
    thread->Start(*m_pManager);
    ++m_iStarted;
    if (m_Settings.startSpacingMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_Settings.startSpacingMs));
  }
}

ZRLoadTestRun::Poll ZRLoadTestRun::PollOnce() {
  Poll poll;
  int started = m_iStarted.load();
  poll.running = started < int(m_Threads.size()) && !m_bStop;
  for (int index = 0; index < started; ++index) {
    ZRTestThreadBase& thread = *m_Threads[size_t(index)];
    if (thread.IsRunning()) poll.running = true;
    char error[kErrorBuffer];
    thread.GetLastError(error, kErrorBuffer - 1);
    if (*error) poll.errors.emplace_back(error);
    poll.progress += thread.GetProgress();
  }
  return poll;
}

ZRLoadTestSummary ZRLoadTestRun::Evaluate() {
  StopAndWait();
  ZRLoadTestSummary summary;
  long counted = 0;
  long long total = 0;
  for (auto& thread : m_Threads) {
    if (thread->GetFailureCount() != 0) {
      ++summary.failure;
      continue;
    }
    summary.success += thread->GetSuccessCount();
    long elapsed = thread->GetElapsed();
    summary.maximum = std::max(summary.maximum, elapsed);
    if (summary.minimum == -1 || elapsed < summary.minimum) summary.minimum = elapsed;
    // The mean of the sum: a mean carried from thread to thread in whole
    // milliseconds loses a fraction at every step and drifts far below.
    total += elapsed;
    ++counted;
    summary.average = long(total / counted);
  }
  m_Threads.clear();
  if (m_pOwnManager) m_pManager = nullptr;
  m_pOwnManager.reset();
  return summary;
}

void ZRLoadTestRun::StopAndWait() {
  if (m_Starter.joinable()) {
    // A run given up before its end starts nothing more.
    bool running = false;
    for (int index = 0; index < m_iStarted.load(); ++index) running |= m_Threads[size_t(index)]->IsRunning();
    if (running || m_iStarted.load() < int(m_Threads.size())) m_bStop = true;
    m_Starter.join();
  }
  for (auto& thread : m_Threads) {
    if (thread->IsRunning()) thread->Terminate(0);
    while (thread->IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    thread->Wait(-1);
  }
}
