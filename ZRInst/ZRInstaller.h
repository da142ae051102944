// ZRInstaller: the installer's one request per run, as the package's
// maintainer scripts, an administrator and the services' restart use it.
//
//   ZRInst /Install      reset the close requests of the data server and the
//                        desktop programs, register the data server, pass on
//   ZRInst /Uninstall    unregister the data server, set those close
//                        requests, pass on (the data server's own run
//                        would end at a close request set before it, its
//                        work undone)
//   ZRInst /Register     reset the close requests, register the data server;
//                        no pass-on
//   ZRInst /Unregister   unregister the data server, set the close requests;
//                        no pass-on (the Debian package's scripts use these
//                        two: the units are enabled, started and stopped
//                        through Debian's helpers, which honour policy-rc.d)
//   ZRInst ?stop         ask the desktop programs to close, pass on
//   ZRInst ?restart      ask the desktop programs to close, then ZRPop3 -stop,
//                        ZRSmtp -stop, ZRPop3 -start, ZRSmtp -start; no pass-on
//   ZRInst ?start, ?remove, ?installonly, ?installstart, ?install,
//          ?stopremove, ?uninstall, ?pause, ?continue, ?mailfolders
//                        the services' own words: pass on only (the last
//                        prints the folders of mail in force, which a
//                        purge keeps)
//   ZRInst /FileSecurity, /ObjectSecurity, /EventSecurity, /Security
//                        print descriptors (ZRInstSecurity.h), nothing else
//   ZRInst ?help         the usage on stdout, exit code 0
//
// "/Install", "/Uninstall", "/Register", "/Unregister" and the diagnostics
// match as whole words, slash included, without case; the other words
// after any one character. To pass
// on is to run ZRPop3 and then ZRSmtp with the installer's own arguments,
// one argv entry each, as they came.
//
// A first word that is none of these (a typing error such as "/Instal"
// would otherwise run both services in the foreground, each until its wait
// runs out) prints the usage on stderr and ends with exit code 2 before
// anything is opened, logged or run. No argument at all prints the usage on
// stderr, runs nothing, ends with exit code 2, and (for a caller who may
// run requests) leaves a log saying "Invalid Argument" and "Argument must
// be /Install or /Uninstall". A caller who is neither
// root, nor the installation's owner, nor a member of its group gets
// "ZRInst: must be root or a member of group <group>" and exit code 1.
//
// The sibling programs are run from the installer's own folder by absolute
// path (never the current folder or PATH), one after the other, each waited
// for up to 60 s and 2 s more, then ended with its process group (TERM,
// then KILL). Run as root, the data server's registration runs as root: its
// records are root's (the data server itself becomes the service account
// before it reads a table, so the files it makes belong to that account).
// No proxy/stub registration exists here: a log line says so where one was
// made.
//
// Every step of a request runs; the exit code is 1 when a child could not
// start, had to be ended or exited non-zero, else 0 (maintainer scripts
// take it). A close-request event that can be neither opened nor created
// ends the run at once: "Error Creating Event" on stderr, exit code 1.
//
// The log: "<installation>/Log/ZRInst_YYYYMMDD_hhmmss.log" (local time at
// start), mode 0640, lines ending in CR LF.
//
// Run by root where the service account owns the installation, the
// installer acts in the group's places only as that account: a helper
// child that became the account (its agent) makes the log folder and file
// and hands the open file over, and opens, sets and resets the close
// requests (their object files live in /run/quillmere) and holds them
// until the installer ends. Root itself only runs the sibling programs,
// each of which does its own root step and then becomes the account.
// The agent opens what the group can change without blocking (a FIFO
// under the log's name is no log) and takes the objects' locks with a
// bound; root waits for each answer at most agentWaitMs, then ends the
// agent and says on stderr (and in the log) what the agent was doing: the
// request fails, and the installer always ends.
//
// One object serves one run on one thread.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ZRKernelObjects.h"
#include "ZRProcess.h"
#include "ZRServiceAccount.h"

struct ZRInstallerPlaces {
  // Where the sibling programs are: the installer's own folder.
  std::string programFolder;
  // The installation (ProgramFolder()): its Log folder takes the log, its
  // owner and group run the data server's registration.
  std::string installFolder;
  // The wait for a child, and the extra wait before it is ended.
  int waitMs = 60000;
  int extraWaitMs = 2000;
  // The wait for the agent's answer to one request (see above), and the
  // account it acts as.
  int agentWaitMs = zr::sys::kAccountHelperWaitMs;
  std::string account = zr::sys::kServiceAccount;
#ifdef ZR_TEST_SEAMS
  // Tests only (the installer program is built without it): a wait of its
  // own for a sibling program, by file name, in place of waitMs, so that a
  // run ends one child early without cutting the others short.
  std::map<std::string, int> waitMsOf;
#endif
};

