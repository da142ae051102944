// A stored message in its wire form (see ZRWireText.h).
#include "ZRWireText.h"

#include <cstring>

uint64_t ZRBareLineFeeds(std::string_view data, bool crBefore) {
  uint64_t count = 0;
  const char* begin = data.data();
  const char* end = begin + data.size();
  for (const char* at = begin; at < end;) {
    const char* lf = static_cast<const char*>(memchr(at, '\n', size_t(end - at)));
    if (!lf) break;
    bool cr = lf == begin ? crBefore : lf[-1] == '\r';
    if (!cr) ++count;
    at = lf + 1;
  }
  return count;
}

void ZRAppendWireText(std::string& out, std::string_view data, bool crBefore) {
  uint64_t bare = ZRBareLineFeeds(data, crBefore);
  if (bare == 0) {
    out.append(data);
    return;
  }
  out.reserve(out.size() + data.size() + bare);
  const char* begin = data.data();
  const char* end = begin + data.size();
  const char* at = begin;
  while (at < end) {
    const char* lf = static_cast<const char*>(memchr(at, '\n', size_t(end - at)));
    if (!lf) break;
    bool cr = lf == begin ? crBefore : lf[-1] == '\r';
    out.append(at, size_t(lf - at));
    out.append(cr ? "\n" : "\r\n");
    at = lf + 1;
  }
  out.append(at, size_t(end - at));
}

std::string ZRWireText(std::string_view data) {
  std::string out;
  ZRAppendWireText(out, data);
  return out;
}
