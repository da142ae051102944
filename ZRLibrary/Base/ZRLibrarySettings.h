// ZRLibrarySettings: the few settings the file, directory, thread and
// external-command classes read, with their defaults, behind one small
// accessor until the settings objects provide them.
//
// Values:
//   "Directory Cache Life"    seconds a cached listing stays valid (120)
//   "Directory Entries Count" initial size and growth step of a listing (512)
//   "Directory Table Count"   cached listings a directory table holds (512)
//   "Extra Command"           program run on message files ("")
//   "Extra Command Time Out"  its time-out in seconds (5)
//   thread stack size         bytes of stack per thread (1 MiB)
//   change-event owner        the program's owner name for change events
//   stop-threads check        whether the program's stop-threads event is
//                             set (none: never, as in the desktop programs)
//   "Use Automatic Lock"      tables take their cross-process lock (1)
//   "Use Active Template"     tables go through the data server (0)
//
// Setters exist for the settings objects and for tests. Every function is
// thread-safe.
#pragma once

#include <cstddef>
#include <string>

class ZRLibrarySettings {
 public:
  static int DirectoryCacheLife();
  static void SetDirectoryCacheLife(int seconds);
  static int DirectoryEntriesCount();
  static void SetDirectoryEntriesCount(int count);
  static int DirectoryTableCount();
  static void SetDirectoryTableCount(int count);

  static std::string ExtraCommand();
  static void SetExtraCommand(const char* program);
  static int ExtraCommandTimeOut();
  static void SetExtraCommandTimeOut(int seconds);

  static size_t ThreadStackSize();
  static void SetThreadStackSize(size_t bytes);

  // The owner name of the program's change events: the one set, else the
  // program identity's (ZRProgramEventOwner).
  static std::string ChangeEventOwner();
  static void SetChangeEventOwner(const char* owner);

  // The stop-threads event of the program: a function that tells whether
  // it is set (null: the program has none).
  using StopCheck = bool (*)();
  static bool StopThreadsSet();
  static void SetStopThreadsCheck(StopCheck check);

  // The two SMTP-side switches every program's tables obey.
  static bool UseAutomaticLock();
  static void SetUseAutomaticLock(bool on);
  static bool UseActiveTemplate();
  static void SetUseActiveTemplate(bool on);

  // Back to the defaults (tests).
  static void ResetDefaults();
};
