// ZRServiceProgram: the start and stop every service program of the suite
// runs, on the service shell ZRService. A program derives its service
// class from it and fills in the steps that are its own; the order is
// kept here, once.
//
// Start (OverridableRun, on the service thread):
//   ReadSettings         both settings objects afresh, the unique-number
//                        counter bound (in the program's order); a
//                        settings file that is there but cannot be read
//                        or parsed (UnusableSettings) ends the start here
//                        (below);
//   the START record     ("Quillmere - <name>", the version) to the "Ova_"
//                        journal and, unless
//                        JournalsOptimized(), to the program's journals;
//   the three "**** Starting - <name> ****" lines, and a warning when
//                        MailFoldersAgree() is false;
//   LoadTables           the program's tables;
//   the stop-threads event reset (StopThreadsEvent());
//   CreateRunningServices under the machine-wide mutex "ZROva - Service
//                        Synchronization" (held 10 s at most, else the
//                        program ends with 255): StartRunningServices, so
//                        the two services never start their threads at
//                        the same time;
//   the listeners        the start waits (at most kListenerWaitMs) until
//                        each listener it started (ListenersStarted) has
//                        opened its endpoint or failed to (ZRListenerTally);
//                        when it started some and none opened, the service
//                        stops as a stop control would stop it and ends
//                        (below);
//   RUNNING              reported here (ReportStarted; READY=1 under
//                        systemd), once the listeners are open: a client
//                        can connect as soon as the service manager says
//                        the service runs. Until then the status stays
//                        START_PENDING, its wait hint (StartWaitHintMs)
//                        covering the mutex, the listener wait and
//                        kStartReadMs for the settings and tables;
//   a log line when StartGuiAsked() (the configuration tool is not
//                        started by a service);
//   resource tracking started once the threads have settled (5 s, or at
//                        once when a stop comes meanwhile).
//
// Stop (StopRun, on the control thread; runs once, a later stop control
// only ends the wait): the STOP record; the three "**** Stopping - <name>
// ****" lines; WakeThreads (the stop-threads event first, then every
// wake-up event, so each thread sees the stop); SaveAtStop (the changed
// tables and the reply texts); EndLaunched (the processes the program
// started); a 1-second pause; the resource list; then the shell's stop
// event, after which the shell calls RunEnd.
//
// A start that ends (unusable settings, no listener open) says why in the
// log, in the event log and on standard error (the journal under systemd),
// naming the file or the endpoints, never reports RUNNING, and the run
// ends with exit code 1 (ZRService::FailRun): the status goes from
// START_PENDING to STOPPED with that code, so the service manager shows
// the service failed (and restarts it by its own policy) and a
// command-line start ("-start", ZRInst -restart) fails.
//
// TimeOutLoopBack traces "Time Out Loop Back" every 10 s while the service
// runs. Log lines name the program's class ("ServiceSmtp::StopRun").
#pragma once

#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

#include "ZRService.h"

class ZREvent;

class ZRServiceProgram : public ZRService {
 public:
  // The suite's version, in the START and STOP records and "-version".
  static constexpr const char* kVersion = "4.9.07.020";
  static constexpr int kSyncLockMs = 10000;
  static constexpr int kActivateWaitMs = 5000;
  static constexpr int kStopPauseMs = 1000;
  static constexpr int kListenerWaitMs = 20000;
  // What reading the settings and loading the tables may take, in the
  // start's wait hint.
  static constexpr int kStartReadMs = 10000;

  // What the program is called and which journals its records go to
  // besides "Ova_".
  struct Identity {
    const char* name;         // "ZRSmtp": the service and its lines
    const char* displayName;  // "ZRSmtp Service"
    const char* className;    // "ServiceSmtp": the function of its log lines
    std::initializer_list<const char*> journals;
  };

  explicit ZRServiceProgram(const Identity& identity);

  // Takes the synchronization mutex and starts the program's threads.
  void CreateRunningServices();

  void OverridableRun() override;
  void StopRun() override;
  void TimeOutLoopBack() override;

 protected:
  uint32_t StartWaitHintMs() const override;

  // The program's own steps, in the order they run.
  virtual void ReadSettings() = 0;
  // Why the settings just read cannot be used ("" when they can): a file
  // that cannot be parsed, or a listener's port that is no port.
  virtual std::string UnusableSettings() = 0;
  virtual bool JournalsOptimized() = 0;
  virtual bool MailFoldersAgree() = 0;
  virtual void LoadTables() = 0;
  virtual ZREvent& StopThreadsEvent() = 0;
  // What starting the threads asks of the tables (extra processes,
  // listener rows), read before the synchronisation mutex is taken: a
  // start never waits on the data server while it holds the mutex.
  virtual void ReadStartRows() {}
  virtual void StartRunningServices() = 0;
  // The listener threads StartRunningServices started.
  virtual int ListenersStarted() = 0;
  virtual bool StartGuiAsked() = 0;
  virtual void WakeThreads() = 0;
  virtual void SaveAtStop() = 0;
  virtual void EndLaunched() {}

  // "<class>::<function>", for log lines.
  std::string Where(const char* function) const;

 private:
  void WriteRecord(const char* method, bool header);
  // False when listeners were started and none opened its endpoint.
  bool AnyListenerOpened();
  // A start that cannot go on: says why and marks the run failed.
  void EndStart(const std::string& why);
  void Banner(const char* function, const char* verb);

  const char* m_ClassName;
  std::string m_Software;  // "Quillmere - <name>"
  std::vector<const char*> m_Journals;
  std::atomic<bool> m_bStopping{false};
};
