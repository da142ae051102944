// The allow-list writer of mail HTML (see ZRHtmlSanitiser.h).
#include "ZRHtmlSanitiser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <memory>
#include <mutex>
#include <vector>

#include <libxml/HTMLparser.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <unordered_map>

namespace {

// libxml2 writes some failures to its generic error function (standard
// error by default); a mail part is no reason for a line there.
void Quiet(void*, const char*, ...) {}

void ReadyParser() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlThrDefSetGenericErrorFunc(nullptr, Quiet);
  });
  xmlSetGenericErrorFunc(nullptr, Quiet);
}

// The part's charset is always given: a <meta charset> inside never
// switches it.
constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                              HTML_PARSE_NODEFDTD | HTML_PARSE_IGNORE_ENC;

enum class Kind { kKeep, kVoid, kDrop, kUnwrap };

struct ElementRow {
  const char* name;
  Kind kind;
};

// Elements by name (libxml2 gives them in lower case). Anything not here is
// unwrapped: its content stays, its tag goes. Dropped with their content
// are only the elements whose content a browser never shows (scripts, style
// sheets, frames and embedded media, templates, titles, datalists, closed
// dialogs, meters and progress bars); forms and their controls, objects,
// canvases (shown as their fallback while scripts are off), noscript,
// marquees, foreign content (svg, math) and unknown elements are unwrapped,
// so their text stays and nothing of theirs can act. textarea, xmp and
// plaintext never reach the parser as elements: the reading below turns
// their content into text.
const ElementRow kElements[] = {
    {"a", Kind::kKeep},          {"abbr", Kind::kKeep},       {"address", Kind::kKeep},
    {"applet", Kind::kUnwrap},     {"area", Kind::kDrop},       {"article", Kind::kKeep},
    {"aside", Kind::kKeep},      {"audio", Kind::kDrop},      {"b", Kind::kKeep},
    {"base", Kind::kDrop},       {"basefont", Kind::kDrop},   {"bdi", Kind::kKeep},
    {"bdo", Kind::kKeep},        {"bgsound", Kind::kDrop},    {"big", Kind::kKeep},
    {"blockquote", Kind::kKeep}, {"br", Kind::kVoid},         {"button", Kind::kUnwrap},
    {"canvas", Kind::kUnwrap},     {"caption", Kind::kKeep},    {"center", Kind::kKeep},
    {"cite", Kind::kKeep},       {"code", Kind::kKeep},       {"col", Kind::kVoid},
    {"colgroup", Kind::kKeep},   {"datalist", Kind::kDrop},   {"dd", Kind::kKeep},
    {"del", Kind::kKeep},        {"details", Kind::kKeep},    {"dfn", Kind::kKeep},
    {"dialog", Kind::kDrop},     {"div", Kind::kKeep},        {"dl", Kind::kKeep},
    {"dt", Kind::kKeep},         {"em", Kind::kKeep},         {"embed", Kind::kDrop},
    {"fieldset", Kind::kUnwrap},   {"figcaption", Kind::kKeep}, {"figure", Kind::kKeep},
    {"font", Kind::kKeep},       {"footer", Kind::kKeep},     {"form", Kind::kUnwrap},
    {"frame", Kind::kDrop},      {"frameset", Kind::kUnwrap},   {"h1", Kind::kKeep},
    {"h2", Kind::kKeep},         {"h3", Kind::kKeep},         {"h4", Kind::kKeep},
    {"h5", Kind::kKeep},         {"h6", Kind::kKeep},         {"head", Kind::kUnwrap},
    {"header", Kind::kKeep},     {"hr", Kind::kVoid},         {"i", Kind::kKeep},
    {"iframe", Kind::kDrop},     {"ilayer", Kind::kUnwrap},     {"img", Kind::kVoid},
    {"input", Kind::kDrop},      {"ins", Kind::kKeep},        {"isindex", Kind::kUnwrap},
    {"kbd", Kind::kKeep},        {"keygen", Kind::kDrop},     {"label", Kind::kKeep},
    {"layer", Kind::kUnwrap},      {"legend", Kind::kUnwrap},     {"li", Kind::kKeep},
    {"link", Kind::kDrop},       {"main", Kind::kKeep},       {"map", Kind::kUnwrap},
    {"mark", Kind::kKeep},       {"marquee", Kind::kUnwrap},    {"math", Kind::kUnwrap},
    {"menu", Kind::kUnwrap},       {"meta", Kind::kDrop},       {"meter", Kind::kDrop},
    {"nav", Kind::kKeep},        {"nobr", Kind::kKeep},       {"noembed", Kind::kDrop},
    {"noframes", Kind::kDrop},   {"noscript", Kind::kUnwrap},   {"object", Kind::kUnwrap},
    {"ol", Kind::kKeep},         {"optgroup", Kind::kUnwrap},   {"option", Kind::kUnwrap},
    {"output", Kind::kUnwrap},     {"p", Kind::kKeep},          {"param", Kind::kDrop},
    {"picture", Kind::kUnwrap},    {"plaintext", Kind::kDrop},  {"portal", Kind::kUnwrap},
    {"pre", Kind::kKeep},        {"progress", Kind::kDrop},   {"q", Kind::kKeep},
    {"s", Kind::kKeep},          {"samp", Kind::kKeep},       {"script", Kind::kDrop},
    {"section", Kind::kKeep},    {"select", Kind::kUnwrap},     {"slot", Kind::kUnwrap},
    {"small", Kind::kKeep},      {"source", Kind::kDrop},     {"span", Kind::kKeep},
    {"strike", Kind::kKeep},     {"strong", Kind::kKeep},     {"style", Kind::kDrop},
    {"sub", Kind::kKeep},        {"summary", Kind::kKeep},    {"sup", Kind::kKeep},
    {"svg", Kind::kUnwrap},        {"table", Kind::kKeep},      {"tbody", Kind::kKeep},
    {"td", Kind::kKeep},         {"template", Kind::kDrop},   {"textarea", Kind::kDrop},
    {"tfoot", Kind::kKeep},      {"th", Kind::kKeep},         {"thead", Kind::kKeep},
    {"time", Kind::kKeep},       {"title", Kind::kDrop},      {"tr", Kind::kKeep},
    {"track", Kind::kDrop},      {"tt", Kind::kKeep},         {"u", Kind::kKeep},
    {"ul", Kind::kKeep},         {"var", Kind::kKeep},        {"video", Kind::kDrop},
    {"wbr", Kind::kVoid},        {"xml", Kind::kUnwrap},        {"xmp", Kind::kDrop},
};

