// ZRVariant: a VARIANT holding a ZRSafeArray: a table row in the form the
// data server's interface carries it (vt exactly VT_ARRAY, 0x2000, and a
// vector of BSTR, one element per column).
//
// A call may leave the VARIANT holding another array than the owned one
// (a reply that replaced it): GetVariantArray gives the array the VARIANT
// holds now, GetSafeArray the owned one. The destructor frees each array
// exactly once, whichever the VARIANT holds at the end.
//
// Ownership: the object owns its ZRSafeArray and any array a call put into
// the VARIANT. Not thread-safe (one object per call).
#pragma once

#include <cstdint>
#include <memory>

#include "ZRBstr.h"
#include "ZRComTypes.h"
#include "ZRObject.h"
#include "ZRSafeArray.h"

class ZRVariant : public ZRObject {
 public:
  explicit ZRVariant(int32_t columns);
  ~ZRVariant() override;
  ZRVariant(const ZRVariant&) = delete;
  ZRVariant& operator=(const ZRVariant&) = delete;

  // As ZRSafeArray's; 1 when there is no owned array.
  int SetAt(int32_t index, const char* text);
  int GetAt(SAFEARRAY* array, int32_t index, BSTR* value) const;
  int GetAt(SAFEARRAY* array, int32_t index, ZRBstr* value) const;

  bool HasSafeArray() const { return m_pArray != nullptr; }
  bool IsArray() const { return m_Variant.vt == VT_ARRAY; }
  SAFEARRAY* GetSafeArray() const { return m_pArray ? m_pArray->GetSafeArray() : nullptr; }
  SAFEARRAY* GetVariantArray() const { return (m_Variant.vt & VT_ARRAY) ? m_Variant.parray : nullptr; }
  VARIANT* GetVariant() { return &m_Variant; }

 private:
  std::unique_ptr<ZRSafeArray> m_pArray;
  VARIANT m_Variant;
};
