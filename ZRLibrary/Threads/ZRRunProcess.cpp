// External programs with time-outs (see ZRRunProcess.h).
#include "ZRRunProcess.h"

#include <atomic>
#include <csignal>
#include <string>

#include "ZRLibOutput.h"
#include "ZRRtlFile.h"

namespace {

// Shared by all objects and atomic, since one thread may change it while others are running
// programs.
std::atomic<int32_t> g_quitWait{2000};

// Building a std::string from a null pointer is undefined, so null becomes empty here.
std::string Text(const char* s) { return s ? s : ""; }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The program's part of a command line and of the argv: quoted, unless the
// text begins with a quote already (then it is used as it stands).
std::string ProgramText(const std::string& program) {
  return !program.empty() && program[0] == '"' ? program : Quoted(program);
}
std::vector<std::string> ProgramArgv(const std::string& program) {
  // A leading quote makes the text a command line: "/opt/a b/scan" -q, with those quotes, gives
  // two arguments. Without a leading quote the whole text, spaces included, is the name of one
  // program.
  if (!program.empty() && program[0] == '"') return zr::sys::SplitCommandLine(program);
  return {program};
}

}  // namespace

ZRRunProcess::ZRRunProcess() : m_Directory(288), m_CommandLine(1024) {}

ZRRunProcess::~ZRRunProcess() = default;

void ZRRunProcess::SetQuitWait(int32_t milliseconds) { g_quitWait = milliseconds; }

void ZRRunProcess::SetDirectoryOf(const char* path) {
  std::string copy = Text(path);
  // ZRRemoveFileName gets a writable, terminated copy, so the caller's path stays as it was.
  std::vector<char> buffer(copy.begin(), copy.end());
  buffer.push_back('\0');
  // A bare file name has no folder: the child runs in ours.
  bool hasFolder = copy.find_first_of("/\\") != std::string::npos;
  if (hasFolder) ZRRemoveFileName(buffer.data());
  m_Directory.Set(hasFolder ? buffer.data() : "");
}

void ZRRunProcess::Log(const char* directoryLabel) {
  ZRLibWriteLog(__FILE__, __LINE__, "ZRRunProcess", "PRC: Executing Command <%s>", GetCommandLine());
  ZRLibWriteLog(__FILE__, __LINE__, "ZRRunProcess", "PRC: %s <%s>", directoryLabel, GetDirectory());
}

int ZRRunProcess::RunSimple(const char* commandLine, int32_t timeoutMs, const char* path, bool hide,
                            bool minimise, bool inherit) {
  if (Text(commandLine).empty()) return -1;
  m_CommandLine.Set(commandLine);
  // The line is kept for the log and GetCommandLine; the child is started from the split
  // arguments.
  m_Argv = zr::sys::SplitCommandLine(commandLine);
  SetDirectoryOf(path);
  Log("   From Directory");
  return Run(timeoutMs, hide, minimise, inherit);
}

int ZRRunProcess::RunProgram(const char* program, int32_t timeoutMs, const char* path, bool hide,
                             bool minimise, bool inherit) {
  std::string p = Text(program);
  if (p.empty()) return -1;
  m_CommandLine.Set(ProgramText(p).c_str());
  m_Argv = ProgramArgv(p);
  SetDirectoryOf(path);
  Log("    For Directory");
  return Run(timeoutMs, hide, minimise, inherit);
}

// Builds the command twice, as quoted text for the log and as separate arguments for the child.
// Both must be changed together, or the log will show something other than what ran.
int ZRRunProcess::RunProgramWithFile(const char* program, int32_t timeoutMs, const char* filePath,
                                     const char* word, bool hide, bool minimise, bool inherit, bool fullPath) {
  std::string p = Text(program);
  if (p.empty()) return -1;
  // The bare name is enough for the child because it runs in the file's folder.
  std::string file = fullPath ? Text(filePath) : Text(ZRFindFileName(Text(filePath).c_str()));
  m_CommandLine.Set((ProgramText(p) + " " + Quoted(file) + " " + Quoted(Text(word))).c_str());
  m_Argv = ProgramArgv(p);
  m_Argv.push_back(file);
  m_Argv.push_back(Text(word));
  SetDirectoryOf(filePath);
  Log("    For Directory");
  return Run(timeoutMs, hide, minimise, inherit);
}

