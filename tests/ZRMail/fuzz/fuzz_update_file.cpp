// Fuzz target of the update file and the version comparison (libFuzzer):
// any bytes as the file the update site serves. What is taken stays within
// its bounds, and versions compare as an order (antisymmetric, reflexive).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZRUpdateFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ZRUpdateFile file;
  if (ParseUpdateFile(text, file)) {
    if (file.version.empty() || file.version.size() > kMaxVersionText || file.size < 0) abort();
    if (!file.sha256.empty() && file.sha256.size() != 64) abort();
  }
  size_t half = size / 2;
  std::string_view a = text.substr(0, half), b = text.substr(half);
  if (CompareVersions(a, b) != -CompareVersions(b, a) || CompareVersions(a, a) != 0) abort();
  return 0;
}
