// Child processes: started from an argument vector, never through a shell.
//
// - SplitCommandLine turns a configured command line into an argv by the
//   rules Windows programs use for their own command lines, so configured
//   command lines keep the quoting administrators know from those.
// - ChildProcess starts one program with posix_spawn: stdio on /dev/null
//   (or on files the caller names), every other descriptor closed, default
//   signal dispositions, an empty signal mask, and a process group of its
//   own, so that everything the child starts can be ended together. It
//   waits through a pidfd with a time-out and reaps the child.
// (A detached start lives with the service manager: ZRServiceManager.h.)
//
// Ownership: a ChildProcess owns its pidfd and its unreaped child. A child
// still running when the object goes is killed with its group and reaped, so
// no zombie and no stray process is left behind.
// Thread-safety: one ChildProcess per thread; the free functions are
// thread-safe. Failures are results; LastError() holds the errno.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "ZRExport.h"

namespace zr::sys {

// Splits a command line into arguments by the Windows rules: blanks and
// tabs separate; "..." groups; inside quotes a doubled quote is a literal
// quote; 2n backslashes before a quote give n backslashes and the quote
// opens or closes a group, 2n+1 give n backslashes and a literal quote;
// other backslashes are literal. The first argument (the program) ends at
// the first blank, or is everything up to the next quote when it begins
// with one.
ZR_EXPORT std::vector<std::string> SplitCommandLine(const std::string& line);

// What a start may change beyond the argument vector and the folder.
struct SpawnOptions {
  // The file to run; empty: argv[0] (looked up in PATH when it holds no
  // '/'). argv[0] is then only what the child sees as its name.
  std::string program;
  // Standard input read from this file; empty: /dev/null. A file that
  // cannot be opened makes the start fail.
  std::string stdinPath;
  // Standard output and error appended to these files, created (0640)
  // when missing; empty: /dev/null.
  std::string stdoutPath;
  std::string stderrPath;
  // Standard output and error are the caller's own (stdoutPath and
  // stderrPath are then ignored): a console tool's children write where
  // the tool writes.
  bool inheritOutput = false;
  // The identity the child takes before it runs the program (only root may
  // change it): user, primary group and supplementary groups. uid -1 keeps
  // the caller's.
  uid_t uid = uid_t(-1);
  gid_t gid = gid_t(-1);
  std::vector<gid_t> groups;
};

// Sends a signal to a process group that a ChildProcess started (its pgid
// is the child's pid). False when no member of the group is left.
ZR_EXPORT bool SignalProcessGroup(pid_t group, int signal);

// Exit code reported for a child that ended by a signal (including our own
// kill at its time-out): never a code a program could return for "success".
inline constexpr int kExitBySignal = -1;

class ZR_EXPORT ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (looked up in PATH when it holds no '/') with the given
  // working folder ("" keeps ours). False when nothing could be started.
  bool Start(const std::vector<std::string>& argv, const std::string& workDir);
  bool Start(const std::vector<std::string>& argv, const std::string& workDir, const SpawnOptions& options);

  // Waits up to timeoutMs (-1: for ever) for the child to end. True when it
  // ended; *exitCode is then its exit status, or kExitBySignal. False on
  // time-out (the child keeps running) or when no child is held.
  bool Wait(int timeoutMs, int* exitCode);

  // Sends a signal to the child's whole process group. False when no child
  // is held or the group is gone.
  bool SignalGroup(int signal);

  // SIGKILL to the group, then reaps the child. Returns its wait result as
  // Wait does (kExitBySignal normally); -1 when nothing was held.
  int Kill();

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }

 private:
  void Release();
  pid_t pid_ = -1;
  int pidfd_ = -1;
};

}  // namespace zr::sys
