// One typed value as a VARIANT (see ZRVariantValue.h).
#include "ZRVariantValue.h"

#include <cstdint>

ZRVariantValue::ZRVariantValue(int value) {
  VariantInit(&m_Variant);
  m_Variant.vt = VT_INT;
  m_Variant.intVal = value;
}

ZRVariantValue::ZRVariantValue(unsigned int value) {
  VariantInit(&m_Variant);
  m_Variant.vt = VT_UINT;
  m_Variant.uintVal = value;
}

ZRVariantValue::ZRVariantValue(long value) {
  VariantInit(&m_Variant);
  m_Variant.vt = VT_I4;
  m_Variant.lVal = int32_t(value);
}

ZRVariantValue::ZRVariantValue(unsigned long value) {
  VariantInit(&m_Variant);
  m_Variant.vt = VT_UI4;
  m_Variant.ulVal = uint32_t(value);
}

ZRVariantValue::ZRVariantValue(unsigned long value, int) : ZRVariantValue(value) {}

ZRVariantValue::ZRVariantValue(float value) {
  VariantInit(&m_Variant);
  m_Variant.vt = VT_R4;
  m_Variant.fltVal = value;
}

ZRVariantValue::ZRVariantValue(double value) {
  VariantInit(&m_Variant);
  m_Variant.vt = VT_R8;
  m_Variant.dblVal = value;
}

ZRVariantValue::ZRVariantValue(const char* text) : m_Text(text) {
  VariantInit(&m_Variant);
  m_Variant.vt = VT_BSTR;
  m_Variant.bstrVal = m_Text.GetBstr();
}

ZRVariantValue::~ZRVariantValue() {
  // The BSTR belongs to m_Text, which frees it once.
  VariantInit(&m_Variant);
}
