// A row as a VARIANT holding a vector of BSTR (see ZRVariant.h).
#include "ZRVariant.h"

ZRVariant::ZRVariant(int32_t columns) : m_pArray(std::make_unique<ZRSafeArray>(columns)) {
  VariantInit(&m_Variant);
  m_Variant.vt = VT_ARRAY;
  m_Variant.parray = m_pArray->GetSafeArray();
}

ZRVariant::~ZRVariant() {
  if (m_Variant.vt & VT_ARRAY) {
    // An array a call put in place of the owned one is freed here; the
    // owned one goes with m_pArray.
    if (m_Variant.parray != GetSafeArray()) SafeArrayDestroy(m_Variant.parray);
    VariantInit(&m_Variant);
  } else {
    VariantClear(&m_Variant);
  }
}

int ZRVariant::SetAt(int32_t index, const char* text) { return m_pArray ? m_pArray->SetAt(index, text) : 1; }

int ZRVariant::GetAt(SAFEARRAY* array, int32_t index, BSTR* value) const {
  return m_pArray ? m_pArray->GetAt(array, index, value) : 1;
}

int ZRVariant::GetAt(SAFEARRAY* array, int32_t index, ZRBstr* value) const {
  return m_pArray ? m_pArray->GetAt(array, index, value) : 1;
}
