// ZRExecuteCommand: runs the configured external command on one message
// file: the program (or the "Extra Command" setting) with the message file
// (its name, run in its folder; or its full path with byPath) and the phase
// word ("SMTP", "POP3", "DISPATCH", "MOVE", "NONE") as its arguments, within
// the time-out (or "Extra Command Time Out"), in seconds.
//
// Callers go on with the message whatever the command did: the result is
// always false. No state; thread-safe.
#pragma once

#include "ZRObject.h"

class ZRExecuteCommand : public ZRObject {
 public:
  // program null: the setting; timeoutSeconds -1: the setting.
  bool ExecuteCommand(const char* messagePath, const char* program, const char* word, bool hide,
                      bool minimise, bool byPath, int timeoutSeconds, bool inherit);
};
