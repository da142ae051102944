// ZRGenericValue: a typed value for the table operations that take values
// (Add of values, SetByKey of a value, SetValueOnItem): a type word, the
// value in that type, and an optional binding, the address of a caller's
// variable that a typed row cell then reads live (the monitor console's
// counter tables).
//
// Types and values:
//   0x1003 text (a pointer to the caller's characters; its binding is the
//          given one, or the text pointer itself when none is given)
//   0x10 signed 32-bit, 0x20 unsigned 32-bit, 0x40 long (32-bit),
//   0x80 unsigned long (32-bit), 0x100 float, 0x200 double,
//   0xE000 a point in time (64-bit seconds).
//
// Ownership: the value owns nothing; text and binding stay the caller's and
// must outlive every row bound to them. A value is a small copyable record,
// safe to share between threads once built.
#pragma once

#include <cstdint>

#include "ZRObject.h"

class ZRGenericValue : public ZRObject {
 public:
  static constexpr uint32_t kText = 0x1003;
  static constexpr uint32_t kInt = 0x10;
  static constexpr uint32_t kUInt = 0x20;
  static constexpr uint32_t kLong = 0x40;
  static constexpr uint32_t kULong = 0x80;
  static constexpr uint32_t kFloat = 0x100;
  static constexpr uint32_t kDouble = 0x200;
  static constexpr uint32_t kTime = 0xE000;

  ZRGenericValue() = default;
  ~ZRGenericValue() override = default;
  ZRGenericValue(const ZRGenericValue&) = default;
  ZRGenericValue& operator=(const ZRGenericValue&) = default;

  // One maker per type (value, binding).
  static ZRGenericValue Text(const char* text, const char* binding = nullptr);
  static ZRGenericValue Int(int32_t value, int32_t* binding = nullptr);
  static ZRGenericValue UInt(uint32_t value, uint32_t* binding = nullptr);
  static ZRGenericValue Long(int32_t value, int32_t* binding = nullptr);
  static ZRGenericValue ULong(uint32_t value, uint32_t* binding = nullptr);
  static ZRGenericValue Float(float value, float* binding = nullptr);
  static ZRGenericValue Double(double value, double* binding = nullptr);
  static ZRGenericValue Time(int64_t value, int64_t* binding = nullptr);

  uint32_t GetType() const { return m_uType; }
  const char* GetText() const { return m_Value.text; }
  int32_t GetInt() const { return m_Value.i; }
  uint32_t GetUInt() const { return m_Value.u; }
  float GetFloat() const { return m_Value.f; }
  double GetDouble() const { return m_Value.d; }
  int64_t GetTime() const { return m_Value.t; }
  void* GetBinding() const { return m_pBinding; }

 private:
  union Payload {
    const char* text;
    int32_t i;
    uint32_t u;
    float f;
    double d;
    int64_t t;
  };
  ZRGenericValue(uint32_t type, Payload value, void* binding)
      : m_uType(type), m_Value(value), m_pBinding(binding) {}

  uint32_t m_uType = 0;
  Payload m_Value{};
  void* m_pBinding = nullptr;
};
