// The outbound mailer's master thread (see ZRSmtpMailer.h).
#include "ZRSmtpMailer.h"

#include <climits>

#include "ZRDirList.h"
#include "ZRGlobalSmtp.h"
#include "ZRKernelObjects.h"
#include "ZRLibTrace.h"
#include "ZRScheduler.h"
#include "ZRSmtpLinks.h"
#include "ZRSmtpMailerThread.h"
#include "ZRSmtpRtc.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"

#define SML_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRSmtpMailer", __VA_ARGS__)

namespace {

ZRGlobalSmtp& Smtp() { return *ZRGlobalSmtp::GetInstance(); }

constexpr int32_t kMasterWaitMs = 5000;
constexpr int kLogEvery = 12;
constexpr int32_t kWorkerEndMs = 30000;

}  // namespace

ZRSmtpMailer::ZRSmtpMailer(int number, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRThread(manager, autoDelete), m_iNumber(number), m_Name(name && *name ? name : "Ova Application") {
  InitLastRetry();
}

ZRSmtpMailer::~ZRSmtpMailer() {
  SML_LOG("SML: Terminating Mailer Thread...");
  // Workers end on the stop event; one that has not ended is left to the
  // program's exit rather than deleted under its feet.
  for (size_t i = 0; i < m_Workers.size(); ++i) {
    if (!m_Workers[i]) continue;
    m_Workers[i]->RequestStop();
    if (i < m_WorkerRefs.size() && zr::sys::WaitThread(m_WorkerRefs[i], kWorkerEndMs) != zr::sys::kWaitObject0)
      (void)m_Workers[i].release();
  }
}

void ZRSmtpMailer::InitLastRetry() {
  int64_t now = zr::sys::Now();
  for (int i = 0; i < zroutbound::kPhaseRetry; ++i) m_LastRun[size_t(i)] = now;
  m_LastRun[zroutbound::kPhaseRetry] = 0;
}

int64_t ZRSmtpMailer::GetLastRetry(int phase) const {
  return phase >= 0 && phase < zroutbound::kPhaseCount ? m_LastRun[size_t(phase)] : 0;
}

void ZRSmtpMailer::SetLastRetry(int phase, int64_t time) {
  if (phase >= 0 && phase < zroutbound::kPhaseCount) m_LastRun[size_t(phase)] = time;
}

std::vector<int> ZRSmtpMailer::DuePhases(int64_t now) {
  ZRGlobalSmtp& s = Smtp();
  std::vector<int> due;
  for (int phase = 0; phase < zroutbound::kPhaseCount; ++phase) {
    if (!zroutbound::PhaseIsDue(phase, now, GetLastRetry(phase), s.m_MailerShortTimer, s.m_MailerRetryTimer))
      continue;
    SetLastRetry(phase, now);
    due.push_back(phase);
  }
  return due;
}

bool ZRSmtpMailer::Stopping() const { return zrsmtp::Stopping(*this); }

void ZRSmtpMailer::RequestStop() { Smtp().m_EventMailer.Set("ZRSmtpMailer", __LINE__); }

uint32_t ZRSmtpMailer::OverridableExecution() {
  m_PassStart = zr::sys::Now();
  if (Smtp().m_MultiThreadedMailer != 0) {
    MultiThreadRoutine();
    return 0;
  }
  ZRSmtpMailerThread worker(m_iNumber, m_Name.c_str(), nullptr, false);
  worker.MonoThreadRoutine();
  return 0;
}

void ZRSmtpMailer::MultiThreadRoutine() {
  ZRGlobalSmtp& s = Smtp();
  int count = int(s.m_EventMailerMail.size());
  if (count > s.m_ThreadMailerCount) count = s.m_ThreadMailerCount;
  for (int i = 0; i < count; ++i) {
    auto worker = std::make_unique<ZRSmtpMailerThread>(i, m_Name.c_str(), nullptr, false);
    zr::sys::ThreadRef ref = worker->CreateRunningRef();
    if (!ref) {
      SML_LOG("SML: Unable to Start Mailer Thread #%02d", i);
      continue;
    }
    m_Workers.push_back(std::move(worker));
    m_WorkerRefs.push_back(ref);
  }
  m_PassStart = zr::sys::Now();
  for (;;) {
    ExecutionLoop();
    SML_LOG("SML: MultiThread Mailer Thread Sleeping...");
    int32_t wait = zrsmtp::SecondsToNextRun("MAILER", m_PassStart, s.m_DispatcherTimer);
    if (!zrsmtp::WaitForPass(*this, s.m_EventMailer, wait)) return;
    m_PassStart = zr::sys::Now();
  }
}

bool ZRSmtpMailer::ExecutionLoop() {
  ZRGlobalSmtp& s = Smtp();
  SML_LOG("SML: MultiThread Mailer Thread Waiting...");
  // The mutex is held only while the phase folders are listed: the workers
  // talk to the peers without it (each takes it again for its own steps
  // over the folders), so the dispatcher and the mover never wait behind a
  // slow peer.
  zrsmtp::SerializedStep step("ZRSmtpMailer", __LINE__);
  if (!step.Held()) {
    SML_LOG("SML: MultiThread Mailer Thread Locking Problems...");
    m_Failures.Failed();
    return true;
  }
  SML_LOG("SML: MultiThread Mailer Thread Starting...");
  if (s.m_UnderRtcControl != 0 && !zrsmtp::RtcUp()) {
    SML_LOG("SML: RTC Not Currently Active.");
    step.Release();
  } else {
    for (int phase : DuePhases(zr::sys::Now())) {
      if (Stopping()) break;
      std::string directory;
      ZRSmtpMailerThread::PhaseDirectory(phase, &directory);
      if (!TreatDirectory(phase, directory, step)) break;
    }
    step.Release();
    // A worker held by a slow server does not hold up the next pass (which
    // hands out every other folder, and this one when it is free again);
    // only an RTC line, which the pass brings down, waits for them all.
    if (s.m_UnderRtcControl != 0) {
      WaitEntries();
      SML_LOG("SML: MultiThread Mailer Mailers Completed...");
    }
  }
  zrsmtp::DisconnectRtc();
  s.m_EventMover.Set("ZRSmtpMailer", __LINE__);
  SML_LOG("SML: MultiThread Mailer Thread Ending...");
  m_Failures.Reset();
  return true;
}

bool ZRSmtpMailer::TreatDirectory(int phase, const std::string& directory, zrsmtp::SerializedStep& step) {
  // The domain folders of the phase, listed under the mutex (taken again
  // when an earlier phase let it go); handed out without it.
  std::vector<std::string> folders;
  {
    if (!step.Held()) {
      zrsmtp::SerializedStep again("ZRSmtpMailer", __LINE__);
      if (!again.Held()) {
        SML_LOG("SML: MultiThread Mailer Thread Locking Problems...");
        return false;
      }
      ListDomainFolders(directory, &folders);
    } else {
      ListDomainFolders(directory, &folders);
      step.Release();
    }
  }
  auto& scheduler = ZRTableRegistry::Get<ZRScheduler>();
  for (const std::string& path : folders) {
    if (Working(path)) {
      SML_LOG("SML: Directory %s Still Worked On", path.c_str());
      continue;
    }
    SML_LOG("SML: Current Directory %s", path.c_str());
    AddEntry(phase, path);
    if (!scheduler.CheckTreatment("MAILER", m_PassStart)) {
      SML_LOG("SML: Time is Over for MAILER");
      return true;
    }
    if (Stopping()) return false;
  }
  // Every folder has its worker; the workers left free join the folders
  // with more messages than workers, up to kMostPerDestination each, so a
  // slow destination is served by several connections at once and never
  // takes a worker another folder waits for.
  for (bool joined = true; joined && !Stopping();) {
    joined = false;
    for (const std::string& path : folders) {
      int working = WorkersOn(path);
      if (working == 0 || working >= kMostPerDestination || working >= WaitingMessages(path)) continue;
      if (!JoinFree(phase, path)) return true;
      SML_LOG("SML: Directory %s Worked On by %d Mailers", path.c_str(), working + 1);
      joined = true;
    }
  }
  return true;
}

int ZRSmtpMailer::WorkersOn(const std::string& directory) const {
  int count = 0;
  for (const auto& worker : m_Workers)
    if (worker->GetActive() && worker->GetDirectory() == directory) ++count;
  return count;
}

int ZRSmtpMailer::WaitingMessages(const std::string& directory) {
  int count = 0;
  zr::sys::ForEachName(directory, "*.rcpt", [&count](const char* name, uint32_t attributes) {
    if (*name != '.' && !(attributes & zr::sys::kAttributeDirectory)) ++count;
  });
  return count;
}

bool ZRSmtpMailer::JoinFree(int phase, const std::string& directory) {
  ZRGlobalSmtp& s = Smtp();
  for (size_t i = 0; i < m_Workers.size(); ++i) {
    ZRSmtpMailerThread& worker = *m_Workers[i];
    if (worker.GetActive()) continue;
    worker.SetActive(true);
    worker.SetDirectory(phase, directory);
    s.m_EventMailerMail[i]->Set("ZRSmtpMailer", __LINE__);
    return true;
  }
  return false;
}

bool ZRSmtpMailer::Working(const std::string& directory) const {
  for (const auto& worker : m_Workers) {
    if (!worker->GetActive() || worker->GetDirectory() != directory) continue;
    // What came into the folder meanwhile waits for the pass its worker
    // asks for when it is done (asked before the look again: a worker that
    // ended in between is seen as free).
    worker->AskPassWhenDone();
    if (worker->GetActive() && worker->GetDirectory() == directory) return true;
  }
  return false;
}

void ZRSmtpMailer::ListDomainFolders(const std::string& directory, std::vector<std::string>* folders) {
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(directory, "*.*", &entries);
  for (const auto& e : entries) {
    if (e.name.empty() || e.name[0] == '.') continue;
    if (!(e.attributes & zr::sys::kAttributeDirectory) || (e.attributes & zr::sys::kAttributeReparsePoint)) continue;
    folders->push_back(directory + "/" + e.name);
  }
}

void ZRSmtpMailer::AddEntry(int phase, const std::string& directory) {
  ZRGlobalSmtp& s = Smtp();
  for (int pass = 0; !Stopping(); ++pass) {
    std::string active;
    for (size_t i = 0; i < m_Workers.size(); ++i) {
      ZRSmtpMailerThread& worker = *m_Workers[i];
      // A worker is free when idle and not already holding another folder
      // (the flag is set here, under the worker's lock, before it wakes).
      if (!worker.GetActive()) {
        worker.SetActive(true);
        worker.SetDirectory(phase, directory);
        s.m_EventMailerMail[i]->Set("ZRSmtpMailer", __LINE__);
        return;
      }
      if (!active.empty()) active += ",";
      active += std::to_string(i);
    }
    if (m_Workers.empty()) return;
    if (pass % kLogEvery == kLogEvery - 1) SML_LOG("SML: No Entry Available - Active (%s) - Waiting", active.c_str());
    s.m_EventMailerMaster.Lock("ZRSmtpMailer", __LINE__, kMasterWaitMs);
  }
}

void ZRSmtpMailer::WaitEntries() {
  ZRGlobalSmtp& s = Smtp();
  for (int pass = 0; !Stopping(); ++pass) {
    std::string active;
    int count = 0;
    for (size_t i = 0; i < m_Workers.size(); ++i) {
      if (!m_Workers[i]->GetActive()) continue;
      if (count++) active += ",";
      active += std::to_string(i);
    }
    if (count == 0) return;
    if (pass % kLogEvery == kLogEvery - 1) SML_LOG("SML: %d Threads (%s) are already Active", count, active.c_str());
    s.m_EventMailerMaster.Lock("ZRSmtpMailer", __LINE__, kMasterWaitMs);
  }
}
