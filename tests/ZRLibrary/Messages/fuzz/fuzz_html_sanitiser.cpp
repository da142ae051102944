// libFuzzer target for the mail HTML sanitiser: the input is an HTML part as
// any sender could write it. Whatever it holds, the output may open only
// elements of the kept set, carries no "on..." attribute, no URL outside
// the allowed schemes, no style declaration off the allow-list and no raw
// '<' outside a tag; the output read again as mail keeps all of that (the
// parser may add an implied paragraph, so the second pass need not give
// the same text).
//
// Built and run by the fuzzing build: scripts/fuzz 30 fuzz_html_sanitiser
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZRHtmlSanitiser.h"

namespace {

const char* const kTags[] = {
    "a", "abbr", "address", "article", "aside", "b", "bdi", "bdo", "big", "blockquote", "br", "caption",
    "center", "cite", "code", "col", "colgroup", "dd", "del", "details", "dfn", "div", "dl", "dt", "em",
    "figcaption", "figure", "font", "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "i", "img",
    "ins", "kbd", "label", "li", "main", "mark", "nav", "nobr", "ol", "p", "pre", "q", "s", "samp", "section",
    "small", "span", "strike", "strong", "sub", "summary", "sup", "table", "tbody", "td", "tfoot", "th",
    "thead", "time", "tr", "tt", "u", "ul", "var", "wbr",
};

// An attribute value as written, back to its text.
std::string Unescaped(const std::string& value) {
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&quot;", '"'}, {"&#39;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  std::string out;
  for (size_t i = 0; i < value.size();) {
    bool matched = false;
    for (const auto& e : kEntities) {
      size_t n = strlen(e.entity);
      if (value.compare(i, n, e.entity) == 0) {
        out += e.c;
        i += n;
        matched = true;
        break;
      }
    }
    if (!matched) out += value[i++];
  }
  return out;
}

bool KnownTag(const std::string& name) {
  for (const char* tag : kTags)
    if (name == tag) return true;
  return false;
}

// Walks the output's tags; aborts on anything the sanitiser must never write.
void Check(const std::string& out) {
  size_t at = 0;
  while ((at = out.find('<', at)) != std::string::npos) {
    size_t end = out.find('>', at);
    if (end == std::string::npos) abort();
    std::string tag = out.substr(at + 1, end - at - 1);
    if (!tag.empty() && tag[0] == '/') tag.erase(0, 1);
    size_t blank = tag.find(' ');
    if (!KnownTag(tag.substr(0, blank))) abort();
    // Attributes: name="value" pairs, values escaped (no quote inside).
    size_t pos = blank;
    while (pos != std::string::npos && pos < tag.size()) {
      size_t eq = tag.find("=\"", pos + 1);
      if (eq == std::string::npos) abort();
      std::string name = tag.substr(pos + 1, eq - pos - 1);
      size_t close = tag.find('"', eq + 2);
      if (close == std::string::npos) abort();
      std::string value = tag.substr(eq + 2, close - eq - 2);
      if (name.size() >= 2 && tolower(name[0]) == 'o' && tolower(name[1]) == 'n') abort();
      // Every declaration kept is one the allow-list keeps again.
      if (name == "style" && ZRHtmlSanitiser::CleanStyle(Unescaped(value)) != Unescaped(value)) abort();
      if ((name == "href" || name == "src" || name == "background" || name == "cite") &&
          !ZRHtmlSanitiser::UrlAllowed(value, false) && !ZRHtmlSanitiser::UrlAllowed(value, true))
        abort();
      pos = close + 1 < tag.size() ? close + 1 : std::string::npos;
      if (pos != std::string::npos && tag[pos] != ' ') abort();
    }
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string html(reinterpret_cast<const char*>(data), size);
  std::string out = ZRHtmlSanitiser::Sanitise(html);
  Check(out);
  Check(ZRHtmlSanitiser::Sanitise(out));
  return 0;
}
