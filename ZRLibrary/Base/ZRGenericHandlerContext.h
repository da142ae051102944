// ZRGenericHandlerContext: the call context that table operations pass
// down, so an operation that calls another of the same table knows whether
// the table's lock is already held (and neither takes nor releases it
// again).
// One context belongs to one call chain, on one thread.
#pragma once

#include "ZRObject.h"

class ZRGenericHandlerContext : public ZRObject {
 public:
  ZRGenericHandlerContext() = default;
  ~ZRGenericHandlerContext() override = default;

  bool IsLocked() const { return m_bLocked; }
  void SetLocked(bool locked) { m_bLocked = locked; }

 private:
  bool m_bLocked = false;
};
