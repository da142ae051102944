// ZRDataMethods: the method table of IZRDataHandler as data, generated from
// IZRDataHandler.def: per slot its dispatch id, name, kind, and per
// parameter its direction, interface type and name. The RPC's proxy and
// stub take each parameter's direction from here; the golden test compares
// the table with the interface as declared.
//
// Immutable; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ZRDataKind : uint8_t { Method, PropGet, PropPut };
enum class ZRDataDirection : uint8_t { In, Out, InOut, OutRetval };

struct ZRDataParameter {
  ZRDataDirection direction;
  std::string type;  // the interface's word: "long*", "BSTR", "_ZRGenericItemDataIDL*", ...
  std::string name;  // "(unnamed)" for the property put's argument
};

struct ZRDataMethod {
  int32_t slot;
  int32_t dispid;
  const char* name;
  ZRDataKind kind;
  std::vector<ZRDataParameter> parameters;
};

class ZRDataMethods {
 public:
  static constexpr int32_t kFirstSlot = 7;
  static constexpr int32_t kLastSlot = 89;
  static constexpr int32_t kCount = kLastSlot - kFirstSlot + 1;

  // The method of a slot, or null.
  static const ZRDataMethod* Find(int32_t slot);
  // Every method in slot order.
  static const std::vector<ZRDataMethod>& All();
  // The direction of a parameter (In for an unknown slot or index).
  static ZRDataDirection Direction(int32_t slot, size_t index);
  // "[in]", "[out]", "[in,out]", "[out,retval]".
  static const char* DirectionText(ZRDataDirection direction);
  // One line per method, as the interface is declared:
  // "<slot> <dispid> <name> <kind> <[dir] type name; ...>".
  static std::string Describe(const ZRDataMethod& method);
};
