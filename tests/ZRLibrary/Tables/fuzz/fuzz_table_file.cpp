// libFuzzer target for the table file format: the input is a table file
// (its first byte picks one of three column layouts: one column, text and
// number, or key, password, number and text). The file is loaded and
// saved to text three times over. Nothing may crash, and once a save has
// written a table (its blanks for separators and line breaks, its numbers
// for number cells, without the duplicates it drops), what it writes reads
// back as itself: the third save equals the second, and its rows load as
// the rows it was written from (the scrambled password cells, random each
// time, are compared by their plain text).
//
// Build and run by hand from the top folder (clang, the library sources):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address \
//     $(for d in ZRPlatform ZRLibRtl ZRLibTrace ZRShare ZRLibPrf ZRLibrary \
//         ZRLibrary/Base ZRLibrary/Files ZRLibrary/Threads ZRLibrary/Settings ZRLibrary/Tables; do echo -I$d; done) \
//     tests/ZRLibrary/Tables/fuzz/fuzz_table_file.cpp ZRPlatform/*.cpp ZRLibRtl/*.cpp \
//     ZRLibTrace/*.cpp ZRShare/*.cpp ZRLibPrf/*.cpp ZRLibrary/{Base,Files,Threads,Settings,Tables}/*.cpp \
//     -lresolv -ldl -lunwind -ldw -o /tmp/fuzz_table_file
//   /tmp/fuzz_table_file tests/ZRLibrary/Tables/fuzz/corpus/fuzz_table_file -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "ZRAbstractHandler.h"
#include "ZRLibrarySettings.h"

namespace {

constexpr ZRColumnDef kOne[] = {{"Word", 64, nullptr, 0x20000}};
constexpr ZRColumnDef kTwo[] = {{"Name", 64, nullptr, 1}, {"Count", 16, nullptr, 0x10}};
constexpr ZRColumnDef kFour[] = {{"User", 64, nullptr, 0x20000},
                                 {"Password", 64, nullptr, 2},
                                 {"Number", 16, nullptr, 0x10},
                                 {"Free", 64, nullptr, 1}};
const ZRTableDef kLayouts[] = {
    {"Fuzz One", 64, 1, kOne, -1},
    {"Fuzz Two", 64, 2, kTwo, 1},
    {"Fuzz Four", 64, 4, kFour, -1},
};

// The saved text with the password cells (second field) left out.
std::string Masked(const std::string& text, bool crypted) {
  if (!crypted) return text;
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end + 1 - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    size_t first = line.find('|');
    size_t second = first == std::string::npos ? first : line.find('|', first + 1);
    if (line[0] != '!' && second != std::string::npos) line.erase(first + 1, second - first - 1);
    out += line;
  }
  return out;
}

// Every row's cells, in order.
std::string Rows(ZRAbstractHandler& table) {
  std::string out;
  for (int32_t row = 0; row < table.GetCount(); ++row) {
    for (int32_t c = 0; c < table.GetMaxCols(); ++c) out += table.Get(nullptr, row, c) + '\x1f';
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fuzz_table_file.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) {
    setenv("ZR_HOME", buf.data(), 1);
    setenv("ZR_SYSROOT", buf.data(), 1);
  }
  ZRLibrarySettings::SetUseAutomaticLock(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t layout = data[0] % 3;
  std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Built once, kept for the whole run.
  static std::vector<std::unique_ptr<ZRAbstractHandler>> tables[3];
  if (tables[0].empty()) {
    for (const ZRTableDef& def : kLayouts) {
      for (auto& set : tables) set.push_back(std::make_unique<ZRAbstractHandler>(def));
    }
  }
  ZRAbstractHandler& first = *tables[0][layout];
  ZRAbstractHandler& second = *tables[1][layout];
  ZRAbstractHandler& third = *tables[2][layout];
  bool crypted = layout == 2;
  ZRGenericHandlerContext context;

  first.LoadText(&context, file);
  std::string once, twice, thrice;
  if (!first.FormatText(&context, once)) return 0;  // no key: nothing to compare
  second.LoadText(&context, once);
  if (!second.FormatText(&context, twice)) return 0;
  third.LoadText(&context, twice);
  if (!third.FormatText(&context, thrice)) return 0;
  if (Masked(twice, crypted) != Masked(thrice, crypted)) __builtin_trap();
  std::string rows = Rows(third);
  first.LoadText(&context, thrice);
  if (Rows(first) != rows) __builtin_trap();
  return 0;
}
