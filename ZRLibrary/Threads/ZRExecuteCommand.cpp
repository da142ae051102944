// The configured external command on a message file (see ZRExecuteCommand.h).
#include "ZRExecuteCommand.h"

#include <memory>
#include <string>

#include "ZRLibrarySettings.h"
#include "ZRRunProcess.h"

// A null program selects the setting, while an empty one selects nothing and ends the call without
// a run. The call blocks until the command is over, and its exit code is dropped.
bool ZRExecuteCommand::ExecuteCommand(const char* messagePath, const char* program, const char* word, bool hide,
                                      bool minimise, bool byPath, int timeoutSeconds, bool inherit) {
  std::string command = program ? program : ZRLibrarySettings::ExtraCommand();
  if (timeoutSeconds == -1) timeoutSeconds = ZRLibrarySettings::ExtraCommandTimeOut();
  if (command.empty()) return false;
  // 30 s becomes 30000 ms; every negative value is passed on as -1.
  int32_t timeoutMs = timeoutSeconds < 0 ? -1 : timeoutSeconds * 1000;
  auto process = std::make_unique<ZRRunProcess>();
  if (byPath)
    process->RunProgramWithPath(command.c_str(), timeoutMs, messagePath, word, hide, minimise, inherit, true);
  else
    process->RunProgramWithFile(command.c_str(), timeoutMs, messagePath, word, hide, minimise, inherit, false);
  return false;
}
