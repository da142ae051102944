// Owned object slots (see ZRArray.h).
#include "ZRArray.h"

#include <new>

// Holds a fixed number of owning slots; if the count is not positive or the allocation fails, the
// count becomes 0 and GetAt and SetAt refuse every index.
ZRArray::ZRArray(int count)
    : m_pItems(count > 0 ? new (std::nothrow) std::unique_ptr<ZRObject>[count] : nullptr),
      m_iCount(m_pItems ? count : 0) {}

ZRArray::~ZRArray() = default;

ZRObject* ZRArray::GetAt(int index) const {
  if (index < 0 || index >= m_iCount) return nullptr;
  return m_pItems[index].get();
}

bool ZRArray::SetAt(int index, std::unique_ptr<ZRObject> object) {
  if (index < 0 || index >= m_iCount) return false;
  m_pItems[index] = std::move(object);
  return true;
}
