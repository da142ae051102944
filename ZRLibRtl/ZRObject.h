// ZRObject: the root of every class of the suite. It carries nothing but
// its type, so that objects can be owned and destroyed through a base
// pointer. Thread-safe (it has no state).
#pragma once

#include "ZRExport.h"

class ZR_EXPORT ZRObject {
 public:
  ZRObject() = default;
  virtual ~ZRObject();
};
