// ZRDataProxy: the client side of IZRDataHandler: each method encodes its
// slot and arguments into a call frame (ZRDataWire), sends it through a
// channel and writes the reply's out values back into the caller's
// arguments, then returns the server's status. A transport failure
// returns the transport's status and leaves every out argument alone.
//
// Out values the server left alone come back as the caller put them; a
// BSTR result replaces the caller's BSTR (the old one freed) only when its
// text changed; a row array is filled element by element in place.
//
// Ownership: the proxy borrows its channel, which outlives it (the
// process-wide pool is never destroyed). Thread-safe as its channel is:
// the pool lets any number of threads call through one proxy.
#pragma once

#include <cstdint>

#include "IZRDataHandler.h"
#include "ZRDataChannel.h"

class ZRDataProxy final : public IZRDataHandler {
 public:
  explicit ZRDataProxy(ZRDataChannel* channel) : m_pChannel(channel) {}
  ~ZRDataProxy() override = default;
  ZRDataProxy(const ZRDataProxy&) = delete;
  ZRDataProxy& operator=(const ZRDataProxy&) = delete;

#define ZR_DATA_METHOD(slot, dispid, name, kind, directions, parameters, arguments) \
  HRESULT name parameters override;
#include "IZRDataHandler.def"
#undef ZR_DATA_METHOD

 private:
  template <int32_t Slot, typename... Args>
  HRESULT Call(Args... args);

  ZRDataChannel* m_pChannel;
};
