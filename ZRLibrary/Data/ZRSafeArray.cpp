// An owned vector of BSTR (see ZRSafeArray.h).
#include "ZRSafeArray.h"

ZRSafeArray::ZRSafeArray(int32_t count) {
  if (count < 0) return;
  m_pArray = SafeArrayCreateVector(uint32_t(count));
  if (m_pArray) m_iCount = count;
}

ZRSafeArray::~ZRSafeArray() { SafeArrayDestroy(m_pArray); }

int ZRSafeArray::SetAt(int32_t index, const char* text) {
  if (!m_pArray || index < 0 || index >= m_iCount) return 1;
  BSTR copy = SysAllocString(text);
  HRESULT status = SafeArrayPutElement(m_pArray, index, copy);
  SysFreeString(copy);
  return status == S_OK ? 0 : 1;
}

int ZRSafeArray::GetAt(SAFEARRAY* array, int32_t index, BSTR* value) const {
  // The given array's own bounds count: a row array a call gave back may
  // be shorter than this one.
  if (!array || !value || index < 0 || uint32_t(index) >= array->cElements) return 1;
  BSTR copy = nullptr;
  if (SafeArrayGetElement(array, index, &copy) != S_OK) return 1;
  SysFreeString(*value);
  *value = copy;
  return 0;
}

int ZRSafeArray::GetAt(SAFEARRAY* array, int32_t index, ZRBstr* value) const {
  if (!value) return 1;
  if (!array || index < 0 || uint32_t(index) >= array->cElements) return 1;
  value->FreeBstr();
  return GetAt(array, index, value->GetAddress());
}
