// ZRSmtpMailer: the master thread of the outbound mailer. Woken by
// "ZRSmtp - Mailer Event" (the dispatcher, the end of a retrieval pass,
// the service stop) or by its schedule ("MAILER", "Dispatcher Timer"), it
// runs one pass: Domains on every
// pass, DomainsMail<i> once i x "Mailer Short Timer" has passed since its
// last run, DomainsRetry once "Mailer Retry Timer" has. With "MultiThreaded
// Mailer" on, every domain folder of a due phase goes to one of "Thread
// Mailer Count" workers (ZRSmtpMailerThread); otherwise one worker runs
// the passes in this thread. A pass does not wait for its workers (unless
// under RTC control, whose line the pass's end brings down): the next
// pass hands out every folder no worker is still on, so a server that
// holds a worker for minutes delays only its own domain's mail. Once
// every folder has its worker, the workers left free join the folders
// with more messages waiting than workers on them, up to
// kMostPerDestination each (Postfix's default destination concurrency), so
// a slow destination gets several connections at once; each entry goes
// to one worker (a claim held from its listing to its result). The end
// of a pass sets "ZRSmtp - Mover Event". Log lines "SML: ...".
//
// "ZRSmtp - Smtp Serialize Mutex" is held only while the folders are read
// or changed: the master lists the domain folders of a due phase under it
// and hands them out without it; a worker claims the messages of its
// folder under it, talks to the servers without it, and takes it again to
// move, delete or leave each message (ZRSmtpMailerThread.h). A slow peer
// thus delays only its own messages: the dispatcher and the mover, and
// the other workers, go on.
//
// Workers end on the stop event (never killed); the master waits for them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZRSmtpOutboundRules.h"
#include "ZRSmtpPass.h"
#include "ZRThread.h"
#include "ZRThreadSys.h"

class ZRSmtpMailerThread;

class ZRSmtpMailer : public ZRThread {
 public:
  ZRSmtpMailer(int number, const char* name, ZRThreadManager* manager, bool autoDelete);
  ~ZRSmtpMailer() override;

  uint32_t OverridableExecution() override;
  void OverridableTimeOut() override {}
  void RequestStop() override;

  // Phases 0..5 ran "now", DomainsRetry never: Domains and DomainsRetry
  // are worked at the first pass, the others after their interval.
  void InitLastRetry();
  int64_t GetLastRetry(int phase) const;
  void SetLastRetry(int phase, int64_t time);
  // The phases a pass at now works, in order; their last run moves to now.
  std::vector<int> DuePhases(int64_t now);

  bool ExecutionLoop();

 private:
  void MultiThreadRoutine();
  // Lists the phase's domain folders under step (taken again when it was
  // let go; released before the folders are handed out); false when the
  // pass ends (stop, or the mutex not taken).
  bool TreatDirectory(int phase, const std::string& directory, zrsmtp::SerializedStep& step);
  static void ListDomainFolders(const std::string& directory, std::vector<std::string>* folders);
  // A worker still works the folder (handed out by an earlier pass).
  bool Working(const std::string& directory) const;
  // The workers on a folder, the messages waiting in it, and a free worker
  // sent to it (false when none is free; nothing waits for one).
  static constexpr int kMostPerDestination = 20;
  int WorkersOn(const std::string& directory) const;
  static int WaitingMessages(const std::string& directory);
  bool JoinFree(int phase, const std::string& directory);
  void AddEntry(int phase, const std::string& directory);
  void WaitEntries();
  bool Stopping() const;

  int m_iNumber = 0;
  std::string m_Name;
  std::vector<std::unique_ptr<ZRSmtpMailerThread>> m_Workers;
  std::vector<zr::sys::ThreadRef> m_WorkerRefs;
  std::array<int64_t, zroutbound::kPhaseCount> m_LastRun{};
  int64_t m_PassStart = 0;
  zrsmtp::LockFailures m_Failures;
};
