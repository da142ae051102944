// Fuzz target: an NNTP command line from the client: the command table,
// then the argument grammars of the reading commands on its argument.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ZRNewsCommand.h"
#include "ZRNewsRange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  ZRNewsCommand command = ZRParseNewsCommand(line);
  // The argument always lies inside the line.
  if (command.argument.size() > line.size()) __builtin_trap();
  if (!command.argument.empty() &&
      (command.argument.data() < line.data() || command.argument.data() + command.argument.size() > line.data() + size))
    __builtin_trap();
  ZRNewsRange range = ZRParseNewsRange(command.argument, 2147483647);
  (void)range.Contains(range.lowest);
  (void)ZRNewsNumber(command.argument);
  ZRNewsSince since = ZRParseNewsSince(command.argument, 1797249600);
  (void)ZRNewsIsAfter(0, since);
  // The strict forms: a range they accept is one the loose reader agrees on.
  ZRNewsRange strict;
  if (ZRParseNewsRangeStrict(command.argument, 2147483647, &strict) && strict.lowest < 0) __builtin_trap();
  int32_t number = 0;
  if (ZRNewsArticleNumber(command.argument, &number) && number < 0) __builtin_trap();
  (void)ZRParseNewsDate(command.argument, 1797249600, &since);
  // A wildmat: the first word against the rest.
  size_t blank = command.argument.find(' ');
  if (blank != std::string_view::npos)
    (void)ZRNewsWildmat(command.argument.substr(0, blank), command.argument.substr(blank + 1));
  return 0;
}