class ZRInstaller {
 public:
  // The exit code of a command line the installer does not take.
  static constexpr int kUsageError = 2;

  static constexpr const char* kDataServerStopper = "Global\\ZROva - OvaData Program Stopper";
  static constexpr const char* kConfigToolStopper = "Global\\ZROva - ZRMail Program Stopper";
  static constexpr const char* kConsoleStopper = "Global\\ZROva - ZRWinMail Program Stopper";
  static constexpr const char* kTestEvent = "Global\\ZROva - Test Event";

  explicit ZRInstaller(ZRInstallerPlaces places);
  ~ZRInstaller();
  ZRInstaller(const ZRInstaller&) = delete;
  ZRInstaller& operator=(const ZRInstaller&) = delete;

  // Runs the request of the command line; the exit code.
  int Run(int argc, char** argv);

  // True when the first argument names a request (not a diagnostic).
  static bool IsRequest(const char* argument);
  static bool IsHelp(const char* argument);
  static void PrintUsage(FILE* out);
  // Whether the caller may run requests on the installation; when not,
  // the group it would need (its number when it has no name; empty when
  // the installation cannot be looked at).
  static bool MayRun(const std::string& installFolder, std::string* group);

  // Opens the named event, else creates it manual-reset and not signalled;
  // null when neither works, or when the open found the objects' lock kept
  // past its bound (the create would wait for it again).
  static zr::sys::Handle OpenStopperEvent(const char* name);
  // The absolute path of a sibling program.
  std::string BuildProgramPath(const char* fileName) const;
  // Runs a sibling program with one argument.
  void ExecuteProgramWithArgument(const char* fileName, const char* argument);
  // Runs a sibling program with the arguments after the first of the list.
  void ExecuteProgramWithArguments(const char* fileName, int argc, char** argv);
  // What registered a proxy/stub library on Windows: nothing to run here,
  // one log line says so.
  void ExecuteToolOnFile(const char* toolName, const char* options, const char* fileName);
  // Runs the prepared program and waits for it.
  void ExecuteProgram();
  // Waits up to timeoutMs; true when the child ended (its code kept).
  bool WaitProgram(int timeoutMs);
  // The extra wait, then the end of the child's group.
  void WaitOrTerminateProgram();
  void TerminateProgram();

  // "Error : '<text of the last error>'" on stdout.
  static void PrintLastError();

  // What the run came to: true when some child failed.
  bool Failed() const { return failed_; }
  const std::string& LogPath() const { return logPath_; }

 private:
  bool OpenEvents();
  void OpenLog();
  // The agent (see above): started when root runs the installer for the
  // service account; false when it could not start (the run then ends).
  bool StartAgent();
  // One request to the agent: its answer ('+' done, '-' not), with a
  // descriptor when one came (else -1). An agent that does not answer in
  // time is ended ('-', and every later request is '-' too).
  char AskAgent(char command, char argument, const std::string& text, int* fd = nullptr);
  // Closes the agent's channel and waits up to waitMs for it to end, then
  // ends it.
  void EndAgent(int waitMs);
  [[noreturn]] static void AgentLoop(const ZRInstallerPlaces& places, int channel);
  // The log file's name for the time of the run, and the file made in a
  // folder (mkdir'd first), never through a link: a descriptor, or -1.
  static std::string LogName();
  static int CreateLog(const std::string& folder, const std::string& name);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void SetEvents(bool dataServer, bool set);
  // Close requests and the data server's registration, on or off.
  void Register(bool on);
  void PassOn(int argc, char** argv);
  void Restart();

  ZRInstallerPlaces places_;
  zr::sys::Handle events_[3] = {nullptr, nullptr, nullptr};
  FILE* log_ = nullptr;
  std::string logPath_;
  // The child being prepared or run.
  std::string application_;
  std::vector<std::string> argv_;
  zr::sys::ChildProcess child_;
  int exitCode_ = 0;
  bool failed_ = false;
  // Whether the group's places are reached through the agent (still so
  // after it was ended: root never takes its part).
  bool viaAgent_ = false;
  int agent_ = -1;
  pid_t agentPid_ = -1;
};
