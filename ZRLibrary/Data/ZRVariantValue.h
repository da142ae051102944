// ZRVariantValue: one typed value as a VARIANT: int as VT_INT, unsigned int
// as VT_UINT, long as VT_I4 and unsigned long as VT_UI4 (the interface's
// "long" is 32-bit: wider values keep their low 32 bits), float as VT_R4,
// double as VT_R8, a narrow text as VT_BSTR (the BSTR of the object's own
// ZRBstr).
//
// Ownership: the object owns its ZRBstr; the VARIANT only borrows its BSTR
// and is cleared without freeing it. Not thread-safe.
#pragma once

#include "ZRBstr.h"
#include "ZRComTypes.h"
#include "ZRObject.h"

class ZRVariantValue : public ZRObject {
 public:
  explicit ZRVariantValue(int value);
  explicit ZRVariantValue(unsigned int value);
  explicit ZRVariantValue(long value);
  explicit ZRVariantValue(unsigned long value);
  // The second argument has no effect.
  ZRVariantValue(unsigned long value, int ignored);
  explicit ZRVariantValue(float value);
  explicit ZRVariantValue(double value);
  explicit ZRVariantValue(const char* text);
  ~ZRVariantValue() override;
  ZRVariantValue(const ZRVariantValue&) = delete;
  ZRVariantValue& operator=(const ZRVariantValue&) = delete;

  VARIANT* GetVariant() { return &m_Variant; }

 private:
  ZRBstr m_Text;
  VARIANT m_Variant;
};
