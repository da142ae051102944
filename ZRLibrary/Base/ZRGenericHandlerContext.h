// ZRGenericHandlerContext: the call context that table operations pass
// down, so an operation that calls another of the same table knows whether
// the table's cross-process lock is already held (and neither takes nor
// releases it again).
//
// Fields: whether the call chain holds the table's lock (false at
// construction; a scoped lock records it, and a caller that took the lock
// itself with the table's Lock marks it by hand), and the calling thread
// object, if the caller has one (the data-server client picks the thread's
// own connection by it). A table operation given no context uses a fresh
// one of its own.
//
// One context belongs to one call chain, on one thread.
#pragma once

#include "ZRObject.h"

class ZRThread;

class ZRGenericHandlerContext : public ZRObject {
 public:
  ZRGenericHandlerContext() = default;
  explicit ZRGenericHandlerContext(ZRThread* thread) : m_pThread(thread) {}
  ~ZRGenericHandlerContext() override = default;

  bool IsLocked() const { return m_bLocked; }
  void SetLocked(bool locked) { m_bLocked = locked; }
  ZRThread* GetThread() const { return m_pThread; }

 private:
  bool m_bLocked = false;
  ZRThread* m_pThread = nullptr;
};
