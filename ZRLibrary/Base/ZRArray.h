// ZRArray: a fixed number of owned object slots.
//
// The array owns its items and deletes them with itself. SetAt takes the
// object it is given (whole, whatever its class), so nothing is ever sliced
// to a bare ZRObject. Indexes outside 0..count-1 are refused.
// One thread uses a given array at a time.
#pragma once

#include <cstddef>
#include <memory>

#include "ZRObject.h"

class ZRArray : public ZRObject {
 public:
  explicit ZRArray(int count);
  ~ZRArray() override;
  ZRArray(const ZRArray&) = delete;
  ZRArray& operator=(const ZRArray&) = delete;

  // The item at the index; null when the slot is empty or past the end.
  virtual ZRObject* GetAt(int index) const;
  // Stores the object, deleting the old item. False past the end: the items
  // stay as they are and the refused object goes with the call.
  virtual bool SetAt(int index, std::unique_ptr<ZRObject> object);

  int GetCount() const { return m_iCount; }

 private:
  std::unique_ptr<std::unique_ptr<ZRObject>[]> m_pItems;
  int m_iCount;
};
