// ZRSmtpCommandLine: the program entry of ZRSmtp.
//
//   ZRSmtp                       runs the SMTP service in the foreground
//   ZRSmtp -restart -automatic   restarts both services
//   ZRSmtp <switch> [arguments]  one console action (Find)
//
// The entry, the service-control switches and their waits are the class
// library's (ZRServiceCommandLine.h); this is the SMTP program's part: its
// title ("Smtp Service"), its console tools and its usage text. Tools
// marked to load read both settings objects, the unique-number counter and
// every table first (LoadEverything).
//
// For the main thread.
#pragma once

#include <cstdio>

#include "ZRServiceCommandLine.h"

class ZRSmtpCommandLine {
 public:
  using Switch = ZRCommandSwitch;

  // The switch an argument names, or null.
  static const Switch* Find(const char* argument);

  // Root's part of the command line, before the program becomes the
  // service account (ZRServiceCommandLine::RootStep).
  static void RootStep(int argc, char** argv);
  // Runs the command line; the exit code.
  static int Run(int argc, char** argv);
  [[noreturn]] static void Exit(int code) { ZRServiceCommandLine::Exit(code); }

  // Both settings objects, the unique-number counter and every table.
  static void LoadEverything();
  // The usage text, to out (stdout for -help, stderr after an unknown word).
  static void PrintUsage(FILE* out);
};
