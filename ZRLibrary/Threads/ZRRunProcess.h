// ZRRunProcess: runs one external program, waits for it with a time-out,
// asks it to finish and kills it when it does not, and reports its exit code.
//
// Programs run from an argument vector, never through a shell, so a file
// name or a phase word can never change what runs. The commands the suite
// builds (RunProgram, RunProgramWithFile/Path/Switch) pass each part as one
// argument; a configured command line (RunSimple) is split by the Windows
// command-line rules. The child gets stdio on /dev/null, none of our other
// descriptors, and a process group of its own: at its time-out the whole
// group is asked to end (SIGTERM), and after the quit wait (2000 ms) killed
// (SIGKILL), so the grandchildren of a script end with it.
//
// Exit codes: the child's exit status; -1 when nothing could be started,
// when the child ended by a signal (a kill at its time-out included: a hung
// scanner that had to be killed never reads as "clean") or when the status
// cannot be read. The hide, minimise and inherit flags have no meaning here.
//
// Ownership: one object per run; a child still running when the object goes
// is killed with its group. Thread-safety: one thread per object; the
// caller blocks for the run (at most the time-out, the quit wait and the kill).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZRMem.h"
#include "ZRObject.h"
#include "ZRProcess.h"

class ZRRunProcess : public ZRObject {
 public:
  ZRRunProcess();
  ~ZRRunProcess() override;
  ZRRunProcess(const ZRRunProcess&) = delete;
  ZRRunProcess& operator=(const ZRRunProcess&) = delete;

  // A configured command line, split by the Windows rules; runs in the
  // folder of path ("" or no folder: ours).
  int RunSimple(const char* commandLine, int32_t timeoutMs, const char* path, bool hide, bool minimise,
                bool inherit);
  // The program alone (a program text that begins with '"' is a command
  // line of its own and is split).
  int RunProgram(const char* program, int32_t timeoutMs, const char* path, bool hide, bool minimise,
                 bool inherit);
  // program, the file (its full path, or its name when fullPath is clear)
  // and the word; runs in the file's folder.
  int RunProgramWithFile(const char* program, int32_t timeoutMs, const char* filePath, const char* word,
                         bool hide, bool minimise, bool inherit, bool fullPath);
  int RunProgramWithPath(const char* program, int32_t timeoutMs, const char* filePath, const char* word,
                         bool hide, bool minimise, bool inherit, bool fullPath);
  // program, the switch (when not empty; split by the Windows rules) and
  // the file; no word.
  int RunProgramWithSwitch(const char* program, const char* switchText, int32_t timeoutMs,
                           const char* filePath, bool hide, bool minimise, bool inherit, bool fullPath);

  int Run(int32_t timeoutMs, bool hide, bool minimise, bool inherit);
  int WaitTillEnd(int32_t timeoutMs);
  int FinishProcess(int exitCode);
  int KillProcess(int exitCode);

  const char* GetCommandLine() const { return m_CommandLine.GetData() ? m_CommandLine.GetData() : ""; }
  const char* GetDirectory() const { return m_Directory.GetData() ? m_Directory.GetData() : ""; }
  const std::vector<std::string>& GetArguments() const { return m_Argv; }
  pid_t GetProcessId() const { return m_Child.Pid(); }

  // How long a child asked to quit may take before it is killed (2000 ms).
  static void SetQuitWait(int32_t milliseconds);

 private:
  bool Prepare(const char* program, const char* path);
  void SetDirectoryOf(const char* path);
  void Log(const char* directoryLabel);

  ZRMem m_Directory;
  ZRMem m_CommandLine;
  std::vector<std::string> m_Argv;
  zr::sys::ChildProcess m_Child;
};
