// ZRPop3CommandLine: the program entry of ZRPop3.
//
//   ZRPop3                       runs the mail-access service in the
//                                foreground
//   ZRPop3 -restart -automatic   restarts both services (the form the
//                                threads use after lock errors; nothing is
//                                read first)
//   ZRPop3 -debug                runs the same body as a console program
//   ZRPop3 <switch> [arguments]  one console action (Switches())
//
// A switch's first character is skipped ('-', '/' or any other) and the
// rest compared without case; a word that is no switch runs the service.
// Each action prints the line that names it ("Pop3 Service - ...\r\n"),
// does its work and ends the program after 100 ms with exit code 0, or 1
// when it failed. A switch whose argument is missing prints nothing and
// ends with 1.
//
// Actions that need the settings prepare them first (Prepare): both
// settings objects, the unique-number counter, the mail-access tables and,
// where the switch needs them, the SMTP tables. Service control goes
// through the service manager (systemd when it runs the machine, else the
// suite's local one); the restart of both services is the SMTP program's
// (ZRSmtpCommandLine::RestartAutomatic), which knows both.
//
// For the main thread.
#pragma once

#include <cstddef>

class ZRPop3CommandLine {
 public:
  // What a switch reads before it runs.
  enum class Load {
    kNothing,
    kSettings,       // both settings objects only
    kPop3Tables,     // the preparation, SMTP tables not loaded
    kAllTables,      // the preparation, SMTP tables loaded
  };

  // One console switch.
  struct Switch {
    const char* word;
    int needs;           // arguments it needs after the switch
    const char* banner;  // printed first ("" for none)
    Load load;
    bool bannerAfterLoad;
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

  // Reads what the switch needs (see Load).
  static void Prepare(Load load);
  static void PrintUsage();
};
