// ZRTrace: the process-wide writer behind the exports of ZRLibTrace.h.
//
// It keeps up to 16 open files (slots) and the rules for naming, opening,
// reopening and closing them:
//   slot 0 daily log (log lock), slot 1 process trace (trace lock),
//   slots 2-14 journals by prefix (journal lock; see GetJournalSlot).
// A file is opened by the first write after a close, closed by the first
// write more than 120 s after it was opened (so a new date takes effect and
// readers see whole files), and closed once no write reached it for 600 s.
// Each line is formatted into one buffer and appended with one write.
//
// The journal of a listed prefix (a line per protocol command, from every
// session thread at once) is written by whichever thread finds no other
// writing it: a thread that comes meanwhile leaves its line queued and goes
// on, and the writer appends the queued lines too, in their order, with one
// write per round, until none waits. No session waits asleep for another's
// write; a line is in the file at most one round after its call returned.
//
// GetInstance creates the writer on first use and never destroys it, and
// its three locks live as long (a thread that writes during a fatal exit
// never meets a destroyed writer). Thread-safe: a write holds exactly one of
// the three locks; idle files are closed after it is released, each under
// its own slot's lock. Failures are silent: a line that cannot be written
// is dropped and the next write tries again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "ZRAppendFile.h"
#include "ZRExport.h"
#include "ZRObject.h"
#include "ZRW3CRecord.h"

class ZRCriticalSection;

class ZR_EXPORT ZRTrace : public ZRObject {
 public:
  static constexpr int kSlots = 16;
  static constexpr int kLogSlot = 0;
  static constexpr int kTraceSlot = 1;
  static constexpr int kOtherJournalSlot = 2;
  static constexpr int64_t kReopenSeconds = 120;
  static constexpr int64_t kIdleSeconds = 600;
  static constexpr size_t kMessageSize = 512;
  static constexpr size_t kErrorTextSize = 256;
  static constexpr size_t kTraceErrorTextSize = 320;

  enum class TraceKind { Debug, Info, Error };

  // The process-wide writer (all trace switches off).
  static ZRTrace* GetInstance();

  // Switches in the order of the original interface: error, debug, dump, info.
  ZRTrace(bool error, bool debug, bool dump, bool info);
  ~ZRTrace() override;
  ZRTrace(const ZRTrace&) = delete;
  ZRTrace& operator=(const ZRTrace&) = delete;

  bool IsAlive() const { return m_bAlive.load(std::memory_order_acquire); }
  bool ErrorOn() const { return m_bError; }
  bool DebugOn() const { return m_bDebug; }
  bool InfoOn() const { return m_bInfo; }
  bool DumpOn() const { return m_bDump; }

  // Settings (see SetLogDirectoryDll, SetModuleHandleDll).
  void SetLogDirectory(const char* directory);
  void SetModule(const void* module);
  // The directory in force and the base of the file names (for tests and tools).
  std::string LogDirectory() const;
  std::string BaseName() const;

  // Daily log.
  void WriteLog(const char* file, int line, const char* message);
  void WriteLogError(const char* file, int line, const char* context, const char* errorText);
  void WriteLogDump(const char* file, int line, const char* function, const void* address,
                    size_t count);
  // Journals.
  void WriteW3C(const char* prefix, const char* file, int line, const ZRW3CRecord* record,
                bool writeHeader);
  void WriteJnl(const char* prefix, const char* message);
  // Process trace (the caller checks the switch). errorText is null for
  // records of kind Debug and Info.
  void WriteTrace(TraceKind kind, const char* file, int line, const char* function,
                  const char* message, const char* errorText);
  void WriteTraceDump(const char* file, int line, const char* function, const void* address,
                      size_t count);

  // Closes every file whose last write lies more than 600 s back.
  void CloseIdleFiles();

  // The slot of a journal prefix (compared without case); 2 for any other.
  static int GetJournalSlot(const char* prefix);
  // "<text> (<code>)" of a system error code (errno, a resolver code below
  // 0, or a socket error code); empty when there is no text or it does not
  // fit in capacity with room to spare.
  static void FormatErrorText(int code, char* target, size_t capacity);

 private:
  struct Slot {
    zr::sys::AppendFile file;
    std::atomic<bool> open{false};
    std::atomic<int64_t> opened{0};
    std::atomic<int64_t> lastWrite{0};
    char path[4096] = {};
    // A listed journal's lines that wait for the thread writing them
    // (AppendJournal); the lock guards both and is held for a copy only.
    std::mutex queueLock;
    std::string queued;
    bool draining = false;
  };

  // Open the slot's file for the current name (closing an outdated one);
  // false when no file could be opened. *created tells a new file.
  bool OpenLogFile(int64_t now);
  bool OpenJournalFile(int slot, const char* prefix, int64_t now, bool* created);
  bool OpenProcessTraceFile(int64_t now);
  bool OpenSlot(int slot, const char* directory, const char* fileName, int64_t now,
                bool* created);
  void WriteSlot(int slot, const char* data, size_t size);
  // With the slot's lock held: the journal's file for now (its header first
  // when it is new, and once more when header asks), then the bytes.
  void WriteJournal(int slot, const char* prefix, int64_t now, const char* data, size_t size, bool header);
  // Appends a line to the journal of a listed prefix's slot (see the top).
  void AppendJournal(int slot, const char* data, size_t size);
  void AfterWrite(int slot, int64_t now);
  void CloseSlot(int slot);
  void CloseIdleFiles(int64_t now);
  ZRCriticalSection& LockOf(int slot);
  void CopySettings(char* directory, size_t dirCapacity, char* base, size_t baseCapacity) const;

  std::atomic<bool> m_bAlive{false};
  bool m_bError;
  bool m_bDebug;
  bool m_bInfo;
  bool m_bDump;
  Slot m_Slots[kSlots];
  mutable std::mutex m_Settings;  // guards the texts below
  std::string m_LogDirectory;
  std::string m_DefaultDirectory;  // <ProgramFolder()>/Log
  std::string m_BaseName;
};
