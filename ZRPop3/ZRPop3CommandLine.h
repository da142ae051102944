// ZRPop3CommandLine: the program entry of ZRPop3.
//
//   ZRPop3                       runs the mail-access service in the
//                                foreground
//   ZRPop3 -debug                runs the same body as a console program
//   ZRPop3 <switch> [arguments]  one console action (Switches())
//
// A switch's first character is skipped ('-', '/' or any other) and the
// rest compared without case; a word that is no switch runs the service.
// Each action prints the line that names it ("Pop3 Service - ...\r\n"),
// does its work and ends the program with exit code 0, or 1 when it
// failed.
//
// For the main thread.
#pragma once

#include <cstddef>

class ZRPop3CommandLine {
 public:
  // One console switch.
  struct Switch {
    const char* word;
    int needs;           // arguments it needs after the switch
    const char* banner;  // printed first ("" for none)
    int (*action)(int argc, char** argv);
  };

  static const Switch* Switches(size_t* count);
  // The switch argument names, or null.
  static const Switch* Find(const char* argument);

  // Runs the command line; the exit code.
  static int Run(int argc, char** argv);
  // Flushes the output and leaves the process with the code (no
  // destructors run: threads may still be ending).
  [[noreturn]] static void Exit(int code);
};
