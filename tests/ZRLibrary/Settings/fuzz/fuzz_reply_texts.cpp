// libFuzzer target for the reply-text file reader and the checked
// formatting of administrator texts: the input is a reply-text file; every
// number it names is then formatted with a built-in text that takes a text
// and a number, so a text whose conversions slip through the check would
// crash here.
//
// Not part of the normal build (it needs clang). Build and run by hand from
// the top folder, with the libraries built in build/:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address \
//     -IZRPlatform -IZRLibrary/ZRLibRtl -IZRLibTrace -IZRLibrary \
//     tests/ZRLibrary/fuzz/fuzz_reply_texts.cpp ZRLibrary/ZRMessagesTable.cpp \
//     ZRLibrary/ZRGlobalData.cpp \
//     -Lbuild/bin -lZRLibRtl -lZRLibTrace -Wl,-rpath,$PWD/build/bin -o /tmp/fuzz_replytexts
//   ZR_HOME=$(mktemp -d) ZR_SYSROOT=$(mktemp -d) /tmp/fuzz_replytexts -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "ZRGlobalData.h"
#include "ZRMessagesTable.h"

namespace {
void Quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_reply_texts_" + std::to_string(getpid()) + ".txt";
  ZRGlobalData::SetLogSink(Quiet);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  ZRMessagesTable table;
  table.SetFileName(path);
  table.ReadEntries("", true);
  for (size_t i = 0; i < table.Size() && i <= size_t(ZRMessagesTable::kMaxNumber); ++i) {
    std::string reply = table.FormatReply(int(i), "250 %s %d\r\n", "text", 42);
    if (reply.size() > (1u << 20)) __builtin_trap();
  }
  return 0;
}
