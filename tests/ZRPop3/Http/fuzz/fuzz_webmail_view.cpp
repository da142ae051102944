// libFuzzer target for web mail's message view: the input is a message file
// as any sender could have it delivered. Whatever it holds, the view ends,
// writes no script element and no event handler of the mail's own, and
// every attachment link it writes finds its part again; the body decoders
// give at most the bytes they were given.
//
// Built and run by the fuzzing build: scripts/fuzz 30 fuzz_webmail_view
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <strings.h>

#include "ZRHttpRequest.h"
#include "ZRMailAttachments.h"
#include "ZRHttpWebMailView.h"

namespace {

// Every attachment link "/<name>?m?<offset>" finds its part again.
void CheckLinks(const std::string& html, std::string_view data) {
  const std::string marker = "<a href=\"/";
  for (size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at + 1)) {
    size_t q = html.find("?m?", at);
    size_t end = html.find('"', at + marker.size());
    if (q == std::string::npos || end == std::string::npos || q > end) continue;
    int64_t offset = atoll(html.c_str() + q + 3);
    std::string name = ZRHttpDecodePercent(html.substr(at + marker.size(), q - at - marker.size()), false);
    std::string bytes;
    if (!ZRHttpWebMailView::Extract(data, name, offset, &bytes)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t size) {
  std::string_view data(reinterpret_cast<const char*>(raw), size);
  std::string html;
  ZRHttpWebMailView::Write([&html](std::string_view piece) {
    html.append(piece);
    return true;
  }, data, "m");
  if (strcasestr(html.c_str(), "<script")) abort();
  // Inside tags (text never holds a raw '<'): no event handler attribute.
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    size_t end = html.find('>', at);
    if (end == std::string::npos) abort();
    std::string tag = html.substr(at + 1, end - at - 1);
    if (tag.compare(0, 3, "!--") == 0) continue;
    // Attribute names, skipping quoted values (which may hold anything).
    size_t i = tag.find(' ');
    while (i != std::string::npos && i < tag.size()) {
      while (i < tag.size() && tag[i] == ' ') ++i;
      size_t name = i;
      while (i < tag.size() && tag[i] != '=' && tag[i] != ' ') ++i;
      if (i - name >= 2 && tolower(tag[name]) == 'o' && tolower(tag[name + 1]) == 'n') abort();
      if (i + 1 < tag.size() && tag[i] == '=' && tag[i + 1] == '"') {
        i = tag.find('"', i + 2);
        if (i == std::string::npos) abort();
        ++i;
      }
    }
  }
  CheckLinks(html, data);
  if (ZRMailAttachments::DecodeBase64(data).size() > size || ZRMailAttachments::DecodeQuotedPrintable(data).size() > size)
    abort();
  return 0;
}
