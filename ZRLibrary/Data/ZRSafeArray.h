// ZRSafeArray: an owned SAFEARRAY, a vector of BSTR with lower bound 0:
// the cells of one table row on their way to or from the data server.
//
// SetAt stores a copy of a narrow text; GetAt reads an element of a given
// array (usually this one, or a row array a call gave back) into a BSTR or
// a ZRBstr, checking the index against that array's own bounds. Both
// return 0 when done and 1 for a missing array or an index outside the
// bounds (nothing is logged, nothing changes).
//
// Ownership: the object owns its array and every element in it. Not
// thread-safe (one object per call).
#pragma once

#include <cstdint>

#include "ZRBstr.h"
#include "ZRComTypes.h"
#include "ZRObject.h"

class ZRSafeArray : public ZRObject {
 public:
  // A vector of count null elements (no array for a negative count).
  explicit ZRSafeArray(int32_t count);
  ~ZRSafeArray() override;
  ZRSafeArray(const ZRSafeArray&) = delete;
  ZRSafeArray& operator=(const ZRSafeArray&) = delete;

  int SetAt(int32_t index, const char* text);
  int GetAt(SAFEARRAY* array, int32_t index, BSTR* value) const;
  int GetAt(SAFEARRAY* array, int32_t index, ZRBstr* value) const;

  SAFEARRAY* GetSafeArray() const { return m_pArray; }
  int32_t GetCount() const { return m_iCount; }

 private:
  int32_t m_iCount = 0;
  SAFEARRAY* m_pArray = nullptr;
};
