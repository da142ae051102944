// ZRCounterLock: holds the unique-number counter's named mutex (the one
// ZRGetUniqueNumber takes, recursive) for a scope, so that a store draws a
// number and puts the file under it as one step among every process of the
// installation: two writers never store a lower number after a higher one
// in a folder. The mutex is opened once per process and kept to the end;
// the wait is bounded (a minute), and a lock not taken says so.
//
// One owner thread; not copyable.
#pragma once

#include "ZRKernelObjects.h"

class ZRCounterLock {
 public:
  ZRCounterLock();
  ~ZRCounterLock() { Release(); }
  ZRCounterLock(const ZRCounterLock&) = delete;
  ZRCounterLock& operator=(const ZRCounterLock&) = delete;

  explicit operator bool() const { return m_bHeld; }
  // Lets go before the scope ends (nothing when not held).
  void Release();

 private:
  zr::sys::Handle m_hMutex;
  bool m_bHeld = false;
};
