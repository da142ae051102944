// libFuzzer target for the reply-text file reader and the checked
// formatting of administrator texts: the input is a reply-text file; every
// number it names is then formatted with a built-in text that takes a text
// and a number, so a text whose conversions slip through the check would
// crash here.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>

#include "ZRGlobalData.h"
#include "ZRMessagesTable.h"

namespace {

void Quiet(const char*) {}

// The numbers the file names: the digits that open its lines (formatting
// every number of the table would spend each run on built-in texts).
std::set<int> NamedNumbers(const uint8_t* data, size_t size) {
  std::set<int> numbers;
  for (size_t i = 0; i < size;) {
    long number = 0;
    size_t digits = 0;
    for (; i < size && data[i] >= '0' && data[i] <= '9' && number <= ZRMessagesTable::kMaxNumber; ++i, ++digits) {
      number = number * 10 + (data[i] - '0');
    }
    if (digits > 0 && number <= ZRMessagesTable::kMaxNumber) numbers.insert(int(number));
    while (i < size && data[i] != '\n') ++i;
    ++i;
  }
  return numbers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") +
                                  "/fuzz_reply_texts_" + std::to_string(getpid()) + ".txt";
  ZRGlobalData::SetLogSink(Quiet);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  ZRMessagesTable table;
  table.SetFileName(path);
  table.ReadEntries("", true);
  for (int number : NamedNumbers(data, size)) {
    std::string reply = table.FormatReply(number, "250 %s %d\r\n", "text", 42);
    if (reply.size() > (1u << 20)) __builtin_trap();
  }
  return 0;
}
