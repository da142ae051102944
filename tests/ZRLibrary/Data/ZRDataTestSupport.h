// Support of the data-server RPC tests: a channel that hands call frames
// straight to the stub in this process, and a target whose every method
// records that it was called and writes fixed values into its outs (or
// leaves them, or answers a chosen status).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "IZRDataHandler.h"
#include "ZRDataChannel.h"
#include "ZRDataStub.h"
#include "ZRDataWire.h"

namespace zr::test {

// The stub behind a channel, in this process: the full codec, no socket.
class LoopbackChannel : public ZRDataChannel {
 public:
  explicit LoopbackChannel(IZRDataHandler& target) : m_Target(target) {}
  HRESULT Exchange(const std::string& request, std::string& replyBody) override {
    ++calls;
    std::string reply;
    std::string_view body(request.data() + ZRDataWire::kHeader, request.size() - ZRDataWire::kHeader);
    if (ZRDataWire::FrameSize(request.data(), request.size()) != int64_t(request.size())) return RPC_E_INVALID_DATA;
    if (!ZRDataStub::Dispatch(m_Target, body, reply)) return RPC_E_INVALID_DATA;
    replyBody = reply.substr(ZRDataWire::kHeader);
    return S_OK;
  }
  std::atomic<int> calls{0};

 private:
  IZRDataHandler& m_Target;
};

// Writes a value into an out argument the way a callee does.
inline void Poke(int32_t* p) { if (p) *p = 7; }
inline void Poke(uint32_t* p) { if (p) *p = 0xC0FFEEu; }
inline void Poke(int16_t* p) { if (p) *p = 1; }
inline void Poke(int64_t* p) { if (p) *p = int64_t(1) << 40; }
inline void Poke(float* p) { if (p) *p = 2.5f; }
inline void Poke(double* p) { if (p) *p = -0.25; }
inline void Poke(BSTR* p) {
  if (!p) return;
  SysFreeString(*p);
  *p = SysAllocString("answer \xC3\xA9\xFF");
}
inline void Poke(VARIANT* p) {
  if (p && (p->vt & VT_ARRAY) && p->parray)
    for (uint32_t i = 0; i < p->parray->cElements; ++i) ZRSafeArrayPutText(p->parray, int32_t(i), "cell" + std::to_string(i));
}
inline void Poke(ZRGenericItemDataIDL* p) {
  if (!p) return;
  p->m_iKey = 0x100042u;
  p->m_iRow = 41;
  p->m_iMaxCols = 3;
  Poke(&p->m_Property);
}
template <typename T>
inline void Poke(T) {}

// Every method: count the call, remember the slot, and then, by mode,
// write every out value and answer S_OK, or answer a status and touch
// nothing.
class EchoTarget : public IZRDataHandler {
 public:
  enum class Mode { Write, Untouched };
  Mode mode = Mode::Write;
  HRESULT answer = S_OK;
  std::atomic<int> calls{0};
  std::atomic<int> lastSlot{0};

#define ZR_DATA_METHOD(slot, dispid, name, kind, directions, parameters, arguments) \
  HRESULT name parameters override {                                              \
    Record(slot);                                                                 \
    if (mode == Mode::Write) PokeAll arguments;                                   \
    return answer;                                                                \
  }
#include "IZRDataHandler.def"
#undef ZR_DATA_METHOD

 private:
  void Record(int slot) {
    ++calls;
    lastSlot = slot;
  }
  template <typename... Args>
  static void PokeAll(Args... args) {
    (Poke(args), ...);
  }
};

}  // namespace zr::test
