// The server side of IZRDataHandler's RPC (see ZRDataStub.h).
#include "ZRDataStub.h"

#include <cstdint>
#include <tuple>

#include "ZRDataMethods.h"
#include "ZRDataWire.h"

namespace {

// Storage for one argument of a call: a value, or the value a pointer
// points at with its presence. Each frees what it decoded.
template <typename T>
struct Argument {
  T value{};
  bool Read(ZRDataReader& r, ZRDataDirection) { return r.Get(value); }
  T Pass() { return value; }
  void Write(ZRDataWriter&, ZRDataDirection) {}
};

// A full specialization, so a BSTR is read as a text whose null is marked in its length, not
// through the pointer form below with a presence byte. PutArgument on the client makes the same
// distinction.
template <>
struct Argument<BSTR> {
  BSTR value = nullptr;
  Argument() = default;
  Argument(const Argument&) = delete;
  ~Argument() { SysFreeString(value); }
  bool Read(ZRDataReader& r, ZRDataDirection) { return r.Get(value); }
  BSTR Pass() { return value; }
  void Write(ZRDataWriter&, ZRDataDirection) {}
};

// Overloads for the types that own memory; other types fall to the empty template. ~Argument runs
// them on bad frames too.
inline void Release(BSTR& value) { SysFreeString(value); }
inline void Release(VARIANT& value) { VariantClear(&value); }
inline void Release(ZRGenericItemDataIDL& value) { VariantClear(&value.m_Property); }
template <typename T>
inline void Release(T&) {}

template <typename T>
inline void Clear(T& value) {
  value = T{};
}
// A variant is put in its empty state first, so that Release is valid even when Read failed or
// never reached this argument.
inline void Clear(VARIANT& value) { VariantInit(&value); }
inline void Clear(ZRGenericItemDataIDL& value) {
  value = ZRGenericItemDataIDL{};
  VariantInit(&value.m_Property);
}

template <typename T>
struct Argument<T*> {
  T value;
  bool present = false;
  Argument() { Clear(value); }
  Argument(const Argument&) = delete;
  ~Argument() { Release(value); }
  bool Read(ZRDataReader& r, ZRDataDirection) {
    uint8_t flag = 0;
    // The flag is 0 or 1, and another value makes the frame bad. After 0 no value follows, and the
    // target gets a null pointer.
    if (!r.Get(flag) || flag > 1) return false;
    present = flag == 1;
    return !present || r.Get(value);
  }
  T* Pass() { return present ? &value : nullptr; }
  // Writes no presence byte: the client skips the same arguments in TakeArgument, by the same
  // direction and its own null pointer.
  void Write(ZRDataWriter& w, ZRDataDirection direction) {
    if (present && direction != ZRDataDirection::In) w.Put(value);
  }
};

template <int32_t Slot, typename... Params>
bool Invoke(IZRDataHandler& target, HRESULT (IZRDataHandler::*method)(Params...), ZRDataReader& r,
            ZRDataWriter& w) {
  std::tuple<Argument<Params>...> arguments;
  bool ok = std::apply(
      [&](auto&... a) {
        // The comma fold runs left to right, so arguments are read in parameter order; after the
        // first failure the rest are skipped.
        size_t index = 0;
        bool read = true;
        ((read = read && a.Read(r, ZRDataMethods::Direction(Slot, index++))), ...);
        return read;
      },
      arguments);
  // Leftover bytes also make the frame bad. This stands before the call, so the target never runs
  // on half-read arguments.
  if (!ok || !r.AtEnd()) return false;
  HRESULT status = std::apply([&](auto&... a) { return (target.*method)(a.Pass()...); }, arguments);
  // The status goes first because the client reads it before the out values. A failing status
  // still makes a complete reply with its out values.
  w.Put(status);
  std::apply(
      [&](auto&... a) {
        size_t index = 0;
        (a.Write(w, ZRDataMethods::Direction(Slot, index++)), ...);
        (void)index;
      },
      arguments);
  return true;
}

using StubFunction = bool (*)(IZRDataHandler&, ZRDataReader&, ZRDataWriter&);

// Gives methods of different signatures one function type, so they fit in a single table.
template <int32_t Slot, auto Method>
bool StubFor(IZRDataHandler& target, ZRDataReader& r, ZRDataWriter& w) {
  return Invoke<Slot>(target, Method, r, w);
}

struct StubRow {
  int32_t slot;
  StubFunction function;
};

constexpr StubRow kStubs[] = {
#define ZR_DATA_METHOD(slot, dispid, name, kind, directions, parameters, arguments) \
  {slot, &StubFor<slot, &IZRDataHandler::name>},
#include "IZRDataHandler.def"
#undef ZR_DATA_METHOD
};
static_assert(sizeof kStubs / sizeof kStubs[0] == ZRDataMethods::kCount, "one stub per slot");

}  // namespace

bool ZRDataStub::Dispatch(IZRDataHandler& target, std::string_view body, std::string& reply) {
  ZRDataReader r(body);
  uint8_t kind = 0;
  uint16_t slot = 0;
  if (!r.Get(kind) || kind != ZRDataWire::kCall || !r.Get(slot)) return false;
  if (slot < ZRDataMethods::kFirstSlot || slot > ZRDataMethods::kLastSlot) return false;
  // Rows are indexed by slot less the first: slot 7 is row 0, slot 89 is row 82. The check below
  // catches a row out of order, which the count alone would not.
  const StubRow& row = kStubs[slot - ZRDataMethods::kFirstSlot];
  if (row.slot != slot) return false;
  ZRDataWriter w(ZRDataWire::kReply);
  if (!row.function(target, r, w)) return false;
  reply = w.Finish();
  return true;
}
