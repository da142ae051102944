// The start and stop of a service program (see ZRServiceProgram.h).
#include "ZRServiceProgram.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "ZREvent.h"
#include "ZRLibPrf.h"
#include "ZRLibTrace.h"
#include "ZRListenerTally.h"
#include "ZRMutex.h"

namespace {

void Log(const std::string& function, const char* text) {
  WriteLogDll(__FILE__, __LINE__, function.c_str(), "%s", text);
}

}  // namespace

ZRServiceProgram::ZRServiceProgram(const Identity& identity)
    : ZRService(identity.name, identity.name, identity.displayName, 0),
      m_ClassName(identity.className),
      m_Software(std::string("Quillmere - ") + identity.name),
      m_Journals(identity.journals) {}

std::string ZRServiceProgram::Where(const char* function) const {
  return std::string(m_ClassName) + "::" + function;
}

void ZRServiceProgram::WriteRecord(const char* method, bool header) {
  m_W3C.m_pMethod = method;
  m_W3C.m_pText1 = m_Software.c_str();
  m_W3C.m_pText2 = kVersion;
  snprintf(m_W3C.m_szStatus, sizeof m_W3C.m_szStatus, "100");
  WriteW3CDll("Ova_", __FILE__, __LINE__, &m_W3C, header);
  if (!JournalsOptimized()) {
    for (const char* journal : m_Journals) WriteW3CDll(journal, __FILE__, __LINE__, &m_W3C, header);
  }
  ResetW3CDll(&m_W3C);
}

void ZRServiceProgram::Banner(const char* function, const char* verb) {
  std::string where = Where(function);
  std::string middle = std::string("**** ") + verb + " - " + Name() + " ****";
  Log(where, "***************************");
  Log(where, middle.c_str());
  Log(where, "***************************");
}

void ZRServiceProgram::OverridableRun() {
  // (The shell makes the service's stop event afresh for each run, and
  // keeps a stop that came while the service was starting.)
  ReadSettings();
  std::string unusable = UnusableSettings();
  if (!unusable.empty()) {
    // Nothing started yet: the run ends without its stop steps.
    EndStart("cannot start: " + unusable);
    ZRService::StopRun();
    return;
  }
  WriteRecord("START", true);
  Banner("OverridableRun", "Starting");
  if (!MailFoldersAgree()) Log(Where("OverridableRun"), "WARNING : Pop3 Directory different between SMTP and POP3");

  LoadTables();
  std::string where = Where("OverridableRun");
  StopThreadsEvent().Reset(where.c_str(), __LINE__);
  CreateRunningServices();
  if (!AnyListenerOpened()) {
    // The endpoints' own lines, so the reason a desktop program or the
    // service manager shows says what held each one.
    std::string why;
    for (const std::string& reason : ZRListenerTally::Instance().Reasons()) why += (why.empty() ? "" : "; ") + reason;
    EndStart("cannot start: no listener could open its endpoint" + (why.empty() ? std::string() : ": " + why));
    StopRun();
    return;
  }
  // The start has succeeded: the service manager hears so now, not after
  // the settle wait below.
  ReportStarted();

  if (StartGuiAsked()) Log(where, "Start ZRMail GUI : the configuration tool is not started by the service");
  // Resource tracking starts once the threads have settled; a stop meanwhile
  // ends the wait.
  zr::sys::WaitForSingleObject(StopThreadsEvent().GetHandle(), kActivateWaitMs);
  PurifyActivate(1);
}

uint32_t ZRServiceProgram::StartWaitHintMs() const {
  return uint32_t(kSyncLockMs + kListenerWaitMs + kStartReadMs);
}

void ZRServiceProgram::CreateRunningServices() {
  // Both services take this mutex while they start their threads, so the
  // two never start them at the same time. A time-out ends the program.
  std::string where = Where("CreateRunningServices");
  ReadStartRows();
  ZRMutex synchronization;
  synchronization.OpenCreate("ZROva - Service Synchronization");
  synchronization.Lock(where.c_str(), __LINE__, kSyncLockMs);
  ZRListenerTally::Instance().Reset();
  StartRunningServices();
  synchronization.UnLock();
}

bool ZRServiceProgram::AnyListenerOpened() {
  int started = ListenersStarted();
  // A service with no listener configured runs its other threads.
  if (started == 0) return true;
  ZRListenerTally::Counts counts = ZRListenerTally::Instance().Wait(started, kListenerWaitMs);
  if (counts.opened + counts.failed < started)
    Log(Where("OverridableRun"), "WARNING : Not Every Listener Has Opened Its Endpoint Yet");
  return counts.opened > 0 || counts.failed < started;
}

void ZRServiceProgram::EndStart(const std::string& why) {
  std::string line = std::string(Name()) + ": " + why;
  Log(Where("OverridableRun"), line.c_str());
  AddToMessageLog(kEventTypeError, 0, kEventFailure, 0, line.c_str());
  fprintf(stderr, "%s\n", line.c_str());
  fflush(stderr);
  FailRun(1, line);
}

void ZRServiceProgram::StopRun() {
  // A second stop control (Ctrl-C, then SIGTERM) finds the stop under way.
  if (m_bStopping.exchange(true)) {
    ZRService::StopRun();
    return;
  }
  WriteRecord("STOP", false);
  Banner("StopRun", "Stopping");
  WakeThreads();
  SaveAtStop();
  EndLaunched();
  std::this_thread::sleep_for(std::chrono::milliseconds(kStopPauseMs));
  PurifyListReference();
  ZRService::StopRun();
}

void ZRServiceProgram::TimeOutLoopBack() {
  WriteTraceDll(__FILE__, __LINE__, Where("TimeOutLoopBack").c_str(), "Time Out Loop Back");
}
