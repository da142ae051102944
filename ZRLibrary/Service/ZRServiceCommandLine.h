// ZRServiceCommandLine: the program entry every service program shares.
//
//   <program>                       runs the service in the foreground
//                                   (as the units start it)
//   <program> -restart -automatic   restarts both services (RestartAll; the
//                                   form the threads use after lock
//                                   errors; nothing is read first)
//   <program> <switch> [arguments]  one console action
//
// A program describes itself once (Program): the title of its console
// lines ("Smtp Service"), its service object, the win.ini section that
// "-installonly <folder>" writes, how it reads what a switch needs, its
// usage text and the table of its own console tools. The switches are
// tried in this order: the service-control switches (one table here, the
// same for every program: installonly, remove, restart, start,
// installstart and Install, stopremove and Uninstall, stop, pause,
// continue, debug), the program's tools, then version and help.
//
// A switch's first character is skipped ('-', '/' or any other) and the
// rest compared without case and in full. A word that is no switch is a
// usage error: the usage goes to stderr, nothing starts, exit code 1 (only
// no argument and "-debug" run the service). Each action prints the line that names it ("<title> -
// Stopping...\r\n"), does its work and returns the program's exit code (0,
// or 1 when it failed, its reason on stderr); Run then waits 100 ms. A
// switch whose arguments are missing is a usage error: "<title> -<switch>
// needs <n> argument(s) (-help shows them)" on stderr, nothing done, exit
// code 1. "-help" prints the usage and ends (it waits for no key).
//
// The program's own tools talk to the data server under a bound that
// starts again with every call (ZRDataClient::SetProgressBound, 20 s): a
// silent server fails their calls instead of holding them for ever. A
// tool whose reading (its load) met a failed call to the data server does
// not run at all, and a tool that returns 0 although a call to the data
// server failed that it did not settle (ZRDataClient::Settle): both end
// with 1 and the failure named on stderr ("<title> -<switch>: the data
// server OvaData failed: ...").
//
// A service-control switch that finds its work done (installing an
// installed service, removing an absent one, starting a running one,
// stopping a stopped one) succeeds.
//
// Run by root, the program becomes the service account before it reads
// anything (zr::sys::DropRootFirst, with RootStep first): a service-control
// switch (all but "debug", and "-restart -automatic") does its work on the
// service as root before the drop, through the service manager alone
// (root's record or unit written from fixed text and the program's own
// path, only verified processes signalled, no setting, trace or registry
// value touched; the seconds "-restart" waits are read by a child that is
// the account), its failures said on stderr and in the event log; what is
// left (the win.ini value of "-installonly <folder>") is done after the
// drop. Every other switch runs after the drop.
//
// Service control goes through ZRService, which talks to the service
// manager (systemd when it runs the machine, else the suite's local one),
// each operation followed by the 2-second pause the service manager is
// given. The restart of both services: when systemd runs them (it runs
// the machine and holds their units, packaged or written; the services run
// as their account, not root) "systemctl restart
// --no-block" of the installed units (a process a service started dies
// with the service's unit, so it must not do the work itself there);
// without systemd the installer's "-stop" and "-start" from the program
// folder when it is there, else the local manager stops and starts them.
//
// For the main thread of a console program.
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>

class ZRService;

// One console switch.
struct ZRCommandSwitch {
  const char* word;
  int needs;              // arguments it needs after the switch
  const char* banner;     // printed first ("" for none)
  int load;               // what the program reads first (0: nothing; see Program::prepare)
  bool loadBeforeBanner;  // read before the banner instead of after it
  int (*action)(int argc, char** argv);
};

class ZRServiceCommandLine {
 public:
  static constexpr int kServiceWaitMs = 2000;
  static constexpr int kExitWaitMs = 100;

  struct Program {
    const char* title;           // "Smtp Service"
    const char* profileSection;  // the win.ini section of "-installonly <folder>"
    const char* version;         // printed by "-version"
    ZRService* (*service)();
    // Reads what a switch's load names (never called with 0).
    void (*prepare)(int load);
    // Prepares what "-restart" needs; the seconds between stop and start.
    int (*restartDelaySeconds)();
    void (*printUsage)(FILE* out);
    std::span<const ZRCommandSwitch> tools;
  };

  // Root's step of the command line (zr::sys::DropRootFirst runs it as
  // root, before the program becomes the service account): a service
  // switch's work on the service through the service manager alone, its
  // banner first; Run then ends with its exit code.
  static void RootStep(const Program& program, int argc, char** argv);
  // Runs the command line for the program; the exit code.
  static int Run(const Program& program, int argc, char** argv);
  // The switch an argument names for the program, or null.
  static const ZRCommandSwitch* Find(const Program& program, const char* argument);

  // The restart of both services; the exit code.
  static int RestartAll();
  // Flushes the output and leaves the process with the code (no
  // destructors run: threads may still be ending).
  [[noreturn]] static void Exit(int code);
};