Kind KindOf(const char* name) {
  static const auto* byName = [] {
    auto* map = new std::unordered_map<std::string_view, Kind>();
    for (const ElementRow& row : kElements) map->emplace(row.name, row.kind);
    return map;
  }();
  auto found = byName->find(name);
  return found == byName->end() ? Kind::kUnwrap : found->second;
}

// The elements the HTML standard's parser closes as soon as it opens them:
// they have no content. libxml2's parser knows some of them only as HTML 4
// did, or not at all, and nests what follows such a tag (after "<wbr>",
// "<embed>", "<keygen>" or "<bgsound>") inside it: that is the mail's text
// after the tag, and stays whatever becomes of the tag.
const char* const kVoidElements[] = {"area",  "base",  "basefont", "bgsound", "br",   "col",
                                     "embed", "frame", "hr",       "img",     "input", "keygen",
                                     "link",  "meta",  "param",    "source",  "track", "wbr"};

bool IsVoid(std::string_view name) {
  for (const char* element : kVoidElements)
    if (name == element) return true;
  return false;
}

// Attributes that describe layout only, allowed on every kept element.
const char* const kLayoutAttributes[] = {
    "abbr",   "align",   "alt",     "bgcolor", "border", "cellpadding", "cellspacing", "clear",
    "color",  "cols",    "colspan", "datetime", "dir",   "face",        "headers",     "height",
    "hspace", "lang",    "nowrap",  "reversed", "rows",  "rowspan",     "rules",       "scope",
    "size",   "span",    "start",   "summary",  "title", "type",        "valign",      "vspace",
    "width",
};

bool IsLayoutAttribute(const char* name) {
  for (const char* allowed : kLayoutAttributes) {
    if (strcmp(allowed, name) == 0) return true;
  }
  return false;
}

enum class UrlUse { kNone, kLink, kImage };

// Which attributes carry URLs, and of which use.
UrlUse UrlUseOf(const char* element, const char* attribute) {
  if (strcmp(attribute, "href") == 0) return strcmp(element, "a") == 0 ? UrlUse::kLink : UrlUse::kNone;
  if (strcmp(attribute, "src") == 0) return strcmp(element, "img") == 0 ? UrlUse::kImage : UrlUse::kNone;
  if (strcmp(attribute, "cite") == 0) return UrlUse::kLink;
  if (strcmp(attribute, "background") == 0) return UrlUse::kImage;
  return UrlUse::kNone;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(tolower(static_cast<unsigned char>(c)));
  return out;
}

class Writer {
 public:
  Writer(xmlDoc* doc, bool remoteImages) : m_Doc(doc), m_bRemoteImages(remoteImages) {}

