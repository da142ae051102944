// Signal plumbing of the crash reporter (private to libZRLibRtl.so).
//
// - Crash signals: Install() puts one handler on SIGSEGV, SIGBUS, SIGILL,
//   SIGFPE and SIGABRT (SA_SIGINFO|SA_ONSTACK), keeping the actions it
//   replaces. The handler lets one thread at a time through to the report
//   callback, then restores the replaced actions and hands the signal on:
//   to the replaced handler, or re-raised with the default action.
// - Alternate stacks: GiveAltStack() gives the calling thread a guarded
//   stack of its own for the handler, so a stack overflow can be reported.
// - Async-signal-safe helpers for the report: a line builder, full writes,
//   the module and segment of an address (from /proc/self/maps and the ELF
//   program headers in memory), the raw frames of the interrupted thread
//   (libunwind), and a child process that runs on a large fresh stack with
//   a time limit.
//
// Everything that runs inside the handler uses only async-signal-safe calls
// and static storage; Install, Restore and GiveAltStack are for normal
// context and are serialised by the caller.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace zr::sys::crash {

// Called once per crash, on the crashing thread, inside the handler.
using ReportCallback = void (*)(int signo, siginfo_t* info, void* ucontext);

// Installs the handler for the crash signals; true when all were installed.
bool Install(ReportCallback report);
// Puts back the replaced actions where ours are still in place; a signal
// whose action someone changed after us keeps theirs. While the handler is
// not installed, a crash that still reaches it (through a chain) is only
// passed on.
void Restore();

// Gives the calling thread an alternate signal stack unless it has one;
// true when it has one afterwards. TakeAltStack frees the stack given here.
bool GiveAltStack();
void TakeAltStack();

// A report line of at most 1023 characters, built without the C library's
// formatting (not async-signal-safe); what does not fit is cut.
class SafeLine {
 public:
  SafeLine& Add(const char* text);
  SafeLine& Add(const char* text, size_t length);
  SafeLine& Hex(uint64_t value, int width);   // upper-case, zero-padded
  SafeLine& Dec(uint64_t value);
  SafeLine& Fill(char c, size_t column);      // pads with c up to a column
  const char* Data() const { return buffer_; }
  size_t Size() const { return length_; }
  void Clear() { length_ = 0; buffer_[0] = '\0'; }

 private:
  char buffer_[1024] = {};
  size_t length_ = 0;
};

// Writes everything, retrying after EINTR and short writes.
bool WriteAll(int fd, const char* data, size_t size);
inline bool WriteLine(int fd, const SafeLine& line) {
  return WriteAll(fd, line.Data(), line.Size());
}

// Where an address lies: the module's file path, the loadable segment
// (PT_LOAD entries counted from 1) and the offset inside it. segment is 0
// and path empty when the address lies in no file-backed module.
struct ModuleSpot {
  unsigned segment = 0;
  uint64_t offset = 0;
  uint64_t moduleStart = 0;  // lowest mapping of the module
  char path[512] = {};
};
bool FindModule(uint64_t address, ModuleSpot* spot);

// Raw frames of the interrupted thread, starting with the interrupted
// instruction. sp is each frame's stack pointer: code built without frame
// pointers leaves RBP meaningless, the stack pointer always locates the frame.
struct Frame {
  uint64_t ip = 0;
  uint64_t sp = 0;
};
size_t CaptureFrames(void* ucontext, Frame* frames, size_t max);
// Unwinds once in normal context, so that the lazy set-up of the unwinder
// does not happen inside a handler.
void WarmUpUnwinder();

// Runs work() in a forked child on a fresh 8 MiB stack, with the crash
// signals at their default actions. The parent waits at most timeoutMs
// (then kills the child). ready(child) runs in the parent before the child
// starts working (for example to allow it to trace the parent). True when
// the child exited with status 0, that is when work() returned true.
bool RunInChild(bool (*work)(), void (*ready)(pid_t child), int timeoutMs);

// Runs a program (argv, null-terminated) with its output and errors sent to
// fd, waiting at most timeoutMs. For use in a child made by RunInChild.
bool RunProgram(const char* const* argv, int fd, int timeoutMs);

// Sleeps a number of milliseconds (async-signal-safe).
void SleepMs(int ms);

}  // namespace zr::sys::crash
