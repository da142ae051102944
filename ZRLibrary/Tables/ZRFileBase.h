// ZRFileBase: the file part of every configuration table: the table file's
// path, the table's own change event, the modified flag and the save-skip
// counter, and the operations by which a program saves a modified table now
// and then, tells the other programs that a table file changed, and reloads
// a table another program changed.
//
// Change events: the change event of a table for an owner is the named,
// auto-reset event "ZROva - <owner> - Event - <table file path>"; one that
// is created starts unsignalled. A table's own event is the one of its
// program's owner (ZRLibrarySettings::ChangeEventOwner); after a successful
// save, SaveIfModified sets the events of the owners the program identity
// lists (a service tells the other service, every other program both).
//
// Load and Save are the table's (ZRGenericHandler): Save returns false when
// the file could not be written, and the table then stays modified.
//
// Thread-safety: every operation may be called from any thread; the path
// and the event object are guarded by a lock of their own, the flag and
// the counter are atomic. Failures are results; nothing here logs but the
// reload of a table that held unsaved changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "ZRBaseLock.h"
#include "ZRFile.h"
#include "ZRGenericHandlerContext.h"

class ZRFileBase : public ZRBaseLock {
 public:
  ZRFileBase();
  ~ZRFileBase() override;

  virtual bool Load(ZRGenericHandlerContext* context) = 0;
  // The table's save (SaveTable). Save and SaveIfModified are not virtual
  // themselves: a compiler checks that no caller drops the answer only on
  // a call it sees directly, never on a virtual one.
  [[nodiscard]] bool Save(ZRGenericHandlerContext* context, const char* fileName = nullptr) {
    return SaveTable(context, fileName);
  }
  // When modified: an unforced call saves only on every 11th call (the
  // counter then restarts), a forced call saves at once and leaves the
  // counter alone; after a successful save, the program's owners are
  // signalled in order. True when the table was saved. (SaveTableIfModified.)
  [[nodiscard]] bool SaveIfModified(ZRGenericHandlerContext* context, bool force, const char* file, int line) {
    return SaveTableIfModified(context, force, file, line);
  }
  // When the table's own change event is set: consumes it and reloads the
  // table (Reload) with a fresh context. True when it loaded.
  virtual bool ReLoadIfChanged(const char* file, int line);
  // Load of a table read before, whose file another program wrote: what
  // lives only in this program's memory stays (the web sessions of the
  // users table, ZRLocalUsersPop3).
  virtual bool Reload(ZRGenericHandlerContext* context) { return Load(context); }
  // Sets / resets the table's own change event (nothing when not open).
  virtual void SignalChange(const char* file, int line);
  virtual void ResetChange(const char* file, int line);
  // Opens the table's own change event for its path and sets it, so the
  // next ReLoadIfChanged reloads the table.
  virtual void OpenChangeEvent(const char* name, const char* file, int line);
  // Opens or creates the change event of the table's path for owner, sets
  // it and closes it; nothing when the table has no path.
  virtual void SignalProgramChange(const char* owner, const char* file, int line);

  void SetModified(bool modified) { m_bModified.store(modified); }
  bool IsModified() const { return m_bModified.load(); }
  int32_t GetSaveSkipCount() const { return m_iSaveSkip.load(); }

  // The table file's path ("" when none).
  std::string GetFilePath() const;
  void SetFilePath(const std::string& path);
  // Opens the table's own change event for its path, without setting it.
  void OpenOwnChangeEvent();

 protected:
  virtual bool SaveTable(ZRGenericHandlerContext* context, const char* fileName) = 0;
  virtual bool SaveTableIfModified(ZRGenericHandlerContext* context, bool force, const char* file, int line);
  // The name logs give the table (the file name here; tables give theirs).
  virtual std::string LogName() const;
  // Counts one unforced save request; true on every 11th (the counter then
  // restarts), as SaveIfModified does for a modified table.
  bool UnforcedSaveDue();

 private:
  mutable std::mutex m_FileLock;  // guards m_File
  ZRFile m_File;                  // path and own change event
  std::atomic<bool> m_bModified{false};
  std::atomic<int32_t> m_iSaveSkip{0};
};
