// ZRLoadTestRun: one load test of the desktop programs, from the press of
// Start to the timing summary: the configuration tool's test dialogs and
// the console's test views drive it the same way.
//
//   ZRLoadTestRun run(settings);      // counts already clamped (ClampCount)
//   run.Start();                      // threads created, started in order
//   every 100 ms: Poll() -> errors, progress sum, whether any still runs
//   when none runs: Evaluate() -> summary; the thread objects are deleted
//
// Threads are started in index order by a starter of their own, spaced
// startSpacingMs apart (10 ms for POP3 and SMTP, none for IMAP4), so the
// caller's thread never waits: a thread not yet started counts as running.
// Evaluate: a thread that met any failure adds 1 to the failure total and
// nothing else; every other thread adds its clients to the success total
// and its elapsed time to the minimum (starting at -1), the maximum
// (starting at 0) and the mean (whole milliseconds, from the sum).
//
// The factory makes the threads (the production one makes the protocol's
// ZRTest*Thread); tests put stand-ins in. The run owns its threads and,
// unless it is given one that serves several runs in a row (the console's
// repeated runs), its thread manager; destroying a run whose threads still
// run asks them to stop and waits for them. Driven from one thread (the GUI
// thread); the threads report through their own locks.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZRTestThreadBase.h"

class ZRThreadManager;

enum class ZRLoadTestKind { Pop3, Imap4, Smtp };

struct ZRLoadTestSettings {
  ZRLoadTestKind kind = ZRLoadTestKind::Pop3;
  std::string host;
  std::string userName;
  std::string password;
  std::string destination;
  int threads = 1;
  int clients = 1;
  int port = -1;  // below 0: the protocol's port (0 is a port no connect reaches)
  bool ssl = false;
  bool tls = false;
  bool simulate = false;
  int delay = 20;
  int retryDelay = 10;
  int startSpacingMs = -1;  // -1: the protocol's spacing
};

struct ZRLoadTestSummary {
  long minimum = -1;
  long maximum = 0;
  long average = 0;
  int failure = 0;
  int success = 0;
  // "Minimum: %ld ms\r\n" ... "Success: %d\r\n".
  std::string Text() const;
};

using ZRLoadTestFactory = std::function<std::unique_ptr<ZRTestThreadBase>(ZRLoadTestKind, ZRThreadManager*)>;

class ZRLoadTestRun {
 public:
  static constexpr int kMaxThreads = ZRTestThreadBase::kMaxClients;
  static constexpr int kErrorBuffer = 128;

  // A count field: its decimal value within 1 to 4096 (not a number: 1).
  static int ClampCount(const std::string& text);
  static int StepsPerClient(ZRLoadTestKind kind, bool tls, bool simulate);
  // The threads the production factory makes.
  static std::unique_ptr<ZRTestThreadBase> MakeThread(ZRLoadTestKind kind, ZRThreadManager* manager);

  // manager: null, or one that outlives the run.
  explicit ZRLoadTestRun(ZRLoadTestSettings settings, ZRLoadTestFactory factory = {},
                         ZRThreadManager* manager = nullptr);
  // The manager a run makes for itself.
  static std::unique_ptr<ZRThreadManager> MakeManager();
  ~ZRLoadTestRun();
  ZRLoadTestRun(const ZRLoadTestRun&) = delete;
  ZRLoadTestRun& operator=(const ZRLoadTestRun&) = delete;

  void Start();
  // threads x clients x steps per client.
  int ProgressRange() const;
  // The threads the factory made (before Evaluate deletes them).
  int ThreadCount() const { return int(m_Threads.size()); }

  struct Poll {
    bool running = false;
    int progress = 0;
    std::vector<std::string> errors;  // in thread order
  };
  Poll PollOnce();
  // After a poll found nothing running: the summary; deletes the threads.
  ZRLoadTestSummary Evaluate();

 private:
  void StartThreads();
  void StopAndWait();

  ZRLoadTestSettings m_Settings;
  ZRLoadTestFactory m_Factory;
  std::unique_ptr<ZRThreadManager> m_pOwnManager;
  ZRThreadManager* m_pManager = nullptr;
  std::vector<std::unique_ptr<ZRTestThreadBase>> m_Threads;
  bool m_bStarted = false;
  std::thread m_Starter;
  std::atomic<int> m_iStarted{0};
  std::atomic<bool> m_bStop{false};
};
