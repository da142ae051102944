// libFuzzer target for the HTTP request text: the input is a request; its
// first line goes in as the request line, the lines up to the first empty
// one as header lines (cookies among them), the rest as form text. Every
// row is then looked up by its own name and type, and the last row of a
// name must be the one found. A crash or a wrong lookup is a finding.
//
// Build and run by hand from the top folder, with the suite built in build/:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined \
//     -IZRLibrary/ZRLibRtl -IZRPlatform -IZRLibrary/Messages \
//     tests/ZRLibrary/Messages/fuzz/fuzz_http_text.cpp ZRLibrary/Messages/ZRHttpText.cpp \
//     -Lbuild/bin -lZRLibRtl -Wl,-rpath,$PWD/build/bin -o /tmp/fuzz_http_text
//   ZR_HOME=$(mktemp -d) ZR_SYSROOT=$(mktemp -d) /tmp/fuzz_http_text \
//     -max_total_time=600 $(mktemp -d) tests/ZRLibrary/Messages/fuzz/corpus/fuzz_http_text
// (new inputs go to the first folder, so the seed folder stays as it is)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>

#include "ZRHttpText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Texts reach the class as C strings: cut at the first NUL.
  std::string input(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  ZRHttpText text;
  size_t pos = 0;
  int part = 0;  // 0 request line, 1 headers, 2 form text
  while (pos <= input.size()) {
    size_t end = input.find('\n', pos);
    std::string line = input.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (part == 0) {
      text.SetCommand(line.c_str());
      part = 1;
    } else if (part == 1 && line.empty()) {
      part = 2;
    } else if (part == 1) {
      text.SetHeader(line.c_str());
    } else {
      text.SetData(line.c_str());
      text.SetCookie(line.c_str());
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  char buffer[256];
  for (size_t row = 0; row < text.GetCount(); ++row) {
    const char* name = text.GetCell(row, 0);
    const char* type = text.GetCell(row, 2);
    if (!name || !type) __builtin_trap();
    bool found = text.FindValue(name, type, buffer, sizeof buffer);
    // The last row of that name and type gives the value.
    const char* last = nullptr;
    for (size_t r = 0; r < text.GetCount(); ++r)
      if (strcasecmp(text.GetCell(r, 0), name) == 0 && strcasecmp(text.GetCell(r, 2), type) == 0)
        last = text.GetCell(r, 1);
    if (!last || found != (*last != '\0') || strncmp(buffer, last, sizeof buffer - 1) != 0) __builtin_trap();
  }
  text.GetCommand(buffer, sizeof buffer);
  return 0;
}