  std::string Run() {
    // The tree is walked without recursion: mail may nest as deep as it likes.
    struct Open {
      xmlNode* node;
      const char* closeTag;  // null for an unwrapped element
    };
    std::vector<Open> open;
    xmlNode* node = m_Doc->children;
    int kept = 0;
    for (;;) {
      if (!node) {
        if (open.empty()) break;
        Open top = open.back();
        open.pop_back();
        if (top.closeTag) {
          m_Out += "</";
          m_Out += top.closeTag;
          m_Out += '>';
          --kept;
        }
        node = top.node->next;
        continue;
      }
      if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        if (node->content) m_Out += ZRHtmlSanitiser::Escape(reinterpret_cast<const char*>(node->content));
        node = node->next;
        continue;
      }
      if (node->type != XML_ELEMENT_NODE || !node->name) {
        node = node->next;
        continue;
      }
      const char* name = reinterpret_cast<const char*>(node->name);
      Kind kind = KindOf(name);
      if (IsVoid(name)) {
        // The tag, when it is kept, closes nothing; what the parser put
        // inside it follows it.
        if (kind == Kind::kVoid && kept < ZRHtmlSanitiser::kMaxDepth) OpenTag(node, name);
        if (!node->children) {
          node = node->next;
          continue;
        }
        open.push_back({node, nullptr});
        node = node->children;
        continue;
      }
      if (kind == Kind::kDrop) {
        node = node->next;
        continue;
      }
      if (kind == Kind::kVoid) {
        if (kept < ZRHtmlSanitiser::kMaxDepth) OpenTag(node, name);
        node = node->next;
        continue;
      }
      const char* closeTag = nullptr;
      if (kind == Kind::kKeep && kept < ZRHtmlSanitiser::kMaxDepth) {
        OpenTag(node, name);
        closeTag = name;
        ++kept;
      }
      open.push_back({node, closeTag});
      node = node->children;
    }
    return std::move(m_Out);
  }

 private:
  void OpenTag(xmlNode* node, const char* name) {
    m_Out += '<';
    m_Out += name;
    bool link = strcmp(name, "a") == 0;
    for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
      if (!attr->name) continue;
      std::string attrName = Lower(reinterpret_cast<const char*>(attr->name));
      // The writer sets these itself on links.
      if (link && (attrName == "target" || attrName == "rel")) continue;
      UrlUse use = UrlUseOf(name, attrName.c_str());
      bool style = attrName == "style";
      if (use == UrlUse::kNone && !style && !IsLayoutAttribute(attrName.c_str())) continue;
      std::string value = Value(attr);
      if (use != UrlUse::kNone && !ZRHtmlSanitiser::UrlAllowed(value, use == UrlUse::kImage)) continue;
      if (use == UrlUse::kImage && !m_bRemoteImages && Lower(value).rfind("cid:", 0) != 0) continue;
      if (style) {
        value = ZRHtmlSanitiser::CleanStyle(value);
        if (value.empty()) continue;
      }
      m_Out += ' ';
      m_Out += attrName;
      m_Out += "=\"";
      m_Out += ZRHtmlSanitiser::Escape(value);
      m_Out += '"';
    }
    if (link) m_Out += " target=\"_blank\" rel=\"noopener noreferrer\"";
    m_Out += '>';
  }

  std::string Value(xmlAttr* attr) {
    xmlChar* text = xmlNodeListGetString(m_Doc, attr->children, 1);
    std::string value = text ? reinterpret_cast<const char*>(text) : "";
    if (text) xmlFree(text);
    return value;
  }

  xmlDoc* m_Doc;
  bool m_bRemoteImages;
  std::string m_Out;
};

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// Removes what a browser ignores inside a URL (blanks and controls at its
// ends, tabs and line ends inside), so "java\tscript:" is read as the
// browser reads it.
std::string CleanUrl(std::string_view url) {
  std::string out;
  for (char c : url) {
    if (c == '\t' || c == '\r' || c == '\n') continue;
    out += c;
  }
  size_t first = 0;
  while (first < out.size() && static_cast<unsigned char>(out[first]) <= 0x20) ++first;
  size_t last = out.size();
  while (last > first && static_cast<unsigned char>(out[last - 1]) <= 0x20) --last;
  return out.substr(first, last - first);
}

// The style properties a mail keeps: those that colour, size and space its
// own boxes and text, none that moves a box out of its place, lays it over
// another, or paints beyond it (position, inset, transform and its own
// properties translate, scale and rotate, zoom, shadows, outlines, floats).
// Anything not named here goes, custom properties ("--x") included.
const char* const kStyleProperties[] = {
    "color", "background", "background-color",
    // fonts
    "font", "font-family", "font-size", "font-style", "font-weight", "font-variant", "font-stretch", "line-height",
    // text
    "text-align", "text-decoration", "text-decoration-line", "text-decoration-color", "text-decoration-style",
    "text-indent", "text-transform", "white-space", "word-spacing", "letter-spacing", "word-break", "word-wrap",
    "overflow-wrap", "hyphens", "direction", "vertical-align",
    // boxes
    "width", "height", "min-width", "max-width", "min-height", "max-height", "display",
    // tables and lists
    "table-layout", "caption-side", "empty-cells", "list-style", "list-style-type", "list-style-position",
};
// Families by prefix: borders (border-collapse and border-spacing of tables
// among them), padding, and margins (checked for negative values).
const char* const kStylePrefixes[] = {"border", "padding", "margin"};

