// The client side of IZRDataHandler (see ZRDataProxy.h).
#include "ZRDataProxy.h"

#include <string>

#include "ZRDataMethods.h"
#include "ZRDataWire.h"

namespace {

// Arguments into the call frame: a value as it is, a pointer as a
// presence byte and the value it points at.
void PutArgument(ZRDataWriter& w, ZRDataDirection, BSTR value) { w.Put(value); }

template <typename T>
void PutArgument(ZRDataWriter& w, ZRDataDirection, T value) {
  w.Put(value);
}

template <typename T>
void PutArgument(ZRDataWriter& w, ZRDataDirection, T* value) {
  w.Put(uint8_t(value != nullptr));
  if (value) w.Put(*value);
}

// Out values from the reply into the caller's arguments.
bool TakeArgument(ZRDataReader&, ZRDataDirection, BSTR) { return true; }

template <typename T>
bool TakeArgument(ZRDataReader&, ZRDataDirection, T) {
  return true;
}

template <typename T>
bool TakeArgument(ZRDataReader& r, ZRDataDirection direction, T* value) {
  if (direction == ZRDataDirection::In || !value) return true;
  return r.Update(*value);
}

}  // namespace

template <int32_t Slot, typename... Args>
HRESULT ZRDataProxy::Call(Args... args) {
  ZRDataWriter w(ZRDataWire::kCall);
  w.Put(uint16_t(Slot));
  size_t index = 0;
  (PutArgument(w, ZRDataMethods::Direction(Slot, index++), args), ...);
  std::string body;
  HRESULT transport = m_pChannel->Exchange(w.Finish(), body);
  if (transport != S_OK) return transport;
  ZRDataReader r(body);
  uint8_t kind = 0;
  HRESULT status = S_OK;
  if (!r.Get(kind) || kind != ZRDataWire::kReply || !r.Get(status)) return RPC_E_INVALID_DATA;
  index = 0;
  bool ok = true;
  ((ok = ok && TakeArgument(r, ZRDataMethods::Direction(Slot, index++), args)), ...);
  if (!ok || !r.AtEnd()) return RPC_E_INVALID_DATA;
  return status;
}

#define ZR_DATA_METHOD(slot, dispid, name, kind, directions, parameters, arguments) \
  HRESULT ZRDataProxy::name parameters { return Call<slot> arguments; }
#include "IZRDataHandler.def"
#undef ZR_DATA_METHOD
