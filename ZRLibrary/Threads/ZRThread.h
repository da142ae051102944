// ZRThread: the base of every worker thread of the suite.
//
// A derived class overrides OverridableExecution; the object is built
// first, then CreateRunning (or CreateSuspended and Resume) runs that once
// on a new thread with a bounded stack. Every thread started here gets an
// alternate signal stack for the crash reporter, a private heap for its
// buffers, a W3C record for its journal line, and its start and activity
// times. A thread created with auto-delete deletes its object when the
// execution returns and tells its thread manager.
//
// Threads are never killed from outside. Terminate asks a thread to stop:
// it sets the thread's stop flag (read with IsStopRequested, or slept on
// with StopSleep), calls the RequestStop hook, which a class blocked in I/O
// overrides to unblock it (a session shuts its socket down), and waits a
// bounded time (SetStopTimeOut, 5000 ms). A thread still running after that
// is left to finish on its own and logged. The destructor stops a running
// thread the same way, but by then a derived class's RequestStop is gone:
// an owner stops a thread blocked in I/O with Terminate before deleting it.
//
// The thread handle is the thread's control block (ZRThreadHandle); it stays
// valid while anybody holds its ThreadRef, also after the object is gone.
// With "Use Active Template" on (and outside the data server itself) the
// running thread holds its own IZRDataHandler on the process's instance
// (GetDataCOMHandler), which the table operations of its contexts use;
// both pointers are null otherwise and once the body has returned.
//
// Ownership: the object owns its heap and its reference to the thread; an
// auto-delete object is owned by its own thread. Thread-safety: an object
// is driven by its thread and by its owner; the base takes no lock.
// Failures: a failed start returns null; waits report kWaitFailed.
#pragma once

#include <atomic>
#include <cstdint>
#include <sys/types.h>

#include "ZRHeap.h"
#include "ZRMutex.h"
#include "ZRObject.h"
#include "ZRThreadSys.h"
#include "ZRW3CRecord.h"

class ZRThreadManager;
class IZRDataHandler;
using ZRThreadHandle = zr::sys::ThreadBlock*;

class ZRThread : public ZRObject {
 public:
  // Initial size of a thread's private heap.
  static constexpr size_t kHeapSize = 65536;

  explicit ZRThread(ZRThreadManager* manager = nullptr, bool autoDelete = false);
  ~ZRThread() override;
  ZRThread(const ZRThread&) = delete;
  ZRThread& operator=(const ZRThread&) = delete;

  // The body of the thread; the base sleeps 60 s (ending early on a stop)
  // and returns 0.
  virtual uint32_t OverridableExecution();
  // Runs on the new thread before the body; false ends the thread without
  // running it (a session whose client its listener's checks refuse: the
  // checks run here, so that the thread that accepts never waits for them).
  // The base admits.
  virtual bool OverridableAdmission();
  // Called by WaitInfinite after every step that timed out; the base does nothing.
  virtual void OverridableTimeOut();
  // Unblocks the thread for a cooperative stop; the base does nothing.
  virtual void RequestStop();
  // Clients of a session's protocol; 0 in the base.
  virtual int GetClientCount();

  // Start the thread (null on failure, or when this object already has
  // one). The Crt forms are the same here.
  ZRThreadHandle CreateRunning();
  ZRThreadHandle CreateSuspended();
  ZRThreadHandle CrtCreateRunning() { return CreateRunning(); }
  // CreateRunning, giving the caller its own reference to the thread (a
  // running thread may let go of the object's reference at any time).
  zr::sys::ThreadRef CreateRunningRef();
  ZRThreadHandle CrtCreateSuspended() { return CreateSuspended(); }
  // Resume opens the start gate of a suspended thread and returns the
  // previous suspend count. A running thread cannot be suspended here:
  // Suspend returns 0 (and logs when a thread runs).
  uint32_t Suspend();
  uint32_t Resume();
  uint32_t CrtSuspend() { return Suspend(); }
  uint32_t CrtResume() { return Resume(); }

  // Cooperative stop from another thread (nothing from the thread itself);
  // the handle is let go afterwards. The exit code is not used.
  void Terminate(uint32_t exitCode);
  // From the thread itself: lets go of the handle and ends the thread at
  // once (its stack unwinds; a catch (...) in the body would stop that).
  // Called from any other thread it does nothing.
  void CrtTerminate(uint32_t exitCode);

  // Waits for the thread to end: kWaitObject0 (also at once when there is
  // no thread), kWaitTimeout; -1 waits for ever.
  uint32_t Wait(int32_t milliseconds);
  // Waits in steps, calling OverridableTimeOut after each step that timed out.
  uint32_t WaitInfinite(int32_t milliseconds);

  ZRThreadHandle GetThreadHandle() const { return m_Thread.get(); }
  operator ZRThreadHandle() const { return m_Thread.get(); }
  zr::sys::ThreadRef GetThreadRef() const { return m_Thread; }
  pid_t GetThreadId() const { return m_ThreadId; }
  bool GetAutodelete() const { return m_bValid && m_bAutoDelete; }
  void SetManager(ZRThreadManager* manager) { m_pManager = manager; }
  ZRThreadManager* GetManager() const { return m_pManager; }
  void* GetDataCOMInstance() const { return m_pDataInstance; }
  IZRDataHandler* GetDataCOMHandler() const { return m_pDataHandler; }
  ZRHeap& GetHeap() { return m_Heap; }
  // An unnamed mutex object for derived classes.
  ZRMutex& GetMutex() { return m_Mutex; }
  ZRW3CRecord& GetW3CRecord() { return m_W3CRecord; }
  int64_t GetStartTime() const { return m_StartTime; }
  int64_t GetActivityTime() const { return m_ActivityTime; }
  void SetActivityTime(int64_t seconds) { m_ActivityTime = seconds; }

  // True once a stop was asked for this thread.
  bool IsStopRequested() const { return zr::sys::ThreadStopRequested(m_Thread); }
  // Sleeps on the calling thread, ending early (true) on a stop request.
  static bool StopSleep(int32_t milliseconds) { return zr::sys::StopWait(milliseconds); }

  // How long Terminate waits for a thread to end (ms).
  static void SetStopTimeOut(int32_t milliseconds);
  static int32_t GetStopTimeOut();

  // Starts this program again, detached, with "-restart -automatic"; the
  // new instance restarts the services. Does not end this process.
  // Returns a value above 32 when the program was started, else 0.
  static int RestartProgram();
  // The program RestartProgram starts ("": the running executable).
  static void SetRestartModule(const char* path);

 protected:
  // Runs once on the new thread: start and activity times, then the body.
  uint32_t Execution();

 private:
  zr::sys::ThreadRef Create(bool suspended);
  // Tells the manager, once, that this thread's object is going away.
  void ReportEnded();
  static int Routine(ZRThread* thread);

  std::atomic<ZRThreadManager*> m_pManager{nullptr};
  std::atomic<bool> m_bReported{false};
  zr::sys::ThreadRef m_Thread;
  ZRThreadHandle m_Created = nullptr;  // the handle the manager knows, kept after Terminate
  pid_t m_ThreadId = 0;
  uint32_t m_CreationFlags = 0;
  bool m_bAutoDelete = false;
  ZRMutex m_Mutex;
  bool m_bValid = true;
  ZRHeap m_Heap;
  ZRW3CRecord m_W3CRecord{};
  int64_t m_StartTime = 0;
  int64_t m_ActivityTime = 0;
  void* m_pDataInstance = nullptr;
  IZRDataHandler* m_pDataHandler = nullptr;
};