// The boxes display may make: none of them leaves the flow.
const char* const kDisplayValues[] = {
    "none", "block", "inline", "inline-block", "flow-root", "list-item", "contents", "flex", "inline-flex",
    "grid", "inline-grid", "table", "inline-table", "table-row-group", "table-header-group",
    "table-footer-group", "table-row", "table-cell", "table-column-group", "table-column", "table-caption",
};

std::string Trim(std::string text) {
  text.erase(0, text.find_first_not_of(" \t\r\n"));
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  return text;
}

// A number with a minus sign before it: a negative length pulls the box
// over what stands before it.
bool HasNegative(const std::string& value) {
  for (size_t i = value.find('-'); i != std::string::npos; i = value.find('-', i + 1)) {
    char next = i + 1 < value.size() ? value[i + 1] : '\0';
    if (isdigit(static_cast<unsigned char>(next)) || next == '.') return true;
  }
  return false;
}

bool DisplayAllowed(std::string value) {
  size_t bang = value.find('!');
  value = Trim(bang == std::string::npos ? value : value.substr(0, bang));
  for (const char* allowed : kDisplayValues)
    if (value == allowed) return true;
  return false;
}

// True when the declaration may stay (property and value in lower case).
bool DeclarationAllowed(const std::string& property, const std::string& value) {
  if (property.compare(0, 12, "border-image") == 0) return false;
  if (property == "display") return DisplayAllowed(value);
  if (property.compare(0, 6, "margin") == 0 || property == "text-indent") {
    if (HasNegative(value)) return false;
  }
  for (const char* prefix : kStylePrefixes) {
    size_t n = strlen(prefix);
    if (property.compare(0, n, prefix) == 0 && (property.size() == n || property[n] == '-')) return true;
  }
  for (const char* allowed : kStyleProperties)
    if (property == allowed) return true;
  return false;
}

}  // namespace

std::string ZRHtmlSanitiser::CleanStyle(std::string_view style) {
  if (!StyleAllowed(style)) return {};
  // Split at every ';' (also inside quotes): a browser splits at fewer
  // places, so every declaration it reads starts where a piece kept here
  // starts, and that piece's property was checked.
  std::string out;
  size_t pos = 0;
  while (pos <= style.size()) {
    size_t end = style.find(';', pos);
    if (end == std::string_view::npos) end = style.size();
    std::string piece(style.substr(pos, end - pos));
    pos = end + 1;
    size_t colon = piece.find(':');
    if (colon == std::string::npos) continue;
    std::string property = Trim(Lower(piece.substr(0, colon)));
    std::string value = Lower(piece.substr(colon + 1));
    if (!DeclarationAllowed(property, value)) continue;
    if (!out.empty()) out += ';';
    out += piece;
  }
  return out;
}

std::string ZRHtmlSanitiser::Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\0': break;
      default: out += c;
    }
  }
  return out;
}

bool ZRHtmlSanitiser::UrlAllowed(std::string_view url, bool image) {
  std::string clean = CleanUrl(url);
  if (clean.empty()) return false;
  if (clean[0] == '#') return !image;
  size_t colon = clean.find(':');
  // No scheme before the first '/', '?' or '#': a relative URL, which
  // would point into our own pages.
  if (colon == std::string::npos || colon == 0 || clean.find_first_of("/?#") < colon) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = clean[i];
    if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  std::string scheme = Lower(std::string_view(clean).substr(0, colon));
  if (scheme == "http" || scheme == "https") return true;
  if (scheme == "mailto" || scheme == "ftp") return !image;
  if (scheme == "cid") return image;
  return false;
}

bool ZRHtmlSanitiser::StyleAllowed(std::string_view style) {
  std::string text = Lower(style);
  // Escapes and comments could hide any of the words below; '@' starts
  // rules, '<' and '&' have no business in a declaration.
  if (text.find_first_of("\\@<&") != std::string::npos || text.find("/*") != std::string::npos) return false;
  for (const char* word : {"javascript", "vbscript", "expression", "behavior", "binding", "url"}) {
    if (text.find(word) != std::string::npos) return false;
  }
  // A function call is allowed only for colours.
  for (size_t open = text.find('('); open != std::string::npos; open = text.find('(', open + 1)) {
    size_t start = open;
    while (start > 0 && isalpha(static_cast<unsigned char>(text[start - 1]))) --start;
    std::string function = text.substr(start, open - start);
    if (function != "rgb" && function != "rgba" && function != "hsl" && function != "hsla") return false;
  }
  return true;
}

