// ZRSmtpCommandLine: the program entry of ZRSmtp.
//
//   ZRSmtp                       runs the SMTP service in the foreground
//   ZRSmtp -restart -automatic   restarts both services (the form the
//                                threads use after lock errors)
//   ZRSmtp <switch> [arguments]  one console action (Switches())
//
// A switch's first character is skipped ('-', '/' or any other) and the
// rest compared without case; a word that is no switch runs the service.
// Each action prints the line that names it ("Smtp Service - ...\r\n"),
// does its work and ends the program after 100 ms with exit code 0, or 1
// when it failed. An action whose argument is missing does nothing.
//
// Service control (install, start, stop, ...) goes through the service
// manager: systemd when it runs the machine, else the suite's local one.
// The restart of both services: under systemd "systemctl restart
// --no-block" of the two units (a process the service started dies with
// the service's unit, so it must not do the work itself there); without
// systemd the installer's "-stop" and "-start" from the program folder
// when it is there, else the local manager stops and starts them.
//
// For the main thread.
#pragma once

#include <cstddef>

class ZRSmtpCommandLine {
 public:
  // One console switch.
  struct Switch {
    const char* word;
    int needs;            // arguments it needs after the switch
    const char* banner;   // printed first ("" for none)
    bool loadFirst;       // load everything before the banner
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

  // Both settings objects, the unique-number counter and every table.
  static void LoadEverything();
  static void PrintUsage();
  // The restart of both services.
  static int RestartAutomatic();
};
