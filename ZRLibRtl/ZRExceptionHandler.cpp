// The process-wide crash capture core: see ZRExceptionHandler.h.
//
// A crash is reported in two stages. The first runs in the signal handler
// and uses only async-signal-safe calls: it creates the report and writes
// the exception, the fault address with its module, the registers, and
// captures the raw frames. The second runs in a forked child, a copy of the
// dying process that may itself crash without harm: it adds the symbolized
// call stack, the locals (gdb attached to the parent) and the globals of
// the faulting module. When the child fails, the parent writes the raw
// frames instead, so the report always holds a call stack.
#include "ZRExceptionHandler.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <typeinfo>
#include <vector>
#include <ucontext.h>
#include <unistd.h>

#include "ZRCrashSignal.h"
#include "ZRSymbolizer.h"
#include "ZRSys.h"
#include "ZRFileSys.h"

namespace {

using zr::sys::crash::Frame;
using zr::sys::crash::ModuleSpot;
using zr::sys::crash::SafeLine;

constexpr size_t kMaxFrames = 256;
// The child's time limit; gdb gets less, so that it is gone (and the
// parent running again) before the parent gives up on the child.
constexpr int kChildTimeoutMs = 20000;
constexpr int kGdbTimeoutMs = 12000;
// A fault this close to the stack pointer is the stack running out.
constexpr uint64_t kStackOverflowReach = 64 * 1024;

// The code an uncaught C++ exception is reported under.
constexpr uint32_t kCppExceptionCode = 0xE06D7363;

struct ExceptionName {
  uint32_t code;
  const char* name;
};

constexpr ExceptionName kExceptionNames[] = {
    {0x80000001, "GUARD_PAGE"},
    {0x80000002, "DATATYPE_MISALIGNMENT"},
    {0x80000003, "BREAKPOINT"},
    {0x80000004, "SINGLE_STEP"},
    {0xC0000005, "ACCESS_VIOLATION"},
    {0xC0000006, "IN_PAGE_ERROR"},
    {0xC0000008, "INVALID_HANDLE"},
    {0xC000001D, "ILLEGAL_INSTRUCTION"},
    {0xC0000025, "NONCONTINUABLE_EXCEPTION"},
    {0xC0000026, "INVALID_DISPOSITION"},
    {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008D, "FLT_DENORMAL_OPERAND"},
    {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
    {0xC000008F, "FLT_INEXACT_RESULT"},
    {0xC0000090, "FLT_INVALID_OPERATION"},
    {0xC0000091, "FLT_OVERFLOW"},
    {0xC0000092, "FLT_STACK_CHECK"},
    {0xC0000093, "FLT_UNDERFLOW"},
    {0xC0000094, "INT_DIVIDE_BY_ZERO"},
    {0xC0000095, "INT_OVERFLOW"},
    {0xC0000096, "PRIV_INSTRUCTION"},
    {0xC00000FD, "STACK_OVERFLOW"},
    {kCppExceptionCode, "CPP_EXCEPTION"},
};

// Signals and their si_code onto exception codes; kAnyCode matches the
// rest of a signal's codes. Signals without a row get 0xE0000000 + signal.
constexpr int kAnyCode = INT_MIN;
struct SignalCode {
  int signo;
  int siCode;
  uint32_t code;
};

constexpr SignalCode kSignalCodes[] = {
    {SIGSEGV, kAnyCode, 0xC0000005},
    {SIGBUS, BUS_ADRALN, 0x80000002},
    {SIGBUS, kAnyCode, 0xC0000006},
    {SIGILL, ILL_PRVOPC, 0xC0000096},
    {SIGILL, kAnyCode, 0xC000001D},
    {SIGFPE, FPE_INTDIV, 0xC0000094},
    {SIGFPE, FPE_INTOVF, 0xC0000095},
    {SIGFPE, FPE_FLTDIV, 0xC000008E},
    {SIGFPE, FPE_FLTOVF, 0xC0000091},
    {SIGFPE, FPE_FLTUND, 0xC0000093},
    {SIGFPE, FPE_FLTRES, 0xC000008F},
    {SIGFPE, FPE_FLTINV, 0xC0000090},
    {SIGFPE, FPE_FLTSUB, 0xC000008C},
};

// --- state --------------------------------------------------------------------
// Registration state, guarded by g_lock. What the handler and the child read
// is fixed before the handler is installed.
std::mutex g_lock;
int g_registrations = 0;
char g_reportPath[PATH_MAX] = {};
char g_gdbPath[PATH_MAX] = {};
std::atomic<bool> g_localsEnabled{true};
std::terminate_handler g_previousTerminate = nullptr;

// The uncaught C++ exception, recorded by the terminate handler.
std::atomic<bool> g_haveCppException{false};
char g_cppType[256] = {};
char g_cppText[512] = {};

// The crash being reported, for the child.
int g_reportFd = -1;
Frame g_frames[kMaxFrames];
size_t g_frameCount = 0;
uint64_t g_faultAddress = 0;
pid_t g_crashPid = 0;

void CopyBounded(char* target, size_t capacity, const char* source) {
  if (capacity == 0) return;
  size_t n = 0;
  for (; source && source[n] && n + 1 < capacity; ++n) target[n] = source[n];
  target[n] = '\0';
}

// --- exception names --------------------------------------------------------------

uint32_t ExceptionCode(int signo, const siginfo_t* info, const void* ucontext) {
  if (signo == SIGABRT && g_haveCppException) return kCppExceptionCode;
#if defined(__x86_64__)
  if (signo == SIGSEGV && info && ucontext) {
    const auto* uc = static_cast<const ucontext_t*>(ucontext);
    uint64_t sp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
    uint64_t addr = reinterpret_cast<uint64_t>(info->si_addr);
    if (addr + kStackOverflowReach >= sp && addr < sp + kStackOverflowReach) return 0xC00000FD;
  }
#endif
  for (const SignalCode& row : kSignalCodes) {
    if (row.signo != signo) continue;
    if (row.siCode == kAnyCode || (info && row.siCode == info->si_code)) return row.code;
  }
  return 0xE0000000u + static_cast<uint32_t>(signo);
}

// The name of a code, or the system's description of the signal.
const char* ExceptionText(uint32_t code, int signo) {
  for (const ExceptionName& row : kExceptionNames) {
    if (row.code == code) return row.name;
  }
  const char* text = sigdescr_np(signo);
  return text ? text : "";
}

// --- the report, first stage (async-signal-safe) ---------------------------------

void Put(int fd, const char* text) { zr::sys::crash::WriteAll(fd, text, strlen(text)); }

// The old report goes first; the new one is created exclusively and never
// through a link, so nothing planted at the path can redirect it.
int CreateReport(const char* path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (unlink(path) != 0 && errno != ENOENT) return -1;
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fchmod(fd, 0600);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void WriteException(int fd, int signo, const siginfo_t* info, const void* ucontext) {
  uint32_t code = ExceptionCode(signo, info, ucontext);
  SafeLine line;
  line.Add("Exception code: ").Hex(code, 8).Add(" ").Add(ExceptionText(code, signo)).Add("\r\n");
  zr::sys::crash::WriteLine(fd, line);
  if (code != kCppExceptionCode) return;
  line.Clear();
  line.Add("Exception type: ").Add(g_cppType).Add("\r\n");
  zr::sys::crash::WriteLine(fd, line);
  line.Clear();
  line.Add("Exception text: ").Add(g_cppText).Add("\r\n");
  zr::sys::crash::WriteLine(fd, line);
}

// "<segment>:<offset>" and the module path, or zeros and nothing.
void AddModuleSpot(SafeLine& line, uint64_t address, int segmentWidth, const char* separator) {
  ModuleSpot spot;
  zr::sys::crash::FindModule(address, &spot);
  line.Hex(spot.segment, segmentWidth).Add(":").Hex(spot.offset, 8).Add(separator).Add(spot.path);
}

void WriteFaultAddress(int fd, uint64_t address) {
  SafeLine line;
  line.Add("Fault address:  ").Hex(address, 16).Add(" ");
  AddModuleSpot(line, address, 2, " ");
  line.Add("\r\n");
  zr::sys::crash::WriteLine(fd, line);
}

#if defined(__x86_64__)
struct RegisterRow {
  const char* label;
  int index;
};

constexpr RegisterRow kRegisterRows[] = {
    {"RAX:", REG_RAX}, {"RBX:", REG_RBX}, {"RCX:", REG_RCX}, {"RDX:", REG_RDX},
    {"RSI:", REG_RSI}, {"RDI:", REG_RDI}, {"R8: ", REG_R8},  {"R9: ", REG_R9},
    {"R10:", REG_R10}, {"R11:", REG_R11}, {"R12:", REG_R12}, {"R13:", REG_R13},
    {"R14:", REG_R14}, {"R15:", REG_R15},
};
#endif

void WriteRegisters(int fd, const void* ucontext) {
  Put(fd, "\r\n**** Registers:\r\n");
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(ucontext);
  const greg_t* regs = uc->uc_mcontext.gregs;
  auto reg = [regs](int index) { return static_cast<uint64_t>(regs[index]); };
  SafeLine line;
  for (const RegisterRow& row : kRegisterRows) {
    line.Clear();
    line.Add(row.label).Hex(reg(row.index), 16).Add("\r\n");
    zr::sys::crash::WriteLine(fd, line);
  }
  // CS, GS, FS and (on current kernels) SS share one slot, 16 bits each.
  uint64_t selectors = reg(REG_CSGSFS);
  uint64_t cs = selectors & 0xFFFF;
  uint64_t gs = (selectors >> 16) & 0xFFFF;
  uint64_t fs = (selectors >> 32) & 0xFFFF;
  uint64_t ss = (selectors >> 48) & 0xFFFF;
  line.Clear();
  line.Add("CS:RIP:").Hex(cs, 4).Add(":").Hex(reg(REG_RIP), 16).Add("\r\n");
  zr::sys::crash::WriteLine(fd, line);
  line.Clear();
  line.Add("SS:RSP:").Hex(ss, 4).Add(":").Hex(reg(REG_RSP), 16).Add("  RBP:").Hex(reg(REG_RBP), 16).Add("\r\n");
  zr::sys::crash::WriteLine(fd, line);
  line.Clear();
  line.Add("FS:").Hex(fs, 4).Add("  GS:").Hex(gs, 4).Add("\r\n");
  zr::sys::crash::WriteLine(fd, line);
  line.Clear();
  line.Add("Flags:").Hex(reg(REG_EFL), 16).Add("\r\n");
  zr::sys::crash::WriteLine(fd, line);
#else
  (void)ucontext;
#endif
}

uint64_t InstructionAddress(const void* ucontext) {
#if defined(__x86_64__)
  return static_cast<uint64_t>(static_cast<const ucontext_t*>(ucontext)->uc_mcontext.gregs[REG_RIP]);
#else
  (void)ucontext;
  return 0;
#endif
}

void WriteStackHeading(int fd) {
  Put(fd, "\r\n**** Call stack:\r\n");
  Put(fd, "Address   Frame     Function            SourceFile\r\n");
}

// The frames as they are, for when the child could not name them.
void WriteRawStack(int fd) {
  WriteStackHeading(fd);
  for (size_t i = 0; i < g_frameCount; ++i) {
    SafeLine line;
    line.Hex(g_frames[i].ip, 16).Add("  ").Hex(g_frames[i].sp, 16).Add("  ");
    AddModuleSpot(line, g_frames[i].ip, 4, "\t");
    line.Add("\r\n");
    zr::sys::crash::WriteLine(fd, line);
  }
}

// --- the report, second stage (in the child) --------------------------------------

void Emit(int fd, const char* format, ...) ZR_PRINTF(2, 3);
void Emit(int fd, const char* format, ...) {
  char buffer[1024] = {};
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  Put(fd, buffer);
}

void WriteSymbolStack(int fd, const zr::sys::crash::Symbolizer& symbols) {
  WriteStackHeading(fd);
  for (size_t i = 0; i < g_frameCount; ++i) {
    uint64_t ip = g_frames[i].ip;
    // A caller's address is where the call returns to; the call itself
    // lies just before it.
    uint64_t lookup = (i == 0 || ip == 0) ? ip : ip - 1;
    zr::sys::crash::Symbolizer::Place place = symbols.Lookup(lookup);
    std::string text;
    char buffer[1024] = {};
    snprintf(buffer, sizeof(buffer), "%016llX  %016llX  ", static_cast<unsigned long long>(ip),
             static_cast<unsigned long long>(g_frames[i].sp));
    text += buffer;
    if (!place.function.empty()) {
      snprintf(buffer, sizeof(buffer), "%s+%08llX", place.function.c_str(),
               static_cast<unsigned long long>(place.displacement + (ip - lookup)));
    } else {
      ModuleSpot spot;
      zr::sys::crash::FindModule(ip, &spot);
      snprintf(buffer, sizeof(buffer), "%04X:%08llX\t%s", spot.segment,
               static_cast<unsigned long long>(spot.offset), spot.path);
    }
    text += buffer;
    if (!place.file.empty()) {
      snprintf(buffer, sizeof(buffer), "\t%s line %u", place.file.c_str(), place.line);
      text += buffer;
    }
    if (text.size() > 1021) text.resize(1021);
    text += "\r\n";
    Put(fd, text.c_str());
  }
}

// gdb's own chatter, which says nothing about the crash.
bool IsGdbNoise(const std::string& line) {
  return line.rfind("[Thread debugging using", 0) == 0 || line.rfind("Using host libthread_db", 0) == 0 ||
         line.rfind("[Inferior ", 0) == 0 || line.rfind("[New LWP", 0) == 0;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The crashing thread's frames above "<signal handler called>" are the
// reporter's own; the thread's story starts below them.
void DropReporterFrames(std::vector<std::string>& block) {
  for (size_t i = 1; i < block.size(); ++i) {
    if (block[i].find("<signal handler called>") == std::string::npos) continue;
    bool ours = false;
    for (size_t j = 1; j < i; ++j) ours = ours || block[j].find("zr::sys::crash::") != std::string::npos;
    if (!ours) return;
    size_t last = i;
    if (last + 1 < block.size() && block[last + 1] == "No locals.") ++last;
    block.erase(block.begin() + 1, block.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    return;
  }
}

// Copies gdb's output into the report with the report's line ends: one
// block per thread. What gdb says before the first thread is its current
// position (already in the blocks), or, when there is no thread at all,
// why it could not attach.
void CopyGdbOutput(int from, int fd) {
  if (lseek(from, 0, SEEK_SET) != 0) return;
  std::string text;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = read(from, chunk, sizeof(chunk))) > 0) text.append(chunk, static_cast<size_t>(n));
  std::vector<std::string> preamble;
  std::vector<std::vector<std::string>> threads;
  for (std::string& line : SplitLines(text)) {
    if (IsGdbNoise(line)) continue;
    if (line.rfind("Thread ", 0) == 0) threads.emplace_back();
    (threads.empty() ? preamble : threads.back()).push_back(std::move(line));
  }
  if (!threads.empty()) preamble.clear();
  for (auto& block : threads) DropReporterFrames(block);
  auto put = [fd](std::string line) {
    if (line.size() > 1021) line.resize(1021);
    line += "\r\n";
    Put(fd, line.c_str());
  };
  for (const std::string& line : preamble) put(line);
  for (const auto& block : threads) {
    for (const std::string& line : block) put(line);
  }
}

void WriteLocals(int fd) {
  if (!g_localsEnabled || !g_gdbPath[0]) return;
  Put(fd, "\r\n**** Local Variables And Parameters\r\n");
  int output = memfd_create("zr-crash-locals", MFD_CLOEXEC);
  if (output < 0) return;
  char pid[24];
  snprintf(pid, sizeof(pid), "%d", static_cast<int>(g_crashPid));
  const char* argv[] = {g_gdbPath, "-batch", "-nx", "-iex", "set debuginfod enabled off",
                        "-p", pid, "-ex", "thread apply all bt full", nullptr};
  zr::sys::crash::RunProgram(argv, output, kGdbTimeoutMs);
  // gdb killed at its time-out may leave the process stopped.
  kill(g_crashPid, SIGCONT);
  CopyGdbOutput(output, fd);
  close(output);
}

void WriteGlobals(int fd, const zr::sys::crash::Symbolizer& symbols) {
  Put(fd, "\r\n**** Global Variables\r\n");
  symbols.ForEachObject(g_faultAddress, [fd](uint64_t address, uint64_t size, const std::string& name) {
    Emit(fd, "Symbol: %016llX [%4llx] %s\r\n", static_cast<unsigned long long>(address),
         static_cast<unsigned long long>(size), name.c_str());
  });
}

bool WriteSecondStage() {
  zr::sys::crash::Symbolizer symbols;
  if (!symbols.Ready()) return false;
  WriteSymbolStack(g_reportFd, symbols);
  WriteLocals(g_reportFd);
  WriteGlobals(g_reportFd, symbols);
  return true;
}

// Yama (ptrace_scope 1) lets only an ancestor trace a process unless told.
void AllowTracing(pid_t child) { prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0); }

void WriteReport(int signo, siginfo_t* info, void* ucontext) {
  if (!g_reportPath[0]) return;
  int fd = CreateReport(g_reportPath);
  if (fd < 0) return;
  Put(fd, "**** Exception Handler Report\r\n");
  WriteException(fd, signo, info, ucontext);
  g_faultAddress = InstructionAddress(ucontext);
  WriteFaultAddress(fd, g_faultAddress);
  WriteRegisters(fd, ucontext);

  g_frameCount = zr::sys::crash::CaptureFrames(ucontext, g_frames, kMaxFrames);
  g_reportFd = fd;
  g_crashPid = getpid();
  if (!zr::sys::crash::RunInChild(WriteSecondStage, AllowTracing, kChildTimeoutMs)) WriteRawStack(fd);

  Put(fd, "\r\n**** End Of Report\r\n");
  fsync(fd);
  close(fd);
}

// --- uncaught C++ exceptions ------------------------------------------------------

void RecordCurrentException() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return;
  CopyBounded(g_cppType, sizeof(g_cppType), zr::sys::crash::Symbolizer::Demangle(type->name()).c_str());
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& e) {
    CopyBounded(g_cppText, sizeof(g_cppText), e.what());
  } catch (...) {
  }
  // The text becomes one report line, whatever it holds.
  for (char* p = g_cppText; *p; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20) *p = ' ';
  }
  g_haveCppException = true;
}