std::string ZRHtmlSanitiser::ToUtf8(std::string_view text, const char* charset) {
  if (text.empty() || !charset || !*charset || strcasecmp(charset, "utf-8") == 0 ||
      strcasecmp(charset, "us-ascii") == 0)
    return std::string(text);
  if (text.size() > kMaxInput) text = text.substr(0, kMaxInput);
  ReadyParser();
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(charset);
  std::string out;
  if (handler) {
    // The converter stops at a byte its charset does not allow: that byte
    // shows as U+FFFD and the conversion goes on after it (the converter
    // keeps its shift state), so the rest of the part is never lost. Each
    // round either converts bytes or passes one, so the loop ends.
    xmlBufferPtr in = xmlBufferCreateStatic(const_cast<char*>(text.data()), text.size());
    xmlBufferPtr utf8 = xmlBufferCreate();
    bool converted = in && utf8;
    while (converted && xmlBufferLength(in) > 0) {
      int before = xmlBufferLength(in);
      xmlCharEncInFunc(handler, utf8, in);
      if (xmlBufferLength(in) == before) {
        xmlBufferAdd(utf8, reinterpret_cast<const xmlChar*>("\xEF\xBF\xBD"), 3);
        xmlBufferShrink(in, 1);
        converted = xmlBufferLength(in) < before;
      }
    }
    if (converted) out.assign(reinterpret_cast<const char*>(xmlBufferContent(utf8)), size_t(xmlBufferLength(utf8)));
    if (utf8) xmlBufferFree(utf8);
    if (in) xmlBufferFree(in);
    xmlCharEncCloseFunc(handler);
    if (converted) return out;
  }
  // Latin-1: every byte is the character of that number.
  out.clear();
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

// Feeds the part to libxml2's push parser so that the parser's stack of
// open elements never reaches its own limit (beyond it the parser stops
// and the rest of the part is lost): a start tag that would open an
// element past kParseDepth is left out, with its end tag, and its content
// stays in the element around it. The parser's depth is read from its
// context between pieces; while the depth cannot reach the limit whatever
// the pending start tags do (each opens at most one element, plus the
// document's implied ones), they go in large pieces, so a plain part costs
// what one parse costs. Nothing here recurses, and every step looks at a
// byte a bounded number of times; libxml2's own search of its stack on an
// end tag is bounded by the depth, so the work stays linear in the part.
class DepthGuard {
 public:
  explicit DepthGuard(htmlParserCtxtPtr context) : m_Context(context) {}

  void Run(std::string_view html) {
    // The document's own html tag only merges into this one, which stays
    // open to the end.
    Keep("<html>");
    size_t pos = 0;
    while (pos < html.size()) {
      size_t open = html.find('<', pos);
      if (open == std::string_view::npos) {
        Keep(html.substr(pos));
        break;
      }
      Keep(html.substr(pos, open - pos));
      pos = Markup(html, open);
    }
    Flush();
  }

 private:
  // The push parser takes "<" and one of these as a start tag.
  static bool StartsName(char c) {
    return isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.';
  }
  static bool NameChar(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.' || c == '-';
  }

  // The end of a start tag: after the '>' that is outside quoted values,
  // or after the first '>' when a quote is never closed; the end of the
  // part when there is no '>'.
  static size_t StartTagEnd(std::string_view html, size_t from) {
    size_t first = html.find('>', from);
    if (first == std::string_view::npos) return html.size();
    for (size_t i = from; i < html.size(); ++i) {
      char c = html[i];
      if (c == '>') return i + 1;
      if (c == '"' || c == '\'') {
        size_t close = html.find(c, i + 1);
        if (close == std::string_view::npos) return first + 1;
        i = close;
      }
    }
    return first + 1;
  }

  // The tag name at from in lower case (in a buffer of this object).
  const std::string& NameAt(std::string_view html, size_t from, size_t* end) {
    size_t i = from;
    while (i < html.size() && NameChar(html[i])) ++i;
    *end = i;
    m_Name.assign(html.substr(from, i - from));
    for (char& c : m_Name) c = char(tolower(static_cast<unsigned char>(c)));
    return m_Name;
  }

  // An element libxml2 closes as it opens it (or a tag ending in "/>").
  static bool ParserEmpty(const std::string& name, std::string_view tag) {
    if (tag.size() >= 2 && tag[tag.size() - 2] == '/' && tag.back() == '>') return true;
    // libxml2 looks its table through name by name: the answers for the
    // names a mail uses are asked once.
    static const auto* known = [] {
      auto* map = new std::unordered_map<std::string_view, bool>();
      auto ask = [map](const char* element) {
        const htmlElemDesc* desc = htmlTagLookup(reinterpret_cast<const xmlChar*>(element));
        map->emplace(element, desc && desc->empty);
      };
      for (const ElementRow& row : kElements) ask(row.name);
      for (const char* element : kVoidElements) ask(element);
      for (const char* element : {"html", "body", "isindex", "image"}) ask(element);
      return map;
    }();
    auto found = known->find(name);
    if (found != known->end()) return found->second;
    const htmlElemDesc* desc = htmlTagLookup(reinterpret_cast<const xmlChar*>(name.c_str()));
    return desc && desc->empty;
  }

  // Reads the markup at open as a browser's tokenizer does, where libxml2
  // would read it otherwise and lose text a browser shows: comments end
  // where HTML ends them ("<!-->", "<!--->", "--!>"; an open one runs to
  // the end); "<!...>", "<?...>" and "</" followed by no letter are bogus
  // comments ending at the next '>'; '<' before anything else is text; the
  // content of textarea (entities decoded), xmp and plaintext (to the end)
  // is text, shown preformatted; the content of script, style, title,
  // iframe, noembed and noframes, which no browser shows, goes with its
  // element. Inside svg or math (until the tags HTML leaves them at) these
  // elements are foreign and read as markup, and "<![CDATA[" is text. The
  // position after what was read.
  size_t Markup(std::string_view html, size_t open) {
    size_t next = open + 1;
    if (next >= html.size()) {
      Keep("&lt;");
      return next;
    }
    char c = html[next];
    if (c == '!') {
      if (html.compare(next, 3, "!--") == 0) return CommentEnd(html, next + 3);
      if (m_Foreign > 0 && html.compare(next, 8, "![CDATA[") == 0) {
        size_t close = html.find("]]>", next + 8);
        std::string_view text = html.substr(next + 8, close == std::string_view::npos ? std::string_view::npos
                                                                                      : close - next - 8);
        Keep(ZRHtmlSanitiser::Escape(text));
        return close == std::string_view::npos ? html.size() : close + 3;
      }
      return BogusEnd(html, next);
    }
    if (c == '?') return BogusEnd(html, next);
    if (c == '/') {
      if (next + 1 >= html.size()) {
        Keep("&lt;/");
        return html.size();
      }
      if (html[next + 1] == '>') return next + 2;  // "</>": nothing
      if (!isalpha(static_cast<unsigned char>(html[next + 1]))) return BogusEnd(html, next);
      return Tag(html, open);
    }
    if (!isalpha(static_cast<unsigned char>(c))) {
      Keep("&lt;");
      return next;
    }
    size_t nameEnd = 0;
    std::string name = NameAt(html, next, &nameEnd);
    size_t end = StartTagEnd(html, nameEnd);
    bool selfClosing = end >= 2 && html[end - 1] == '>' && html[end - 2] == '/';
    if (m_Foreign > 0) {
      if (IsBreakout(name)) {
        m_Foreign = 0;
      } else {
        if ((name == "svg" || name == "math") && !selfClosing) ++m_Foreign;
        // Foreign script and style elements hold markup, not raw text: the
        // tag goes, what follows is read as anywhere else in the element.
        if (name == "script" || name == "style") return end;
        return Tag(html, open);
      }
    }
    if (name == "svg" || name == "math") {
      if (!selfClosing) m_Foreign = 1;
      return Tag(html, open);
    }
    if (name == "plaintext") {
      Text(html.substr(end), true);
      return html.size();
    }
    if (name == "textarea" || name == "xmp") {
      size_t close = FindEndTag(html, end, name);
      size_t stop = close == std::string_view::npos ? html.size() : EndTagStart(html, end, name);
      Text(html.substr(end, stop - end), name == "xmp");
      return close == std::string_view::npos ? html.size() : close;
    }
    if (name == "script" || name == "style" || name == "title" || name == "iframe" || name == "noembed" ||
        name == "noframes") {
      size_t close = FindEndTag(html, end, name);
      return close == std::string_view::npos ? html.size() : close;
    }
    return Tag(html, open);
  }

  // Text a browser shows as it stands, in a block of its own: raw (xmp,
  // plaintext) escapes every '&', else entities are read as in text.
  void Text(std::string_view text, bool raw) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
      if (c == '<') out += "&lt;";
      else if (c == '&' && raw) out += "&amp;";
      else if (c != '\0') out += c;
    }
    // A leading line end goes, as a browser drops it after these tags.
    if (!out.empty() && out[0] == '\n') out.erase(0, 1);
    else if (out.size() > 1 && out[0] == '\r' && out[1] == '\n') out.erase(0, 2);
    bool block = Room();
    if (block) Keep("<pre>");
    Keep(out);
    if (block) Keep("</pre>");
  }

  // After a comment's "<!--" at from: the position after its end.
  static size_t CommentEnd(std::string_view html, size_t from) {
    if (html.compare(from, 1, ">") == 0) return from + 1;
    if (html.compare(from, 2, "->") == 0) return from + 2;
    size_t dashes = html.find("-->", from);
    size_t bang = html.find("--!>", from);
    if (dashes == std::string_view::npos && bang == std::string_view::npos) return html.size();
    if (bang == std::string_view::npos || (dashes != std::string_view::npos && dashes < bang)) return dashes + 3;
    return bang + 4;
  }

  static size_t BogusEnd(std::string_view html, size_t from) {
    size_t gt = html.find('>', from);
    return gt == std::string_view::npos ? html.size() : gt + 1;
  }

  // The start tags that end foreign content (and "font" with colour, face
  // or size, taken here as any font).
  static bool IsBreakout(const std::string& name) {
    static const char* const kBreakout[] = {
        "b",  "big", "blockquote", "body", "br",   "center", "code",    "dd",     "div",   "dl", "dt",
        "em", "embed", "font",     "h1",   "h2",   "h3",     "h4",      "h5",     "h6",    "head", "hr",
        "i",  "img", "li",         "listing", "menu", "meta", "nobr",   "ol",     "p",     "pre", "ruby",
        "s",  "small", "span",     "strong", "strike", "sub", "sup",    "table",  "tt",    "u",  "ul", "var"};
    for (const char* breakout : kBreakout)
      if (name == breakout) return true;
    return false;
  }

  // Where the end tag of name after from begins (its "</"), for an end tag
  // FindEndTag found.
  static size_t EndTagStart(std::string_view html, size_t from, const std::string& name) {
    for (size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
      if (at + 2 + name.size() > html.size()) break;
      if (strncasecmp(html.data() + at + 2, name.c_str(), name.size()) != 0) continue;
      if (!EndsName(html, at + 2 + name.size())) continue;
      return at;
    }
    return html.size();
  }

  // True when a tag name ends at pos: a blank, '/', '>' or the end follows.
  static bool EndsName(std::string_view html, size_t pos) {
    if (pos >= html.size()) return true;
    char c = html[pos];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>';
  }

  // Handles the tag at open; the position after it.
  size_t Tag(std::string_view html, size_t open) {
    if (open + 1 < html.size() && StartsName(html[open + 1])) {
      size_t nameEnd = 0;
      const std::string& name = NameAt(html, open + 1, &nameEnd);
      size_t end = StartTagEnd(html, nameEnd);
      std::string_view tag = html.substr(open, end - open);
      bool empty = ParserEmpty(name, tag);
      if (empty || Room()) {
        Keep(tag);
        if (!empty) ++m_Starts;
        return end;
      }
      // Too deep: the tag goes, its content stays where it is.
      ++m_Dropped[name];
      return end;
    }
    if (open + 2 < html.size() && html[open + 1] == '/' && StartsName(html[open + 2])) {
      size_t nameEnd = 0;
      const std::string& name = NameAt(html, open + 2, &nameEnd);
      size_t gt = html.find('>', nameEnd);
      size_t end = gt == std::string_view::npos ? html.size() : gt + 1;
      auto dropped = m_Dropped.find(name);
      if (dropped != m_Dropped.end() && dropped->second > 0) {
        --dropped->second;
        return end;
      }
      // The push parser takes the end of everything open for the end of
      // the document and reads nothing after it; a browser reads on, and
      // so do we: "</html>" closes what the document opened (its body and
      // all in it) but the html element, opened first, which stays open.
      if (name == "html") {
        Keep("</body>");
        m_bEnds = true;
        return end;
      }
      if (m_Foreign > 0 && (name == "svg" || name == "math")) --m_Foreign;
      // A browser reads "</br>" as "<br>" and "</p>" with no p open as an
      // empty paragraph; either way no text goes.
      Keep(html.substr(open, end - open));
      m_bEnds = true;
      return end;
    }
    Keep("&lt;");
    return open + 1;
  }

  // The position after the end tag of name from from on (ignoring case),
  // or npos.
  static size_t FindEndTag(std::string_view html, size_t from, const std::string& name) {
    for (size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
      if (at + 2 + name.size() > html.size()) break;
      if (strncasecmp(html.data() + at + 2, name.c_str(), name.size()) != 0) continue;
      if (!EndsName(html, at + 2 + name.size())) continue;
      size_t gt = html.find('>', at + 2 + name.size());
      return gt == std::string_view::npos ? html.size() : gt + 1;
    }
    return std::string_view::npos;
  }

  // True when one more element may open: surely (the last depth read and
  // every start tag since cannot reach the limit), or by the depth read
  // after the parser took what is pending.
  bool Room() {
    if (m_Depth + m_Starts + kImplied < kParseDepth) return true;
    if (m_Starts > 0 || m_bEnds) Flush();
    return m_Depth + m_Starts + kImplied < kParseDepth;
  }

  void Keep(std::string_view text) {
    m_Pending.append(text);
    if (m_Pending.size() >= kPieceBytes) Flush();
  }

  void Flush() {
    if (!m_Pending.empty()) htmlParseChunk(m_Context, m_Pending.data(), int(m_Pending.size()), 0);
    m_Pending.clear();
    m_Depth = m_Context->nameNr;
    m_Starts = 0;
    m_bEnds = false;
  }

  // libxml2 stops past 256 open elements; html, body and an implied p may
  // open without a tag of their own.
  static constexpr int kParseDepth = 240;
  static constexpr int kImplied = 3;
  static constexpr size_t kPieceBytes = 64 * 1024;

  htmlParserCtxtPtr m_Context;
  std::string m_Name;
  std::string m_Pending;
  int m_Depth = 0;
  int m_Starts = 0;
  int m_Foreign = 0;  // svg and math elements open
  bool m_bEnds = false;
  std::unordered_map<std::string, int> m_Dropped;
};

