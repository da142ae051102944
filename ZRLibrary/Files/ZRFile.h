// ZRFile: the buffered file of the class library.
//
// One object names one path and, while open, holds one stdio stream on it.
// Every write and read flushes at once, so another process sees a file's
// state at any time. Opening may take a cross-process lock on the path (a
// semaphore named after the path text, held from open to close; another
// user waits up to 300 s for it, then its open fails), so several programs
// can serialise whole uses of one file. An open may be deferred to the
// first input or output call.
//
// Modes are C modes ("r", "a+", "wb"...). A mode without 'b' is a text
// mode: the Put/Print/Write/Get calls store a line feed as CR LF and read
// CR LF back as a line feed, as text files on Windows do. Tell and seek are
// byte offsets of the file; the stream from GetStream or operator FILE* is
// raw (no translation) for callers that read it directly.
//
// Also: the file's unique number and time stamp read from its name, file
// dates, delete and rename, and a change event named after the path.
//
// Ownership: the object owns its stream, its path lock and its change
// event; the destructor closes and releases them. Thread-safety: one thread
// uses an object at a time. Failures are results (false, 0 or -1); only
// Ferror, SetFileCreateDate and an open of an already open object log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "ZRBaseLock.h"
#include "ZREvent.h"
#include "ZRExport.h"
#include "ZRSemaphore.h"

class ZRFile : public ZRBaseLock {
 public:
  // Time-out of the path lock taken by an open, in milliseconds (300000;
  // tests shorten it).
  static int32_t LockTimeOut();
  static void SetLockTimeOut(int32_t milliseconds);

  ZRFile();
  ZRFile(const char* path, const char* mode, bool lock);
  ~ZRFile() override;
  ZRFile(const ZRFile&) = delete;
  ZRFile& operator=(const ZRFile&) = delete;

  // --- path lock ---------------------------------------------------------------
  // Lock, Lock4Read and Lock4Write are LockOrReturn: a file lock never ends
  // the program. With doLock false nothing is locked and true returned.
  bool Lock(const char* owner, int line, int32_t timeoutMs, bool doLock) override;
  bool LockOrReturn(const char* owner, int line, int32_t timeoutMs, bool doLock) override;
  bool Lock4Read(const char* owner, int line, int32_t timeoutMs, bool doLock) override;
  bool Lock4Write(const char* owner, int line, int32_t timeoutMs, bool doLock) override;
  // Releases and deletes the path lock when one is held; always true.
  bool UnLock(int32_t count, bool doUnlock) override;
  bool UnLock4Read(int32_t count, bool doUnlock) override;
  bool UnLock4Write(int32_t count, bool doUnlock) override;

  // --- opening -------------------------------------------------------------------
  // Records path, mode and lock flag and opens. An object that is already
  // open stays on its stream (a debug line is logged when the path
  // differs) and returns true: close first to open another file.
  bool FileOpen(const char* path, const char* mode, bool lock);
  // Closes and opens the same path with another mode.
  bool ReOpen(const char* mode);
  // Records the three values; the open happens at the first I/O call.
  bool OpenDefered(const char* path, const char* mode, bool lock);
  // True when open; performs a deferred open.
  bool OpenIfDefered();
  // Closes and releases the lock. False when nothing was open or the close
  // failed (a buffered write that never reached the file: keep what it
  // held where it was).
  [[nodiscard]] bool FileClose();
  // Closes where the close cannot lose what the caller keeps: a file it
  // only read, one it is about to remove, or one whose bytes it synced and
  // checked already. A failed close of a file opened for writing is still
  // logged with its path.
  void FileCloseSafe();
  void FreeSemaphore();
  void FreeEvent();
  void FreeHandles();

  // --- input and output (each first performs a deferred open) ----------------------
  // A write call succeeds only when every byte reached the file: the write
  // itself and the flush after it (a full disk is a failure, never a
  // success).
  [[nodiscard]] bool FilePut(const char* text);
  [[nodiscard]] bool FilePrint(const char* format, ...) ZR_PRINTF(2, 3);
  // Line form: zeroes capacity bytes, reads at most capacity-2 characters
  // (the line end included when it fits). True also at end of file.
  bool FileGet(char* text, int capacity);
  // Block form: zeroes size bytes, reads up to size bytes; returns the count
  // (0 for a size below 2).
  size_t FileGet(unsigned char* data, size_t size);
  // Writes length bytes (0: the string length of data); returns the count,
  // which is below length (0 when the flush failed, as the bytes it held
  // are lost) unless every byte reached the file.
  [[nodiscard]] size_t FileWrite(const void* data, size_t length);
  [[nodiscard]] size_t FileWrite(const char* text);
  int64_t FileTell();
  int FileSeek(int64_t offset, int origin);
  int GetPos(fpos_t* position);
  int SetPos(const fpos_t* position);
  int Feof();
  int Ferror();
  FILE* GetStream();
  operator FILE*() const { return m_pStream; }
  // The size in bytes; -1 when not open (a deferred open is not performed).
  int64_t GetSize();

  // --- names, dates and file-system operations ------------------------------------------
  void SetFilename(const char* path);
  const char* GetFilename() const { return m_Path.c_str(); }
  const char* GetMode() const { return m_Mode.c_str(); }
  bool IsDeferred() const { return m_bDeferred; }
  // True while the path semaphore object exists: from a lock until the
  // unlock (a lock that timed out leaves it until the next release).
  bool HasPathSemaphore() const { return m_pSemaphore != nullptr; }
  int64_t GetFileUid() const;
  const char* GetFileUidText();
  void GetTimeFromFilename(struct tm* time) const;
  bool Delete();
  [[nodiscard]] bool Rename(const char* newPath);
  [[nodiscard]] bool RenameToDel();
  bool GetFileCreateDate(struct tm* local, const char* path = nullptr);
  bool GetFileUpdateDate(struct tm* local, const char* path = nullptr);
  // Linux keeps no settable creation date: always false, with a log line.
  bool SetFileCreateDate(const struct tm* local, const char* path = nullptr);
  bool SetFileUpdateDate(const struct tm* local, const char* path = nullptr);

  // --- change event -----------------------------------------------------------------------
  ZREvent* OpenChangeEvent(const char* name = nullptr);
  void SetChangeEvent(const char* owner, int line);
  void ResetChangeEvent(const char* owner, int line);
  bool IsChangeEventSet();

 private:
  bool OpenLocked();
  bool FlushWrite(bool wrote);
  bool GetDate(struct tm* local, const char* path, bool creation);

  FILE* m_pStream = nullptr;
  std::string m_Path;
  std::string m_UidText;
  std::string m_Mode;
  bool m_bDeferred = false;
  ZREvent* m_pChangeEvent = nullptr;
  ZRSemaphore* m_pSemaphore = nullptr;
  bool m_bLock = false;
  bool m_bText = false;
};

// Removes a file its caller no longer needs (a staged copy whose entry
// failed, a command's output, a copy that a later pass makes again). A file
// that stays (any failure but its being gone already) is logged with its
// path and who, so that an operator can remove it; errno is kept.
void ZRDropFile(const std::string& path, const char* who);
