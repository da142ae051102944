// Typed values of the table operations (see ZRGenericValue.h).
#include "ZRGenericValue.h"

ZRGenericValue ZRGenericValue::Text(const char* text, const char* binding) {
  Payload p{};
  p.text = text;
  // A text value without a binding of its own binds to its characters.
  return ZRGenericValue(kText, p, const_cast<char*>(binding ? binding : text));
}

ZRGenericValue ZRGenericValue::Int(int32_t value, int32_t* binding) {
  Payload p{};
  p.i = value;
  return ZRGenericValue(kInt, p, binding);
}

ZRGenericValue ZRGenericValue::UInt(uint32_t value, uint32_t* binding) {
  Payload p{};
  p.u = value;
  return ZRGenericValue(kUInt, p, binding);
}

ZRGenericValue ZRGenericValue::Long(int32_t value, int32_t* binding) {
  Payload p{};
  p.i = value;
  return ZRGenericValue(kLong, p, binding);
}

ZRGenericValue ZRGenericValue::ULong(uint32_t value, uint32_t* binding) {
  Payload p{};
  p.u = value;
  return ZRGenericValue(kULong, p, binding);
}

ZRGenericValue ZRGenericValue::Float(float value, float* binding) {
  Payload p{};
  p.f = value;
  return ZRGenericValue(kFloat, p, binding);
}

ZRGenericValue ZRGenericValue::Double(double value, double* binding) {
  Payload p{};
  p.d = value;
  return ZRGenericValue(kDouble, p, binding);
}

ZRGenericValue ZRGenericValue::Time(int64_t value, int64_t* binding) {
  Payload p{};
  p.t = value;
  return ZRGenericValue(kTime, p, binding);
}