// The part's HTML as a tree (cut at kMaxInput), or null. It is read as
// UTF-8 after the conversion from its charset (ToUtf8: a charset that does
// not convert is read as ISO-8859-1), so the guard above reads the tags
// the parser reads, whatever the charset.
std::unique_ptr<xmlDoc, DocFree> ParseHtml(std::string_view html, const char* charset) {
  if (html.empty()) return nullptr;
  if (html.size() > ZRHtmlSanitiser::kMaxInput) html = html.substr(0, ZRHtmlSanitiser::kMaxInput);
  std::string utf8 = ZRHtmlSanitiser::ToUtf8(html, charset);
  ReadyParser();
  htmlParserCtxtPtr context = htmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_NONE);
  if (!context) return nullptr;
  htmlCtxtUseOptions(context, kParseOptions);
  if (xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler("UTF-8")) xmlSwitchToEncoding(context, handler);
  DepthGuard(context).Run(utf8);
  htmlParseChunk(context, nullptr, 0, 1);
  xmlDoc* doc = context->myDoc;
  context->myDoc = nullptr;
  htmlFreeParserCtxt(context);
  return std::unique_ptr<xmlDoc, DocFree>(doc);
}

}  // namespace

std::string ZRHtmlSanitiser::Sanitise(std::string_view html, const char* charset, bool remoteImages) {
  std::unique_ptr<xmlDoc, DocFree> doc = ParseHtml(html, charset);
  return doc ? Writer(doc.get(), remoteImages).Run() : std::string();
}

