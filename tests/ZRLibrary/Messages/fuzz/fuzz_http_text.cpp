// libFuzzer target for the HTTP request text: the input is a request; its
// first line goes in as the request line, the lines up to the first empty
// one as header lines (cookies among them), the rest as form text. Every
// row is then looked up by its own name and type, and the last row of a
// name must be the one found. A crash or a wrong lookup is a finding.
//
// Run from the top folder: scripts/fuzz 600 fuzz_http_text (the seeds are in
// corpus/fuzz_http_text/ beside this file).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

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
  // The rows as the table holds them.
  struct Row {
    std::string name, value, type;
  };
  std::vector<Row> rows;
  for (int32_t row = 0; row < text.GetCount(); ++row)
    rows.push_back({text.Get(nullptr, row, ZRHttpText::kColumnName), text.Get(nullptr, row, ZRHttpText::kColumnValue),
                    text.Get(nullptr, row, ZRHttpText::kColumnType)});
  char buffer[256];
  for (const Row& row : rows) {
    bool found = text.FindValue(row.name.c_str(), row.type.c_str(), buffer, sizeof buffer);
    // The last row of that name and type gives the value.
    const std::string* last = nullptr;
    for (const Row& r : rows)
      if (strcasecmp(r.name.c_str(), row.name.c_str()) == 0 && strcasecmp(r.type.c_str(), row.type.c_str()) == 0)
        last = &r.value;
    if (!last || found != !last->empty() || strncmp(buffer, last->c_str(), sizeof buffer - 1) != 0)
      __builtin_trap();
  }
  text.GetCommand(buffer, sizeof buffer);
  return 0;
}
