// ZRSmtpExtraProcesses: the programs the SMTP service starts beside itself,
// one per row of the other-services table (OtherServices.txt: "Program",
// "Command", "Directory", "Kill", "Hide", "Output"), at most 64; slot i
// belongs to row i.
//
// A row's command line is split by the Windows rules and run from that
// argument vector, never through a shell; "Program", when given, is the
// file that runs (the command line's first word is then only the name the
// program sees). "Directory" is its working folder. With "Output" its
// standard input comes from <config>/ZRProc<ii>_<YYYYMMDD>_StdInp.inp (or
// <config>/ZRProc<ii>_StdInp.inp) when one exists, else /dev/null, and its
// output and error are appended to <log>/ZRProc<ii>_<YYYYMMDD>_StdOut.log
// and _StdErr.log; without it all three are /dev/null. "Hide" has no
// meaning here. Each process gets a process group of its own.
//
// The service never waits for them: Reap collects the ones that ended (no
// zombie stays), and at stop KillMarked ends the group of every process
// whose "Kill" was above 0 (SIGTERM, SIGKILL after 2 s); the others keep
// running.
//
// Used by the service thread and, at stop, by the control thread, one at a
// time (the service calls them in order). Log lines as the service writes
// them: "Process '%s' Started ('%s')", "Unable to Start Process : ...",
// "Killing  Process 0x%08x", "Process Kill Fails".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

#include "ZRProcess.h"

class ZRSmtpExtraProcesses {
 public:
  static constexpr int kSlots = 64;
  static constexpr int kKillWaitMs = 2000;

  // One row of the table.
  struct Row {
    std::string program;
    std::string command;
    std::string directory;
    int kill = 0;
    int hide = 0;
    int output = 0;
  };

  ZRSmtpExtraProcesses() = default;
  ZRSmtpExtraProcesses(const ZRSmtpExtraProcesses&) = delete;
  ZRSmtpExtraProcesses& operator=(const ZRSmtpExtraProcesses&) = delete;

  // Reads the rows of the other-services table (at most kSlots, in
  // order), for StartAll.
  void ReadRows();
  // Starts the rows read (read now when ReadRows did not run); the number
  // started.
  int StartAll(const std::string& configFolder, const std::string& logFolder);
  // Starts one row in its slot (date: "YYYYMMDD"); true when it runs.
  bool Start(int slot, const Row& row, const std::string& configFolder, const std::string& logFolder,
             const std::string& date);
  // Collects the processes that ended.
  void Reap();
  // Ends every process whose kill flag is above 0, with its group.
  void KillMarked();

  int StartedCount() const;
  // The pid of a slot's process (0 when none started there).
  pid_t Pid(int slot) const;

 private:
  struct Slot {
    std::unique_ptr<zr::sys::ChildProcess> child;
    pid_t group = 0;  // the process group, kept after the leader was reaped
    int kill = 0;
  };

  mutable std::mutex m_Lock;
  std::vector<std::pair<int, Row>> m_Rows;  // (slot, row) as ReadRows found them
  bool m_bRead = false;
  Slot m_Slots[kSlots];
  int m_iStarted = 0;
};