std::string ZRHtmlSanitiser::Text(std::string_view html, const char* charset) {
  std::unique_ptr<xmlDoc, DocFree> doc = ParseHtml(html, charset);
  if (!doc) return {};
  static const char* const kBreaks[] = {"br", "p", "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6",
                                        "blockquote", "pre", "table", "ul", "ol", "hr"};
  std::string out;
  std::vector<xmlNode*> stack;
  for (xmlNode* node = doc->children; node; node = node->next) stack.push_back(node);
  std::reverse(stack.begin(), stack.end());
  // Nodes to visit; a null entry stands for the end of an element that
  // ends its line.
  while (!stack.empty()) {
    xmlNode* node = stack.back();
    stack.pop_back();
    if (!node) {
      if (!out.empty() && out.back() != '\n') out += '\n';
      continue;
    }
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content) out += reinterpret_cast<const char*>(node->content);
      continue;
    }
    if (node->type != XML_ELEMENT_NODE || !node->name) continue;
    const char* name = reinterpret_cast<const char*>(node->name);
    if (strcmp(name, "script") == 0 || strcmp(name, "style") == 0 || strcmp(name, "head") == 0) continue;
    bool breaks = false;
    for (const char* b : kBreaks)
      if (strcmp(b, name) == 0) breaks = true;
    // A void element (<br>, <hr>) breaks before what the parser nested in
    // it; any other after its content.
    bool breaksFirst = breaks && IsVoid(name);
    if (breaks && !breaksFirst) stack.push_back(nullptr);
    std::vector<xmlNode*> children;
    for (xmlNode* child = node->children; child; child = child->next) children.push_back(child);
    stack.insert(stack.end(), children.rbegin(), children.rend());
    if (breaksFirst) stack.push_back(nullptr);
  }
  return out;
}
