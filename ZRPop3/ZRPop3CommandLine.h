// ZRPop3CommandLine: the program entry of ZRPop3.
//
//   ZRPop3                       runs the mail-access service in the
//                                foreground
//   ZRPop3 -restart -automatic   restarts both services (the form the
//                                threads use after lock errors; nothing is
//                                read first)
//   ZRPop3 -debug                runs the same body as a console program
//   ZRPop3 <switch> [arguments]  one console action (Find)
//
// The entry, the service-control switches and their waits are the class
// library's (ZRServiceCommandLine.h); this is the mail-access program's
// part: its title ("Pop3 Service"), its console tools and its usage text.
//
// Tools that need the settings prepare them first (Prepare): both settings
// objects, the unique-number counter, the mail-access tables and, where
// the switch needs them, the SMTP tables.
//
// For the main thread.
#pragma once

#include <cstdio>

#include "ZRServiceCommandLine.h"

class ZRPop3CommandLine {
 public:
  // What a switch reads before it runs (its ZRCommandSwitch::load).
  enum class Load {
    kNothing,
    kSettings,       // both settings objects only
    kPop3Tables,     // the preparation, SMTP tables not loaded
    kAllTables,      // the preparation, SMTP tables loaded
  };

  using Switch = ZRCommandSwitch;

  // The switch an argument names, or null.
  static const Switch* Find(const char* argument);

  // Root's part of the command line, before the program becomes the
  // service account (ZRServiceCommandLine::RootStep).
  static void RootStep(int argc, char** argv);
  // Runs the command line; the exit code.
  static int Run(int argc, char** argv);
  [[noreturn]] static void Exit(int code) { ZRServiceCommandLine::Exit(code); }

  // Reads what the switch needs (see Load).
  static void Prepare(Load load);
  // The usage text, to out (stdout for -help, stderr after an unknown word).
  static void PrintUsage(FILE* out);
};
