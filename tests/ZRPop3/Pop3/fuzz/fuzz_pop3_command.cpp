// Fuzz target: a POP3 command line from the client (the parser and its
// numbers), and the same bytes as a stored message sent by RETR and TOP.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ZRPop3Command.h"
#include "ZRPop3Transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  ZRPop3Command command = ZRParsePop3Command(line);
  int64_t numbers[2] = {-1, -1};
  for (size_t count : {1, 2})
    if (ZRPop3Numbers(command.argument, numbers, count))
      for (size_t i = 0; i < count; ++i)
        if (numbers[i] < 0 || numbers[i] > kZRPop3MaxNumber) __builtin_trap();

  // The answer never holds a lone "." line before its end, and ends ".\r\n".
  ZRPop3Transfer transfer(size % 3 == 0 ? -1 : int64_t(size % 5));
  std::string out;
  size_t piece = size % 7 + 1;
  for (size_t at = 0; at < size; at += piece)
    if (!transfer.Feed(line.substr(at, piece), out)) break;
  transfer.Finish(out);
  if (out.size() < 3 || out.compare(out.size() - 3, 3, ".\r\n") != 0) __builtin_trap();
  std::string body = out.substr(0, out.size() - 3);
  if (!body.empty() && (body.size() < 2 || body.compare(body.size() - 2, 2, "\r\n") != 0)) __builtin_trap();
  if (("\r\n" + body).find("\r\n.\r\n") != std::string::npos) __builtin_trap();
  return 0;
}
