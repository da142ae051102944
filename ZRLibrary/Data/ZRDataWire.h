// ZRDataWire: the frames of the data server's RPC and the encoding of the
// interface's value types in them.
//
// A frame is a 32-bit length (host order; both ends run on one host) and
// that many bytes of body, at most kMaxFrame. The body's first byte is its
// kind:
//   Hello    client -> server, first frame: "ZRDH", a 16-bit version, the
//            interface name as a text ("IZRDataHandler")
//   Welcome  server -> client: a status (S_OK, E_NOINTERFACE for another
//            interface or version, E_ACCESSDENIED for a refused peer)
//   Call     a 16-bit slot (IZRDataHandler.def), then every argument in
//            order: values of [in] parameters, and for each pointer a
//            presence byte and, when present, the value it points at
//            ([out] values cross both ways, so a value the callee leaves
//            alone comes back as the caller put it)
//   Reply    the status, then the value of every [out], [in,out] and
//            [out,retval] pointer the call carried, in order
// Values: integers and reals as their bytes; a text as a 32-bit length
// (0xFFFFFFFF for null) and its bytes; a VARIANT as its 16-bit vt, then for
// an array type a presence byte, a 32-bit count and the elements, for
// VT_BSTR the text, else the 8 bytes of the value; the row record as key,
// row, VARIANT, column count, model.
//
// ZRDataReader checks every length against what is left of the body, so a
// bad frame is a failed read, never an over-read or an allocation larger
// than the frame. A value is decoded fresh (Get) or into a value the
// caller already holds (Update: a text that did not change keeps its
// allocation; an array is written element by element into the caller's
// array, which must have the count that was sent).
//
// Not thread-safe (one reader or writer per frame).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ZRComTypes.h"

class ZRDataWire {
 public:
  static constexpr uint32_t kMaxFrame = 16u << 20;
  static constexpr size_t kHeader = 4;
  static constexpr uint16_t kVersion = 1;
  static constexpr const char* kMagic = "ZRDH";
  static constexpr const char* kInterface = "IZRDataHandler";

  enum Kind : uint8_t { kHello = 1, kWelcome = 2, kCall = 3, kReply = 4 };

  // The whole frame's size (header included) once the header is in data:
  // 0 while fewer than kHeader bytes are there, -1 for a length above
  // kMaxFrame (the connection is then closed).
  static int64_t FrameSize(const char* data, size_t size);

  // The frames of the hello exchange.
  static std::string HelloFrame(uint16_t version = kVersion, const char* name = kInterface);
  static std::string WelcomeFrame(HRESULT status);
  // S_OK, E_NOINTERFACE, or -1 (as HRESULT E_FAIL) for a body that is no hello.
  static HRESULT CheckHello(std::string_view body);
  // The status of a welcome body; false when it is none.
  static bool ReadWelcome(std::string_view body, HRESULT* status);
};

class ZRDataWriter {
 public:
  explicit ZRDataWriter(ZRDataWire::Kind kind);

  void Put(uint8_t value) { Raw(&value, 1); }
  void Put(int16_t value) { Raw(&value, 2); }
  void Put(uint16_t value) { Raw(&value, 2); }
  void Put(int32_t value) { Raw(&value, 4); }
  void Put(uint32_t value) { Raw(&value, 4); }
  void Put(int64_t value) { Raw(&value, 8); }
  void Put(float value) { Raw(&value, 4); }
  void Put(double value) { Raw(&value, 8); }
  void Put(BSTR value);
  void Put(std::string_view text);
  void Put(const VARIANT& value);
  void Put(const ZRGenericItemDataIDL& value);

  // The frame with its length filled in.
  const std::string& Finish();
  size_t Size() const { return m_Buffer.size(); }

 private:
  void Raw(const void* data, size_t size) { m_Buffer.append(static_cast<const char*>(data), size); }
  std::string m_Buffer;
};

class ZRDataReader {
 public:
  // Over a frame's body (the header already taken off).
  explicit ZRDataReader(std::string_view body) : m_Body(body) {}

  bool Get(uint8_t& value) { return Raw(&value, 1); }
  bool Get(int16_t& value) { return Raw(&value, 2); }
  bool Get(uint16_t& value) { return Raw(&value, 2); }
  bool Get(int32_t& value) { return Raw(&value, 4); }
  bool Get(uint32_t& value) { return Raw(&value, 4); }
  bool Get(int64_t& value) { return Raw(&value, 8); }
  bool Get(float& value) { return Raw(&value, 4); }
  bool Get(double& value) { return Raw(&value, 8); }
  // A new BSTR (the caller frees it; null stays null).
  bool Get(BSTR& value);
  // A text without allocation (valid while the body is).
  bool GetView(std::string_view& text, bool* isNull = nullptr);
  // A new VARIANT (its array or text owned by it: VariantClear frees it).
  bool Get(VARIANT& value);
  bool Get(ZRGenericItemDataIDL& value);

  // Into values the caller holds (see the header comment).
  template <typename T>
  bool Update(T& value) {
    return Get(value);
  }
  bool Update(BSTR& value);
  bool Update(VARIANT& value);
  bool Update(ZRGenericItemDataIDL& value);

  bool AtEnd() const { return m_Body.empty(); }

 private:
  bool Raw(void* data, size_t size);
  std::string_view m_Body;
};