// Called while the thrown exception's stack is still intact; the abort that
// follows is reported with that stack.
[[noreturn]] void OnTerminate() {
  RecordCurrentException();
  std::terminate_handler previous = g_previousTerminate;
  if (previous) previous();
  abort();
}

// --- the report path -----------------------------------------------------------------


// The program's name with ".err" for its extension (or appended: Linux
// programs rarely have one, and the name must never stay the program's).
std::string ReportFileName(const std::string& program) {
  size_t dot = program.rfind('.');
  if (dot != std::string::npos && program.size() - dot - 1 > 2) return program.substr(0, dot) + ".err";
  return program + ".err";
}

std::string DatedFileName(const std::string& program) {
  time_t now = static_cast<time_t>(zr::sys::Now());
  struct tm local = {};
  localtime_r(&now, &local);
  char prefix[32];
  snprintf(prefix, sizeof(prefix), "%04d%02d%02d_%02d%02d_", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min);
  return prefix + ReportFileName(program);
}

std::string ChooseReportPath() {
  std::string program = zr::sys::ProgramName();
  if (program.empty()) program = "program";
  const char* temp = getenv("TEMP");
  if (!temp || !*temp) temp = getenv("TMPDIR");
  if (temp && *temp) {
    if (zr::sys::IsPrivateFolder(temp)) return zr::sys::JoinPath(temp, DatedFileName(program));
  } else {
    std::string folder = zr::sys::ProgramFolder();
    if (zr::sys::IsPrivateFolder(folder)) return zr::sys::JoinPath(folder, ReportFileName(program));
  }
  std::string logDir = zr::sys::LogDir();
  zr::sys::MakeDirs(logDir, 0700);
  if (zr::sys::IsPrivateFolder(logDir)) return zr::sys::JoinPath(logDir, DatedFileName(program));
  return {};
}

