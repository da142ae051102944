// libFuzzer target for the data server's frame codec, from both ends of
// the socket.
//
// Input: byte 0 picks the side.
// - Even: the server. The rest is what a client sends on one connection,
//   cut into frames the way the server cuts them: the first frame must be
//   a hello, every later one is a call decoded by the stub and answered by
//   a target that writes its outs (byte 0 bit 1 clear) or leaves them. A
//   bad frame ends the connection. Every reply is one whole frame.
// - Odd: the client. Byte 1 picks the method (its slot), byte 2 the cells
//   of the caller's row arrays and, with bit 7, null out pointers; the
//   rest is the reply body the proxy reads into the caller's arguments.
//   The body is also read as a welcome. A row array the caller lent keeps
//   its storage and its count whatever the reply says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>

#include "ZRDataMethods.h"
#include "ZRDataProxy.h"
#include "ZRDataTestSupport.h"
#include "ZRDataWire.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// --- the server's side ------------------------------------------------------------------------

void ServeStream(std::string_view in, bool leaveOuts) {
  zr::test::EchoTarget target;
  target.mode = leaveOuts ? zr::test::EchoTarget::Mode::Untouched : zr::test::EchoTarget::Mode::Write;
  bool welcomed = false;
  for (;;) {
    int64_t size = ZRDataWire::FrameSize(in.data(), in.size());
    if (size <= 0 || in.size() < size_t(size)) return;  // closed, or waiting for more
    std::string_view body = in.substr(ZRDataWire::kHeader, size_t(size) - ZRDataWire::kHeader);
    std::string reply;
    if (!welcomed) {
      HRESULT status = ZRDataWire::CheckHello(body);
      if (status == E_FAIL) return;
      if (status != S_OK) return;  // answered with a refusal, then closed
      welcomed = true;
    } else if (!ZRDataStub::Dispatch(target, body, reply)) {
      return;
    } else {
      Require(ZRDataWire::FrameSize(reply.data(), reply.size()) == int64_t(reply.size()));
    }
    in.remove_prefix(size_t(size));
  }
}

// --- the client's side ------------------------------------------------------------------------

// Hands the fuzz input to the proxy as the server's answer.
class ReplyChannel : public ZRDataChannel {
 public:
  explicit ReplyChannel(std::string_view reply) : m_Reply(reply) {}
  HRESULT Exchange(const std::string& request, std::string& replyBody) override {
    Require(ZRDataWire::FrameSize(request.data(), request.size()) == int64_t(request.size()));
    replyBody.assign(m_Reply.data(), m_Reply.size());
    return S_OK;
  }

 private:
  std::string_view m_Reply;
};

struct Options {
  uint32_t cells;
  bool nullOuts;
};

SAFEARRAY* Row(uint32_t cells) {
  SAFEARRAY* array = SafeArrayCreateVector(cells);
  for (uint32_t i = 0; i < cells; ++i) ZRSafeArrayPutText(array, int32_t(i), i % 2 ? "" : "cell");
  return array;
}

// The caller's side of one argument: a value, or a pointer to a value the
// caller holds (a text, a row array of the chosen cells, a row record).
template <typename T>
struct Held {
  T value{};
  explicit Held(const Options&) {}
  T Pass() { return value; }
  void Check() const {}
};

template <>
struct Held<BSTR> {
  BSTR value;
  explicit Held(const Options&) : value(SysAllocString("data set")) {}
  Held(const Held&) = delete;
  ~Held() { SysFreeString(value); }
  BSTR Pass() { return value; }
  void Check() const {}
};

template <typename T>
struct Held<T*> {
  T value{};
  bool null;
  explicit Held(const Options& o) : null(o.nullOuts) {}
  T* Pass() { return null ? nullptr : &value; }
  void Check() const {}
};

template <>
struct Held<BSTR*> {
  BSTR value;
  bool null;
  explicit Held(const Options& o) : value(SysAllocString("before")), null(o.nullOuts) {}
  Held(const Held&) = delete;
  ~Held() { SysFreeString(value); }
  BSTR* Pass() { return null ? nullptr : &value; }
  void Check() const {}
};

template <>
struct Held<VARIANT*> {
  VARIANT value;
  SAFEARRAY* lent;
  uint32_t cells;
  bool null;
  explicit Held(const Options& o) : cells(o.cells), null(o.nullOuts) {
    VariantInit(&value);
    value.vt = VT_ARRAY;
    value.parray = lent = Row(cells);
  }
  Held(const Held&) = delete;
  ~Held() { VariantClear(&value); }
  VARIANT* Pass() { return null ? nullptr : &value; }
  void Check() const {
    Require((value.vt & VT_ARRAY) && value.parray == lent && lent->cElements == cells);
  }
};

template <>
struct Held<ZRGenericItemDataIDL*> {
  ZRGenericItemDataIDL value{};
  SAFEARRAY* lent;
  uint32_t cells;
  bool null;
  explicit Held(const Options& o) : cells(o.cells), null(o.nullOuts) {
    VariantInit(&value.m_Property);
    value.m_Property.vt = VT_ARRAY;
    value.m_Property.parray = lent = Row(cells);
    value.m_iMaxCols = int32_t(cells);
  }
  Held(const Held&) = delete;
  ~Held() { VariantClear(&value.m_Property); }
  ZRGenericItemDataIDL* Pass() { return null ? nullptr : &value; }
  void Check() const {
    Require((value.m_Property.vt & VT_ARRAY) && value.m_Property.parray == lent && lent->cElements == cells);
  }
};

// The options once per parameter, each Held built in place from them.
template <typename T>
const Options& Each(const Options& options) {
  return options;
}

template <typename... Params>
void CallWith(IZRDataHandler& proxy, HRESULT (IZRDataHandler::*method)(Params...), const Options& options) {
  std::tuple<Held<Params>...> arguments{Each<Params>(options)...};
  std::apply([&](auto&... a) { (void)(proxy.*method)(a.Pass()...); }, arguments);
  std::apply([](const auto&... a) { (a.Check(), ...); }, arguments);
}

using Caller = void (*)(IZRDataHandler&, const Options&);

template <auto Method>
void CallerFor(IZRDataHandler& proxy, const Options& options) {
  CallWith(proxy, Method, options);
}

constexpr Caller kCallers[] = {
#define ZR_DATA_METHOD(slot, dispid, name, kind, directions, parameters, arguments) \
  &CallerFor<&IZRDataHandler::name>,
#include "IZRDataHandler.def"
#undef ZR_DATA_METHOD
};
static_assert(sizeof kCallers / sizeof kCallers[0] == ZRDataMethods::kCount, "one caller per slot");

void ReadReply(uint8_t method, uint8_t shape, std::string_view reply) {
  HRESULT status = S_OK;
  (void)ZRDataWire::ReadWelcome(reply, &status);
  ReplyChannel channel(reply);
  ZRDataProxy proxy(&channel);
  Options options{uint32_t(shape % 8), (shape & 0x80) != 0};
  kCallers[method % ZRDataMethods::kCount](proxy, options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    ServeStream(rest, (data[0] & 2) != 0);
  } else if (rest.size() >= 2) {
    ReadReply(uint8_t(rest[0]), uint8_t(rest[1]), rest.substr(2));
  }
  return 0;
}