int ZRRunProcess::RunProgramWithPath(const char* program, int32_t timeoutMs, const char* filePath,
                                     const char* word, bool hide, bool minimise, bool inherit, bool fullPath) {
  // The name does not decide the form of the file argument; fullPath does, here as in
  // RunProgramWithFile.
  return RunProgramWithFile(program, timeoutMs, filePath, word, hide, minimise, inherit, fullPath);
}

int ZRRunProcess::RunProgramWithSwitch(const char* program, const char* switchText, int32_t timeoutMs,
                                       const char* filePath, bool hide, bool minimise, bool inherit,
                                       bool fullPath) {
  // The order is program, switch parts, file. An empty switch adds no argument, so the file then
  // follows the program directly.
  std::string p = Text(program);
  if (p.empty()) return -1;
  std::string file = fullPath ? Text(filePath) : Text(ZRFindFileName(Text(filePath).c_str()));
  std::string line = ProgramText(p);
  m_Argv = ProgramArgv(p);
  std::string sw = Text(switchText);
  if (!sw.empty()) {
    line += " " + sw;
    // The switch is "the program's own arguments": split as a command line
    // would be, after a placeholder program name.
    std::vector<std::string> parts = zr::sys::SplitCommandLine("x " + sw);
    // The first part is the placeholder and is left out: a switch of -a "b c" adds the two
    // arguments -a and b c.
    m_Argv.insert(m_Argv.end(), parts.begin() + 1, parts.end());
  }
  line += " " + Quoted(file);
  m_Argv.push_back(file);
  m_CommandLine.Set(line.c_str());
  SetDirectoryOf(filePath);
  Log("    For Directory");
  return Run(timeoutMs, hide, minimise, inherit);
}

// Needs m_Argv and the directory set beforehand, which the RunSimple and RunProgram methods do.
int ZRRunProcess::Run(int32_t timeoutMs, bool, bool, bool) {
  if (m_Argv.empty() || !m_Child.Start(m_Argv, GetDirectory())) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRRunProcess::Run", "PRC: Execute Command Process creation failed");
    return -1;
  }
  return WaitTillEnd(timeoutMs);
}

int ZRRunProcess::WaitTillEnd(int32_t timeoutMs) {
  int code = -1;
  if (!m_Child.Running()) return -1;
  // The 0 is not a result: it travels through FinishProcess to KillProcess, which ignores it. The
  // code comes from how the child really ended.
  if (!m_Child.Wait(timeoutMs, &code)) code = FinishProcess(0);
  return code;
}

// A child that ends within the quit wait still reports its own code; only one that outlasts it is
// killed.
int ZRRunProcess::FinishProcess(int exitCode) {
  if (!m_Child.Running()) return -1;
  m_Child.SignalGroup(SIGTERM);
  int code = -1;
  if (m_Child.Wait(g_quitWait, &code)) return code;
  return KillProcess(exitCode);
}

int ZRRunProcess::KillProcess(int) {
  // The child may have ended since the last wait; then there is nothing left to kill and no code
  // to report.
  if (!m_Child.Running()) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRRunProcess::KillProcess",
                  "PRC: GetExitCodeProcess cannot return Information");
    return -1;
  }
  ZRLibWriteLog(__FILE__, __LINE__, "ZRRunProcess::KillProcess", "PRC: TerminateProcess '0x%08x'",
                static_cast<unsigned>(m_Child.Pid()));
  return m_Child.Kill();
}