std::string FindGdb() {
  const char* path = getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = zr::sys::JoinPath(dir, "gdb");
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

extern "C" {

void ZRExceptionHandlerRegister(void) {
  std::lock_guard<std::mutex> lock(g_lock);
  ZRExceptionHandlerThreadInit();
  if (g_registrations++ == 0) {
    CopyBounded(g_reportPath, sizeof(g_reportPath), ChooseReportPath().c_str());
    CopyBounded(g_gdbPath, sizeof(g_gdbPath), FindGdb().c_str());
    zr::sys::crash::WarmUpUnwinder();
  }
  // Every registration arms the process, as every module's filter goes in
  // when the module loads: a handler the program put in place since the
  // last registration becomes the one the report hands on to.
  std::terminate_handler previous = std::set_terminate(OnTerminate);
  if (previous != OnTerminate) g_previousTerminate = previous;
  zr::sys::crash::Install(WriteReport);
}

void ZRExceptionHandlerUnregister(void) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_registrations == 0 || --g_registrations > 0) return;
  zr::sys::crash::Restore();
  if (std::get_terminate() == OnTerminate) std::set_terminate(g_previousTerminate);
}

bool ZRExceptionHandlerThreadInit(void) { return zr::sys::crash::GiveAltStack(); }

void ZRExceptionHandlerThreadExit(void) { zr::sys::crash::TakeAltStack(); }

size_t ZRExceptionHandlerGetReportPath(char* target, size_t capacity) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!target || capacity == 0) return 0;
  memset(target, 0, capacity);
  if (g_registrations == 0) return 0;
  CopyBounded(target, capacity, g_reportPath);
  return strlen(target);
}

void ZRExceptionHandlerSetLocals(bool enabled) { g_localsEnabled = enabled; }

}  // extern "C"
