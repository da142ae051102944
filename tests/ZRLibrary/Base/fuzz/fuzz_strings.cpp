// libFuzzer target for the string and block operations that take outside
// bytes: URL decoding of form data, and the block edits of the streams
// (add, place, remove) driven by the input. The first byte picks the
// operation, the rest is its input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ZRBlock.h"
#include "ZRString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* bytes = reinterpret_cast<const char*>(data) + 1;
  size_t n = size - 1;
  switch (data[0] % 2) {
    case 0: {
      std::string text(bytes, n);
      ZRString s(text.c_str());
      s.DecodeUrl();
      if (s.GetLength() > strlen(text.c_str())) __builtin_trap();
      break;
    }
    case 1: {
      // Pairs of bytes: an operation and an argument.
      ZRBlock b;
      for (size_t i = 0; i + 1 < n; i += 2) {
        size_t arg = static_cast<uint8_t>(bytes[i + 1]);
        switch (bytes[i] % 4) {
          case 0: b.Add(bytes, arg % (n + 1)); break;
          case 1: b.Place(bytes, arg % (n + 1), arg); break;
          case 2: b.Remove(arg); break;
          case 3: b.RemoveOffset(arg % 32, arg / 8); break;
        }
        if (b.GetLength() > 0 && b.GetPointer()[b.GetLength()] != 0) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
