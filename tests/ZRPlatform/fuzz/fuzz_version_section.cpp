// Fuzz target of the version-section reader (libFuzzer): any bytes as an
// executable's file; the reader stays inside them and never takes more
// than the section's bound.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "ZRVersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zr::sys::VersionReader read = [&](uint64_t offset, void* buffer, size_t n) {
    if (offset > size || n > size - offset) return false;
    memcpy(buffer, data + offset, n);
    return true;
  };
  std::map<std::string, std::string> values;
  if (zr::sys::ParseVersionSection(read, size, values)) {
    size_t total = 0;
    for (const auto& [key, value] : values) total += key.size() + value.size() + 2;
    if (total > zr::sys::kMaxVersionSection + 1) abort();
  }
  return 0;
}
